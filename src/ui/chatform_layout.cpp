// The main window's stored layout: every control with its place, caption,
// font and initial state. Positions are absolute, as stored, and scaled once
// here by the platform's layout scale (large system fonts).
#include <QAction>
#include <QApplication>
#include <QScrollBar>
#include <QStyle>
#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QWidget>
#include <cmath>
#include <functional>
#include <type_traits>

#include "desktop/ripedit.hpp"
#include "ui/chatform.hpp"
#include "ui/chatform_layout.hpp"
#include "ui/pictures.hpp"
#include "ui/text_fit.hpp"
#include "ui/value_readout.hpp"

static void initImageResources() {
    // The resources live in a static library: reference them so the linker keeps them.
    Q_INIT_RESOURCE(images);
}

namespace {

// The values' fixed sky blue, and the fixed dark text that reads on it
// whatever the theme (contrast 12:1).
const QColor kSkyBlue(0xA6, 0xCA, 0xF0);
const QColor kOnSkyBlue(0x10, 0x18, 0x20);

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
// client area, as the stored alignments (top, client) do. Where the screen
// leaves the window less room than its layout needs, the panel keeps the
// size it needs and scrolls under the bevel.
class ClientAreaFiller : public QObject {
public:
    ClientAreaFiller(QWidget* area, QFrame* bevel, QFrame* panel, int bevelHeight)
        : QObject(area), area_(area), bevel_(bevel), panel_(panel), bevelHeight_(bevelHeight) {
        setObjectName(QStringLiteral("ClientAreaFiller"));
        for (QScrollBar*& bar : {std::ref(across_), std::ref(down_)}) {
            bar = new QScrollBar(&bar == &across_ ? Qt::Horizontal : Qt::Vertical, area);
            bar->hide();
            connect(bar, &QScrollBar::valueChanged, this, [this] { place(); });
        }
        across_->setObjectName(QStringLiteral("ClientScrollAcross"));
        down_->setObjectName(QStringLiteral("ClientScrollDown"));
        area->installEventFilter(this);
        // Tab to a control out of sight brings it into sight.
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { reveal(now); });
        apply();
    }

    // The client size the layout needs; empty: whatever the window has.
    void setNeeded(QSize needed) {
        needed_ = needed;
        apply();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != area_) return false;
        if (event->type() == QEvent::Resize) apply();
        if (event->type() == QEvent::Wheel && down_->isVisible()) {
            QCoreApplication::sendEvent(down_, event);
            return true;
        }
        return false;
    }

private:
    void apply() {
        const int extent = area_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, area_);
        // Across, the controls need no more than reaches their right edge.
        const QSize needed(std::min(needed_.width(), panel_->childrenRect().right() + 1 + bevelHeight_),
                           needed_.height());
        int w = area_->width(), h = area_->height();
        bool across = false, down = false;
        for (int pass = 0; pass < 2; ++pass) {  // one bar can make the other needed
            across = needed.width() > w;
            down = needed.height() > h;
            w = area_->width() - (down ? extent : 0);
            h = area_->height() - (across ? extent : 0);
        }
        panelSize_ = QSize(std::max(w, needed.width()), std::max(h, needed.height()) - bevelHeight_);
        across_->setVisible(across);
        down_->setVisible(down);
        across_->setGeometry(0, h, w, extent);
        down_->setGeometry(w, bevelHeight_, extent, std::max(0, h - bevelHeight_));
        across_->setRange(0, std::max(0, panelSize_.width() - w));
        across_->setPageStep(w);
        down_->setRange(0, std::max(0, panelSize_.height() - (h - bevelHeight_)));
        down_->setPageStep(h - bevelHeight_);
        down_->setSingleStep(panel_->fontMetrics().height());
        bevel_->setGeometry(0, 0, w, bevelHeight_);
        place();
    }

    void place() {
        panel_->setGeometry(-across_->value(), bevelHeight_ - down_->value(), panelSize_.width(), panelSize_.height());
        bevel_->raise();
        across_->raise();
        down_->raise();
    }

    void reveal(QWidget* w) {
        if (!w || (!down_->isVisible() && !across_->isVisible()) || !panel_->isAncestorOf(w)) return;
        // The whole control, not the octet of an address field that has the focus.
        while (w->parentWidget() != panel_ && !qobject_cast<QGroupBox*>(w->parentWidget())) w = w->parentWidget();
        const QRect r(w->mapTo(area_, QPoint(0, 0)), w->size());
        const int top = bevelHeight_, bottom = down_->height() + bevelHeight_;
        if (r.top() < top) down_->setValue(down_->value() - (top - r.top()));
        else if (r.bottom() >= bottom) down_->setValue(down_->value() + (r.bottom() + 1 - bottom));
        const int right = across_->isVisible() ? across_->width() : area_->width();
        if (r.left() < 0) across_->setValue(across_->value() + r.left());
        else if (r.right() >= right) across_->setValue(across_->value() + (r.right() + 1 - right));
    }

    QWidget* area_;
    QFrame* bevel_;
    QFrame* panel_;
    int bevelHeight_;
    QScrollBar* across_ = nullptr;
    QScrollBar* down_ = nullptr;
    QSize needed_;
    QSize panelSize_;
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
        // Half a pixel rounds down: at 1.5 the 11-pixel font would
        // otherwise grow faster than the controls that hold its captions.
        f.setPixelSize(std::max(1, static_cast<int>(std::ceil(pixels * s - 0.5))));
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

// A fixed label that a device fills: a text longer than the stored width
// (a long product name) shows whole in its tooltip.
QLabel* filledLabel(const Placer& p, QWidget* parent, const char* name, const QString& text, int left, int top,
                    int width, int height) {
    QLabel* l = fixedLabel(p, parent, name, text, left, top, width, height);
    ui::tipWhenClipped(*l);
    return l;
}

bool darkPalette(const QPalette& pal) { return pal.color(QPalette::Window).lightness() < 128; }

// The pictures are drawn for a light window (dark letters on a clear
// ground); in a dark theme each gets a light plate of its own size behind it.
class LightPlate : public QObject {
public:
    explicit LightPlate(QLabel& picture) : QObject(&picture), picture_(picture) { picture.installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && darkPalette(picture_.palette()) && !picture_.pixmap().isNull()) {
            QPainter painter(&picture_);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0xF4, 0xF4, 0xF4));
            painter.drawRect(QRect(QPoint(0, 0), picture_.pixmap().deviceIndependentSize().toSize()));
        }
        return false;
    }

private:
    QLabel& picture_;
};

// A picture drawn unscaled at the top-left corner of its control.
QLabel* picture(const Placer& p, ui::PictureReader& pictures, QWidget* parent, const char* name,
                const QString& resource, int left, int top, int width, int height) {
    QLabel* l = fixedLabel(p, parent, name, QString(), left, top, width, height);
    l->setPixmap(pictures.pixmap(resource));
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    new LightPlate(*l);
    return l;
}

// The window's background is the palette's button face; set again when
// the theme changes, as Qt keeps a colour set by hand.
class ButtonFaceBackground : public QObject {
public:
    explicit ButtonFaceBackground(QWidget& window) : QObject(&window), window_(window) {
        window.installEventFilter(this);
        apply();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ApplicationPaletteChange) apply();
        return false;
    }

private:
    void apply() {
        QPalette pal = QApplication::palette(&window_);
        pal.setColor(QPalette::Window, pal.color(QPalette::Button));
        window_.setPalette(pal);
    }
    QWidget& window_;
};

// A value display: fixed size, right-aligned, sky-blue background.
QLabel* valueLabel(const Placer& p, QWidget* parent, const char* name, int left, int top, int width, int height) {
    // Its own tooltip when a value is wider than the label, worked out from its glyphs.
    auto* l = new ui::ValueReadout(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setText(QStringLiteral("0"));
    p.place(l, left, top, width, height);
    l->setFont(p.font(kWindowFont, 24));
    l->setAlignment(Qt::AlignRight | Qt::AlignTop);
    l->setAutoFillBackground(true);
    QPalette pal = l->palette();
    pal.setColor(QPalette::Window, kSkyBlue);
    pal.setColor(QPalette::WindowText, kOnSkyBlue);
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

namespace {

using K = Kind;
constexpr const char* kMs = "MS Sans Serif";
constexpr const char* kAr = "Arial";

// clang-format off
constexpr Control kControls[] = {
    // name                  kind           parent       left top  width height  text / picture
    {"Label7",               K::AutoLabel,  "Panel2",     22,  13,  91,  13, "Device IP Address:"},
    {"RIPEdit4",             K::Address,    "Panel2",    122,  10, 137,  20, ""},
    {"SpeedButton12",        K::Button,     "Panel2",    272,   8,  61,  25, "Connect"},
    {"Button7",              K::Button,     "Panel2",    336,   8,  57,  25, "Scan"},
    {"GroupBox7",            K::GroupBox,   "Panel2",     16,  40, 377,  73, "Identification"},
    {"Image2",               K::Picture,    "GroupBox7",  20,  24, 107,  33, ":/images/logo.png"},
    {"Label13",              K::AutoLabel,  "GroupBox7", 177,  17,  71,  13, "Product Name:"},
    {"Label14",              K::Label,      "GroupBox7", 256,  17, 105,  13, ""},
    {"Label16",              K::Label,      "GroupBox7", 177,  34,  49,  13, "Revision:"},
    {"Label18",              K::Label,      "GroupBox7", 256,  34,  41,  13, ""},
    {"Label20",              K::AutoLabel,  "GroupBox7", 177,  52,  29,  13, "MAC: "},
    {"Label21",              K::Label,      "GroupBox7", 256,  51, 114,  13, ""},
    {"GroupBox4",            K::GroupBox,   "Panel2",    408,   6, 281, 207, "IP Configuration"},
    {"Label1",               K::AutoLabel,  "GroupBox4",  24,  44,  76,  13, "New IP Address"},
    {"RIPEdit1",             K::Address,    "GroupBox4", 112,  40, 120,  20, ""},
    {"Label4",               K::AutoLabel,  "GroupBox4",  24,  76,  63,  13, "Subnet Mask"},
    {"RIPEdit2",             K::Address,    "GroupBox4", 112,  72, 120,  20, ""},
    {"Label5",               K::AutoLabel,  "GroupBox4",  24, 107,  79,  13, "Default Gateway"},
    {"RIPEdit3",             K::Address,    "GroupBox4", 112, 104, 120,  20, ""},
    {"Button6",              K::Button,     "GroupBox4", 126, 152,  75,  25, "Set IP Address", nullptr, 0, true, false},
    {"Image3",               K::Picture,    "Panel2",     24, 129, 185, 129, ":/images/ethernetip.png"},
    {"Image4",               K::Picture,    "Panel2",    215, 140, 185,  65, ":/images/modbus.png"},
    {"GroupBox6",            K::GroupBox,   "Panel2",     16, 226, 377,  97, "Encoder Data", nullptr, 0, false},
    {"Label3",               K::AutoLabel,  "GroupBox6",  23,  17,  92,  27, "Position:", kAr, 24},
    {"Label8",               K::ValueLabel, "GroupBox6", 122,  16, 103,  30, "0", kMs, 24},
    {"Label2",               K::AutoLabel,  "GroupBox6",  23,  55,  89,  27, "Velocity:", kAr, 24},
    {"Label9",               K::ValueLabel, "GroupBox6", 122,  57, 103,  32, "0", kMs, 24},
    {"Button5",              K::Button,     "GroupBox6", 285,  40,  75,  25, "Start Poll", nullptr, 0, true, false},
    {"GroupBox5",            K::GroupBox,   "Panel2",    408, 226, 281, 329, "Encoder Parameters Configuration", nullptr, 0, false},
    {"GroupBox1",            K::GroupBox,   "GroupBox5",  17,  23, 249,  41, "Direction Counting Toggle"},
    {"RBDirectionCountCW",   K::Radio,      "GroupBox1",   8,  16, 113,  17, "CW Increasing"},
    {"RBDirectionCountCCW",  K::Radio,      "GroupBox1", 128,  16, 105,  17, "CCW Increasing"},
    {"GroupBox2",            K::GroupBox,   "GroupBox5",  17,  95, 249,  41, "Scaling Function Control"},
    {"RBScalingFullRes",     K::Radio,      "GroupBox2",   8,  16, 113,  17, "Use full resolution"},
    {"RBScalingScale",       K::Radio,      "GroupBox2", 128,  16,  97,  17, "Scale"},
    {"Label6",               K::AutoLabel,  "GroupBox5",  23, 165, 123,  13, "Measuring units per Span "},
    {"UnitPerSpanTB",        K::Edit,       "GroupBox5", 161, 161,  73,  21, "1", nullptr, 0, true, true, "Pulses per revolution"},
    {"GroupBox3",            K::GroupBox,   "GroupBox5",  17, 195, 249,  65, "Velocity Format"},
    {"RBVelocitySec",        K::Radio,      "GroupBox3",   7,  16,  74,  17, "pulses/s"},
    {"RBVelocityMSec",       K::Radio,      "GroupBox3", 130,  16,  76,  17, "pulses/ms"},
    {"RBVelocityMin",        K::Radio,      "GroupBox3",   7,  40,  74,  17, "pulses/min"},
    {"RBVelocityRPM",        K::Radio,      "GroupBox3", 130,  40,  58,  17, "RPM"},
    {"Button1",              K::Button,     "GroupBox5",  17, 276, 105,  30, "Read Parameters", nullptr, 0, true, false},
    {"Button2",              K::Button,     "GroupBox5", 145, 276, 105,  30, "Write Parameters", nullptr, 0, true, false},
    {"Label10",              K::AutoLabel,  "Panel2",     49, 327,  54,  22, "KT40 ", kAr, 19, false},
    {"Label11",              K::AutoLabel,  "Panel2",    105, 327, 261,  22, "Absolute Rotary Shaft Encoder", kAr, 19, false},
    {"Image1",               K::Picture,    "Panel2",     72, 360, 265, 201, ":/images/encoder.png", nullptr, 0, false},
};
// clang-format on

}  // namespace

std::span<const Control> controls() { return kControls; }

void setNeededClientSize(QWidget& window, QSize needed) {
    QObject* found = window.findChild<QObject*>(QStringLiteral("ClientAreaFiller"));
    if (auto* filler = dynamic_cast<ClientAreaFiller*>(found)) filler->setNeeded(needed);
}

}  // namespace ui::layout

namespace {

QWidget* buildControl(const Placer& p, ui::PictureReader& pictures, QWidget* parent, const ui::layout::Control& c) {
    using ui::layout::Kind;
    const QString text = QString::fromLatin1(c.text);
    QWidget* w = nullptr;
    switch (c.kind) {
        case Kind::Label:
            w = filledLabel(p, parent, c.name, text, c.left, c.top, c.width, c.height);
            break;
        case Kind::AutoLabel:
            w = autoLabel(p, parent, c.name, text, c.left, c.top, c.width, c.height);
            break;
        case Kind::ValueLabel:
            w = valueLabel(p, parent, c.name, c.left, c.top, c.width, c.height);
            break;
        case Kind::Picture:
            w = picture(p, pictures, parent, c.name, text, c.left, c.top, c.width, c.height);
            break;
        case Kind::Button:
            w = button(p, parent, c.name, text, c.left, c.top, c.width, c.height, c.enabled);
            break;
        case Kind::GroupBox:
            w = groupBox(p, parent, c.name, text, c.left, c.top, c.width, c.height);
            break;
        case Kind::Radio:
            w = radio(p, parent, c.name, text, c.left, c.top, c.width, c.height);
            break;
        case Kind::Address:
            w = addressField(p, parent, c.name, c.left, c.top, c.width, c.height);
            break;
        case Kind::Edit: {
            auto* e = p.place(new QLineEdit(parent), c.left, c.top, c.width, c.height);
            e->setObjectName(QString::fromLatin1(c.name));
            e->setText(text);
            w = e;
            break;
        }
    }
    if (c.fontFamily) {
        w->setFont(p.font(QString::fromLatin1(c.fontFamily), c.fontPixels));
        if (c.kind == Kind::AutoLabel) w->adjustSize();
    }
    if (c.hint) w->setToolTip(QString::fromLatin1(c.hint));
    w->setEnabled(c.enabled);
    if (!c.visible) w->setVisible(false);
    return w;
}

// What a screen reader says of the controls whose caption does not say it:
// the label that names a field (tied to it as its buddy), the name of a
// picture, a description where the name alone leaves a question.
struct Spoken {
    const char* control;
    const char* label;  // the label tied to it, or nullptr
    const char* name;   // nullptr: the label's text, or the control's own caption
    const char* description;
};

// clang-format off
constexpr Spoken kSpoken[] = {
    {"RIPEdit4",      "Label7",  "Device IP Address", "The address Connect goes to"},
    {"SpeedButton12", nullptr,   nullptr,             "Connects to the device at the Device IP Address, or disconnects"},
    {"Button7",       nullptr,   nullptr,             "Searches every local subnet for devices"},
    {"Image2",        nullptr,   "Company logo",      nullptr},
    {"Label14",       "Label13", nullptr,             "Product name of the connected device"},
    {"Label18",       "Label16", nullptr,             "Revision of the connected device"},
    {"Label21",       "Label20", nullptr,             "MAC address of the connected device"},
    {"RIPEdit1",      "Label1",  "New IP Address",    "The address the device takes after a power cycle"},
    {"RIPEdit2",      "Label4",  "Subnet Mask",       nullptr},
    {"RIPEdit3",      "Label5",  "Default Gateway",   nullptr},
    {"Button6",       nullptr,   nullptr,             "Writes the new address, mask and gateway to the device"},
    {"Image3",        nullptr,   "EtherNet/IP logo",  nullptr},
    {"Image4",        nullptr,   "Modbus logo",       nullptr},
    {"Label8",        "Label3",  nullptr,             "Position"},
    {"Label9",        "Label2",  nullptr,             "Velocity"},
    {"Button5",       nullptr,   nullptr,             "Starts or stops reading position and velocity"},
    {"UnitPerSpanTB", "Label6",  "Measuring units per Span", "Pulses per revolution"},
    {"Button1",       nullptr,   nullptr,             "Reads the encoder's parameters into this panel"},
    {"Button2",       nullptr,   nullptr,             "Writes and saves the parameters of this panel in the encoder"},
    {"Image1",        nullptr,   "Photograph of the encoder", nullptr},
};
// clang-format on

void describeForScreenReaders(const QHash<QByteArray, QWidget*>& built) {
    for (const Spoken& s : kSpoken) {
        QWidget* w = built.value(QByteArray(s.control));
        Q_ASSERT_X(w, s.control, "not in the layout table");
        if (s.label) {
            auto* label = qobject_cast<QLabel*>(built.value(QByteArray(s.label)));
            Q_ASSERT_X(label, s.label, "not a label of the layout table");
            label->setBuddy(w);
        }
        if (s.name) {
            if (auto* field = qobject_cast<TRIPEdit*>(w)) field->setFieldName(QString::fromLatin1(s.name));
            else w->setAccessibleName(QString::fromLatin1(s.name));
        }
        if (s.description) w->setAccessibleDescription(QString::fromLatin1(s.description));
    }
    // A radio button is announced with the choice it belongs to; each box by its own title.
    for (QWidget* w : built) {
        if (auto* radio = qobject_cast<QRadioButton*>(w)) {
            if (auto* box = qobject_cast<QGroupBox*>(radio->parentWidget())) radio->setAccessibleDescription(box->title());
        } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
            box->setAccessibleName(box->title());
        }
    }
}

}  // namespace

void TChatForm::buildLayout() {
    initImageResources();
    addFontSubstitutions();
    const Placer p{platform_.layoutScale()};

    // ---- Window ----
    setObjectName(QStringLiteral("ChatForm"));
    setWindowTitle(QStringLiteral("ODRIM Ethernet Configurator Ver. 1.10"));
    setFont(p.font(kWindowFont, 11));
    new ButtonFaceBackground(*this);
    move(ui::layout::kWindowLeft, ui::layout::kWindowTop);

    // ---- Menus ----
    menuBar_ = new QMenuBar(this);
    menuBar_->setObjectName(QStringLiteral("MainMenu1"));
    setMenuBar(menuBar_);

    fileMenu_ = menu(menuBar_, "File1", QStringLiteral("&File"));
    connectAction_ = menuItem(fileMenu_, "FileConnectItem", QStringLiteral("&Connect"));
    disconnectAction_ = menuItem(fileMenu_, "Disconnect1", QStringLiteral("&Disconnect"));
    fileSeparator_ = fileMenu_->addSeparator();
    fileSeparator_->setObjectName(QStringLiteral("N1"));
    exitAction_ = menuItem(fileMenu_, "Exit1", QStringLiteral("E&xit"));

    deviceSetupMenu_ = menu(menuBar_, "Modulsetup1", QStringLiteral("Device setup"));
    switchToModbusAction_ = menuItem(deviceSetupMenu_, "SwitchtoModbusTCP1", QStringLiteral("Switch to Modbus/TCP"));
    switchToEtherNetIpAction_ =
        menuItem(deviceSetupMenu_, "SwitchtoEtherNetIP1", QStringLiteral("Switch to EtherNet/IP"));
    deviceSetupMenu_->menuAction()->setEnabled(false);  // offered by the capability rules

    // The trend's menu, between Device setup and Help.
    viewMenu_ = menu(menuBar_, "View1", QStringLiteral("&View"));
    trendAction_ = menuItem(viewMenu_, "Trend1", QStringLiteral("&Trend"));
    trendAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));

    helpMenu_ = menu(menuBar_, "About1", QStringLiteral("&Help"));
    helpAction_ = menuItem(helpMenu_, "Odrimhelp1", QStringLiteral("ODRIM Help"));
    aboutAction_ = menuItem(helpMenu_, "AboutItem", QStringLiteral("&About"));

    // The pictures are decoded on a thread of their own while the first
    // font loads and the controls before them are made.
    const QString iconPath = QStringLiteral(":/images/window-icon.png");
    QStringList picturePaths;
    for (const ui::layout::Control& c : ui::layout::controls())
        if (c.kind == ui::layout::Kind::Picture) picturePaths << QString::fromLatin1(c.text);
    picturePaths << iconPath;
    ui::PictureReader pictures(picturePaths);

    // ---- Client area: bevel line, panel, status bar ----
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(client);

    topBevel_ = new QFrame(client);
    topBevel_->setObjectName(QStringLiteral("Bevel1"));
    topBevel_->setFrameShape(QFrame::HLine);
    topBevel_->setFrameShadow(QFrame::Sunken);
    topBevel_->setLineWidth(1);

    panel_ = new QFrame(client);
    panel_->setObjectName(QStringLiteral("Panel2"));
    panel_->setFrameShape(QFrame::Panel);
    panel_->setFrameShadow(QFrame::Raised);
    panel_->setLineWidth(1);

    new ClientAreaFiller(client, topBevel_, panel_, p(2));

    statusBar_ = new QStatusBar(this);
    statusBar_->setObjectName(QStringLiteral("StatusBar1"));
    statusBar_->setFixedHeight(p(17));
    statusLabel_ = makeLabel(statusBar_, "StatusPanel0", QString());
    statusLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    statusLabel_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    statusBar_->addWidget(statusLabel_, 1);
    ui::tipWhenClipped(*statusLabel_);
    setStatusBar(statusBar_);

    // ---- Panel2 and everything on it, from the table ----
    QHash<QByteArray, QWidget*> built{{QByteArrayLiteral("Panel2"), panel_}};
    for (const ui::layout::Control& c : ui::layout::controls()) {
        QWidget* parent = built.value(QByteArray(c.parent));
        Q_ASSERT_X(parent, c.name, "parent not built before its child");
        built.insert(QByteArray(c.name), buildControl(p, pictures, parent, c));
    }
    describeForScreenReaders(built);
    statusBar_->setAccessibleName(QStringLiteral("Status"));
    statusLabel_->setAccessibleDescription(QStringLiteral("Status"));
    // Each member to the control of its stored name.
    auto bind = [&built](auto*& member, const char* name) {
        using W = std::remove_pointer_t<std::remove_reference_t<decltype(member)>>;
        member = qobject_cast<W*>(built.value(QByteArray(name)));
        Q_ASSERT_X(member, name, "missing from the layout table or of another kind");
    };
    bind(deviceAddressCaption_, "Label7");
    bind(deviceAddressEdit_, "RIPEdit4");
    bind(connectButton_, "SpeedButton12");
    bind(scanButton_, "Button7");
    bind(identificationBox_, "GroupBox7");
    bind(companyLogo_, "Image2");
    bind(productNameCaption_, "Label13");
    bind(productNameLabel_, "Label14");
    bind(revisionCaption_, "Label16");
    bind(revisionLabel_, "Label18");
    bind(macCaption_, "Label20");
    bind(macLabel_, "Label21");
    bind(ipConfigurationBox_, "GroupBox4");
    bind(newIpCaption_, "Label1");
    bind(newIpEdit_, "RIPEdit1");
    bind(subnetMaskCaption_, "Label4");
    bind(subnetMaskEdit_, "RIPEdit2");
    bind(gatewayCaption_, "Label5");
    bind(gatewayEdit_, "RIPEdit3");
    bind(setIpButton_, "Button6");
    bind(ethernetIpLogo_, "Image3");
    bind(modbusLogo_, "Image4");
    bind(encoderDataBox_, "GroupBox6");
    bind(positionCaption_, "Label3");
    bind(positionLabel_, "Label8");
    bind(velocityCaption_, "Label2");
    bind(velocityLabel_, "Label9");
    bind(pollButton_, "Button5");
    bind(encoderParametersBox_, "GroupBox5");
    bind(directionBox_, "GroupBox1");
    bind(cwIncreasingRadio_, "RBDirectionCountCW");
    bind(ccwIncreasingRadio_, "RBDirectionCountCCW");
    bind(scalingBox_, "GroupBox2");
    bind(fullResolutionRadio_, "RBScalingFullRes");
    bind(scaleRadio_, "RBScalingScale");
    bind(unitsPerSpanCaption_, "Label6");
    bind(unitsPerSpanEdit_, "UnitPerSpanTB");
    bind(velocityFormatBox_, "GroupBox3");
    bind(perSecondRadio_, "RBVelocitySec");
    bind(perMillisecondRadio_, "RBVelocityMSec");
    bind(perMinuteRadio_, "RBVelocityMin");
    bind(rpmRadio_, "RBVelocityRPM");
    bind(readParametersButton_, "Button1");
    bind(writeParametersButton_, "Button2");
    bind(encoderModelLabel_, "Label10");
    bind(encoderKindLabel_, "Label11");
    bind(encoderPicture_, "Image1");

    // From a pixmap: a QIcon given the path probes every image plugin first.
    // Set here, once the controls are made, so its decoding has had their time.
    setWindowIcon(QIcon(pictures.pixmap(iconPath)));

    // The stored positions inside the group boxes expect the caption to sit on
    // the frame line, the frame starting half a text line down; the default
    // style would put the caption above the frame and the frame under the
    // first row of controls. Set last: a style sheet set before the
    // children exist would hand them the application font instead of ours.
    panel_->setStyleSheet(QStringLiteral("QGroupBox { border: 2px groove palette(mid); margin-top: %1px; }"
                                         "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
                                         " left: %2px; padding: 0px %3px; }")
                              .arg(p(6))
                              .arg(p(6))
                              .arg(p(2)));
}
