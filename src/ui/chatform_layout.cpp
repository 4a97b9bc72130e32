// The main window's stored layout: every control with its place, caption,
// font and initial state. Positions are absolute, as stored, and scaled once
// here by the platform's layout scale (large system fonts).
#include <QAction>
#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QWidget>
#include <cmath>

#include "desktop/ripedit.hpp"
#include "ui/chatform.hpp"
#include "ui/chatform_layout.hpp"

static void initImageResources() {
    // The resources live in a static library: reference them so the linker keeps them.
    Q_INIT_RESOURCE(images);
}

namespace {

// Delphi's clSkyBlue.
const QColor kSkyBlue(0xA6, 0xCA, 0xF0);

const QString kWindowFont = QStringLiteral("MS Sans Serif");
const QString kArial = QStringLiteral("Arial");

// The stored fonts are not on a Linux desktop; pick the fallbacks ourselves
// instead of leaving it to whatever fontconfig offers first.
void addFontSubstitutions() {
    static const bool done = [] {
        QFont::insertSubstitutions(kWindowFont, {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
        QFont::insertSubstitutions(kArial, {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
        return true;
    }();
    (void)done;
}

// Keeps the bevel line along the top and the panel filling the rest of the
// client area, as the stored alignments (top, client) do.
class ClientAreaFiller : public QObject {
public:
    ClientAreaFiller(QWidget* area, QFrame* bevel, QFrame* panel, int bevelHeight)
        : QObject(area), area_(area), bevel_(bevel), panel_(panel), bevelHeight_(bevelHeight) {
        area->installEventFilter(this);
        apply();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == area_ && event->type() == QEvent::Resize) apply();
        return false;
    }

private:
    void apply() {
        const int w = area_->width();
        bevel_->setGeometry(0, 0, w, bevelHeight_);
        panel_->setGeometry(0, bevelHeight_, w, qMax(0, area_->height() - bevelHeight_));
    }

    QWidget* area_;
    QFrame* bevel_;
    QFrame* panel_;
    int bevelHeight_;
};

// Places controls at their stored position and size, scaled.
struct Placer {
    double s;

    int operator()(int v) const { return static_cast<int>(std::lround(v * s)); }

    template <class W>
    W* place(W* w, int left, int top, int width, int height) const {
        w->setGeometry((*this)(left), (*this)(top), (*this)(width), (*this)(height));
        return w;
    }

    QFont font(const QString& family, int pixels) const {
        QFont f(family);
        f.setPixelSize((*this)(pixels));
        return f;
    }
};

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

// A label that sizes itself to its text; only its position is stored.
QLabel* autoLabel(const Placer& p, QWidget* parent, const char* name, const QString& text, int left, int top,
                  int storedWidth, int storedHeight) {
    QLabel* l = makeLabel(parent, name, text);
    p.place(l, left, top, storedWidth, storedHeight);
    l->adjustSize();
    return l;
}

QLabel* fixedLabel(const Placer& p, QWidget* parent, const char* name, const QString& text, int left, int top,
                   int width, int height) {
    return p.place(makeLabel(parent, name, text), left, top, width, height);
}

// A picture drawn unscaled at the top-left corner of its control.
QLabel* picture(const Placer& p, QWidget* parent, const char* name, const QString& resource, int left, int top,
                int width, int height) {
    QLabel* l = fixedLabel(p, parent, name, QString(), left, top, width, height);
    l->setPixmap(QPixmap(resource));
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

// A value display: fixed size, right-aligned, sky-blue background.
QLabel* valueLabel(const Placer& p, QWidget* parent, const char* name, int left, int top, int width, int height) {
    QLabel* l = fixedLabel(p, parent, name, QStringLiteral("0"), left, top, width, height);
    l->setFont(p.font(kWindowFont, 24));
    l->setAlignment(Qt::AlignRight | Qt::AlignTop);
    l->setAutoFillBackground(true);
    QPalette pal = l->palette();
    pal.setColor(QPalette::Window, kSkyBlue);
    l->setPalette(pal);
    return l;
}

QGroupBox* groupBox(const Placer& p, QWidget* parent, const char* name, const QString& title, int left, int top,
                    int width, int height) {
    auto* g = new QGroupBox(title, parent);
    g->setObjectName(QString::fromLatin1(name));
    return p.place(g, left, top, width, height);
}

QPushButton* button(const Placer& p, QWidget* parent, const char* name, const QString& caption, int left, int top,
                    int width, int height, bool enabled) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    b->setEnabled(enabled);
    return p.place(b, left, top, width, height);
}

QRadioButton* radio(const Placer& p, QWidget* parent, const char* name, const QString& caption, int left, int top,
                    int width, int height) {
    auto* r = new QRadioButton(caption, parent);
    r->setObjectName(QString::fromLatin1(name));
    r->setAutoExclusive(true);  // exclusive among the buttons of the same box
    return p.place(r, left, top, width, height);
}

TRIPEdit* addressField(const Placer& p, QWidget* parent, const char* name, int left, int top, int width,
                       int height) {
    auto* e = new TRIPEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    return p.place(e, left, top, width, height);
}

QAction* menuItem(QMenu* menu, const char* name, const QString& caption) {
    QAction* a = menu->addAction(caption);
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

QMenu* menu(QMenuBar* bar, const char* name, const QString& title) {
    auto* m = new QMenu(title, bar);
    m->setObjectName(QString::fromLatin1(name));
    m->menuAction()->setObjectName(QString::fromLatin1(name));
    bar->addMenu(m);
    return m;
}

}  // namespace

namespace ui::layout {
std::span<const Control> controls() { return {}; }
}  // namespace ui::layout

void TChatForm::buildLayout() {
    initImageResources();
    addFontSubstitutions();
    const Placer p{platform_.layoutScale()};

    // ---- Window ----
    setObjectName(QStringLiteral("ChatForm"));
    setWindowTitle(QStringLiteral("ODRIM Ethernet Configurator Ver. 1.10"));
    setWindowIcon(QIcon(QStringLiteral(":/images/window-icon.png")));
    setFont(p.font(kWindowFont, 11));
    {
        QPalette pal = palette();
        pal.setColor(QPalette::Window, pal.color(QPalette::Button));
        setPalette(pal);
    }
    move(ui::layout::kWindowLeft, ui::layout::kWindowTop);

    // ---- Menus ----
    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    setMenuBar(MainMenu1);

    File1 = menu(MainMenu1, "File1", QStringLiteral("&File"));
    FileConnectItem = menuItem(File1, "FileConnectItem", QStringLiteral("&Connect"));
    Disconnect1 = menuItem(File1, "Disconnect1", QStringLiteral("&Disconnect"));
    N1 = File1->addSeparator();
    N1->setObjectName(QStringLiteral("N1"));
    Exit1 = menuItem(File1, "Exit1", QStringLiteral("E&xit"));

    Modulsetup1 = menu(MainMenu1, "Modulsetup1", QStringLiteral("Device setup"));
    SwitchtoModbusTCP1 = menuItem(Modulsetup1, "SwitchtoModbusTCP1", QStringLiteral("Switch to Modbus/TCP"));
    SwitchtoEtherNetIP1 = menuItem(Modulsetup1, "SwitchtoEtherNetIP1", QStringLiteral("Switch to EtherNet/IP"));
    Modulsetup1->menuAction()->setEnabled(false);  // offered by the capability rules

    About1 = menu(MainMenu1, "About1", QStringLiteral("&Help"));
    Odrimhelp1 = menuItem(About1, "Odrimhelp1", QStringLiteral("ODRIM Help"));

    // ---- Client area: bevel line, panel, status bar ----
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(client);

    Bevel1 = new QFrame(client);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setLineWidth(1);

    Panel2 = new QFrame(client);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFrameShape(QFrame::Panel);
    Panel2->setFrameShadow(QFrame::Raised);
    Panel2->setLineWidth(1);

    new ClientAreaFiller(client, Bevel1, Panel2, p(2));

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(p(17));
    StatusPanel0 = makeLabel(StatusBar1, "StatusPanel0", QString());
    StatusPanel0->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    StatusPanel0->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StatusBar1->addWidget(StatusPanel0, 1);
    setStatusBar(StatusBar1);

    QWidget* panel = Panel2;

    // ---- Address row ----
    Label7 = autoLabel(p, panel, "Label7", QStringLiteral("Device IP Address:"), 22, 13, 91, 13);
    RIPEdit4 = addressField(p, panel, "RIPEdit4", 122, 10, 137, 20);
    SpeedButton12 = button(p, panel, "SpeedButton12", QStringLiteral("Connect"), 272, 8, 61, 25, true);
    Button7 = button(p, panel, "Button7", QStringLiteral("Scan"), 336, 8, 57, 25, true);

    // ---- Identification ----
    GroupBox7 = groupBox(p, panel, "GroupBox7", QStringLiteral("Identification"), 16, 40, 377, 73);
    Image2 = picture(p, GroupBox7, "Image2", QStringLiteral(":/images/logo.png"), 20, 24, 107, 33);
    Label13 = autoLabel(p, GroupBox7, "Label13", QStringLiteral("Product Name:"), 177, 17, 71, 13);
    Label14 = fixedLabel(p, GroupBox7, "Label14", QString(), 256, 17, 105, 13);
    Label16 = fixedLabel(p, GroupBox7, "Label16", QStringLiteral("Revision:"), 177, 34, 49, 13);
    Label18 = fixedLabel(p, GroupBox7, "Label18", QString(), 256, 34, 41, 13);
    Label20 = autoLabel(p, GroupBox7, "Label20", QStringLiteral("MAC: "), 177, 52, 29, 13);
    Label21 = fixedLabel(p, GroupBox7, "Label21", QString(), 256, 51, 114, 13);

    // ---- IP Configuration ----
    GroupBox4 = groupBox(p, panel, "GroupBox4", QStringLiteral("IP Configuration"), 408, 6, 281, 207);
    Label1 = autoLabel(p, GroupBox4, "Label1", QStringLiteral("New IP Address"), 24, 44, 76, 13);
    RIPEdit1 = addressField(p, GroupBox4, "RIPEdit1", 112, 40, 120, 20);
    Label4 = autoLabel(p, GroupBox4, "Label4", QStringLiteral("Subnet Mask"), 24, 76, 63, 13);
    RIPEdit2 = addressField(p, GroupBox4, "RIPEdit2", 112, 72, 120, 20);
    Label5 = autoLabel(p, GroupBox4, "Label5", QStringLiteral("Default Gateway"), 24, 107, 79, 13);
    RIPEdit3 = addressField(p, GroupBox4, "RIPEdit3", 112, 104, 120, 20);
    Button6 = button(p, GroupBox4, "Button6", QStringLiteral("Set IP Address"), 126, 152, 75, 25, false);

    // ---- Protocol logos ----
    Image3 = picture(p, panel, "Image3", QStringLiteral(":/images/ethernetip.png"), 24, 129, 185, 129);
    Image4 = picture(p, panel, "Image4", QStringLiteral(":/images/modbus.png"), 215, 140, 185, 65);

    // ---- Encoder Data ----
    GroupBox6 = groupBox(p, panel, "GroupBox6", QStringLiteral("Encoder Data"), 16, 226, 377, 97);
    Label3 = autoLabel(p, GroupBox6, "Label3", QStringLiteral("Position:"), 23, 17, 92, 27);
    Label3->setFont(p.font(kArial, 24));
    Label3->adjustSize();
    Label8 = valueLabel(p, GroupBox6, "Label8", 122, 16, 103, 30);
    Label2 = autoLabel(p, GroupBox6, "Label2", QStringLiteral("Velocity:"), 23, 55, 89, 27);
    Label2->setFont(p.font(kArial, 24));
    Label2->adjustSize();
    Label9 = valueLabel(p, GroupBox6, "Label9", 122, 57, 103, 32);
    Button5 = button(p, GroupBox6, "Button5", QStringLiteral("Start Poll"), 285, 40, 75, 25, false);
    GroupBox6->setVisible(false);

    // ---- Encoder Parameters Configuration ----
    GroupBox5 = groupBox(p, panel, "GroupBox5", QStringLiteral("Encoder Parameters Configuration"), 408, 226, 281, 329);
    GroupBox1 = groupBox(p, GroupBox5, "GroupBox1", QStringLiteral("Direction Counting Toggle"), 17, 23, 249, 41);
    RBDirectionCountCW = radio(p, GroupBox1, "RBDirectionCountCW", QStringLiteral("CW Increasing"), 8, 16, 113, 17);
    RBDirectionCountCCW = radio(p, GroupBox1, "RBDirectionCountCCW", QStringLiteral("CCW Increasing"), 128, 16, 105, 17);
    GroupBox2 = groupBox(p, GroupBox5, "GroupBox2", QStringLiteral("Scaling Function Control"), 17, 95, 249, 41);
    RBScalingFullRes = radio(p, GroupBox2, "RBScalingFullRes", QStringLiteral("Use full resolution"), 8, 16, 113, 17);
    RBScalingScale = radio(p, GroupBox2, "RBScalingScale", QStringLiteral("Scale"), 128, 16, 97, 17);
    Label6 = autoLabel(p, GroupBox5, "Label6", QStringLiteral("Measuring units per Span "), 23, 165, 123, 13);
    UnitPerSpanTB = p.place(new QLineEdit(GroupBox5), 161, 161, 73, 21);
    UnitPerSpanTB->setObjectName(QStringLiteral("UnitPerSpanTB"));
    UnitPerSpanTB->setText(QStringLiteral("1"));
    UnitPerSpanTB->setToolTip(QStringLiteral("Pulses per revolution"));
    GroupBox3 = groupBox(p, GroupBox5, "GroupBox3", QStringLiteral("Velocity Format"), 17, 195, 249, 65);
    RBVelocitySec = radio(p, GroupBox3, "RBVelocitySec", QStringLiteral("pulses/s"), 7, 16, 74, 17);
    RBVelocityMSec = radio(p, GroupBox3, "RBVelocityMSec", QStringLiteral("pulses/ms"), 130, 16, 76, 17);
    RBVelocityMin = radio(p, GroupBox3, "RBVelocityMin", QStringLiteral("pulses/min"), 7, 40, 74, 17);
    RBVelocityRPM = radio(p, GroupBox3, "RBVelocityRPM", QStringLiteral("RPM"), 130, 40, 58, 17);
    Button1 = button(p, GroupBox5, "Button1", QStringLiteral("Read Parameters"), 17, 276, 105, 30, false);
    Button2 = button(p, GroupBox5, "Button2", QStringLiteral("Write Parameters"), 145, 276, 105, 30, false);
    GroupBox5->setVisible(false);

    // ---- Product caption and picture ----
    Label10 = autoLabel(p, panel, "Label10", QStringLiteral("KT40 "), 49, 327, 54, 22);
    Label10->setFont(p.font(kArial, 19));
    Label10->adjustSize();
    Label10->setVisible(false);
    Label11 = autoLabel(p, panel, "Label11", QStringLiteral("Absolute Rotary Shaft Encoder"), 105, 327, 261, 22);
    Label11->setFont(p.font(kArial, 19));
    Label11->adjustSize();
    Label11->setVisible(false);
    Image1 = picture(p, panel, "Image1", QStringLiteral(":/images/encoder.png"), 72, 360, 265, 201);
    Image1->setVisible(false);

    // The stored positions inside the group boxes expect the caption to sit on
    // the frame line, the frame starting half a text line down; the default
    // style would put the caption above the frame and the frame under the
    // first row of controls. Set last: a style sheet set before the
    // children exist would hand them the application font instead of ours.
    Panel2->setStyleSheet(QStringLiteral("QGroupBox { border: 2px groove palette(mid); margin-top: %1px; }"
                                         "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
                                         " left: %2px; padding: 0px %3px; }")
                              .arg(p(6))
                              .arg(p(6))
                              .arg(p(2)));
}
