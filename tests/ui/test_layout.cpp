// The main window as built from its stored layout: controls, captions,
// initial states, menus, pictures, and the size rule at both layout scales.
#include <QAction>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QSet>
#include <QtTest>
#include <memory>

#include "desktop/ripedit.hpp"
#include "support/fake_platform.hpp"
#include "ui/chatform.hpp"
#include "ui/chatform_layout.hpp"

namespace {

// A started window: shown, its first activation handled.
struct Started {
    // Declared before the form, which is built on it. Members are destroyed in reverse order, so
    // the form is gone before its platform is.
    fake::FakePlatform platform;
    std::unique_ptr<TChatForm> form;

    // The scale has to be set before the form is constructed, since the test reads a layout that
    // is already scaled. Changing it later through this struct is not foreseen.
    explicit Started(double scale) {
        platform.scale = scale;
        form = std::make_unique<TChatForm>(platform);
        form->show();
        // show() leaves events in the queue; handling them here means the tests see the window
        // after its first activation and layout.
        QCoreApplication::processEvents();
    }

    // Searches the whole tree below the form, by name and by type, so a control of another class
    // counts as missing. qFatal ends the whole test program, which spares callers a null check.
    // The form keeps ownership of the pointer.
    template <class W = QWidget>
    W* get(const char* name) const {
        W* w = form->findChild<W*>(QString::fromLatin1(name));
        if (!w) qFatal("no control %s", name);
        return w;
    }
};

// Gives the text a user would read, whatever the class. QAbstractButton covers push buttons and
// radio buttons alike. A label that holds a picture has no text and gives an empty string, as does
// a class not tried here.
QString shownText(QWidget* w) {
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* a = qobject_cast<TRIPEdit*>(w)) return a->ReadIPString();
    return QString();
}

// One expected control, written out by hand, so that a slip in the layout table of the program
// does not also change what is expected.
struct ControlCase {
    const char* name;
    // Class name as given to inherits(), so a derived class would match too.
    const char* kind;
    // Object name of the direct parent, not of a box further out.
    const char* parent;
    // What shownText() returns; empty for pictures and for labels that have nothing to show at
    // start-up.
    const char* text;
    bool hidden;  // hidden by itself, not only by its box
    // As isEnabled() reports it, which is also false for a control inside a disabled parent.
    bool enabled;
};

// Every control of the stored layout, in the order of the layout tables.
const ControlCase kControls[] = {
    {"Label7", "QLabel", "Panel2", "Device IP Address:", false, true},
    {"RIPEdit4", "TRIPEdit", "Panel2", "192.168.0.50", false, true},
    {"SpeedButton12", "QPushButton", "Panel2", "Connect", false, true},
    {"Button7", "QPushButton", "Panel2", "Scan", false, true},
    {"GroupBox7", "QGroupBox", "Panel2", "Identification", false, true},
    {"GroupBox4", "QGroupBox", "Panel2", "IP Configuration", false, true},
    {"Image3", "QLabel", "Panel2", "", false, true},
    {"Image4", "QLabel", "Panel2", "", false, true},
    {"GroupBox6", "QGroupBox", "Panel2", "Encoder Data", true, true},
    {"GroupBox5", "QGroupBox", "Panel2", "Encoder Parameters Configuration", true, true},
    {"Label10", "QLabel", "Panel2", "KT40 ", true, true},
    {"Label11", "QLabel", "Panel2", "Absolute Rotary Shaft Encoder", true, true},
    {"Image1", "QLabel", "Panel2", "", true, true},
    {"Image2", "QLabel", "GroupBox7", "", false, true},
    {"Label13", "QLabel", "GroupBox7", "Product Name:", false, true},
    {"Label14", "QLabel", "GroupBox7", "", false, true},
    {"Label16", "QLabel", "GroupBox7", "Revision:", false, true},
    {"Label18", "QLabel", "GroupBox7", "", false, true},
    {"Label20", "QLabel", "GroupBox7", "MAC: ", false, true},
    {"Label21", "QLabel", "GroupBox7", "", false, true},
    {"Label1", "QLabel", "GroupBox4", "New IP Address", false, true},
    {"RIPEdit1", "TRIPEdit", "GroupBox4", "0.0.0.0", false, true},
    {"Label4", "QLabel", "GroupBox4", "Subnet Mask", false, true},
    {"RIPEdit2", "TRIPEdit", "GroupBox4", "255.255.255.0", false, true},
    {"Label5", "QLabel", "GroupBox4", "Default Gateway", false, true},
    {"RIPEdit3", "TRIPEdit", "GroupBox4", "0.0.0.0", false, true},
    {"Button6", "QPushButton", "GroupBox4", "Set IP Address", false, false},
    {"GroupBox1", "QGroupBox", "GroupBox5", "Direction Counting Toggle", false, true},
    {"RBDirectionCountCW", "QRadioButton", "GroupBox1", "CW Increasing", false, true},
    {"RBDirectionCountCCW", "QRadioButton", "GroupBox1", "CCW Increasing", false, true},
    {"GroupBox2", "QGroupBox", "GroupBox5", "Scaling Function Control", false, true},
    {"RBScalingFullRes", "QRadioButton", "GroupBox2", "Use full resolution", false, true},
    {"RBScalingScale", "QRadioButton", "GroupBox2", "Scale", false, true},
    {"Label6", "QLabel", "GroupBox5", "Measuring units per Span ", false, true},
    {"UnitPerSpanTB", "QLineEdit", "GroupBox5", "1", false, true},
    {"GroupBox3", "QGroupBox", "GroupBox5", "Velocity Format", false, true},
    {"RBVelocitySec", "QRadioButton", "GroupBox3", "pulses/s", false, true},
    {"RBVelocityMSec", "QRadioButton", "GroupBox3", "pulses/ms", false, true},
    {"RBVelocityMin", "QRadioButton", "GroupBox3", "pulses/min", false, true},
    {"RBVelocityRPM", "QRadioButton", "GroupBox3", "RPM", false, true},
    {"Button1", "QPushButton", "GroupBox5", "Read Parameters", false, false},
    {"Button2", "QPushButton", "GroupBox5", "Write Parameters", false, false},
    {"Label3", "QLabel", "GroupBox6", "Position:", false, true},
    {"Label8", "QLabel", "GroupBox6", "0", false, true},
    {"Label2", "QLabel", "GroupBox6", "Velocity:", false, true},
    {"Label9", "QLabel", "GroupBox6", "0", false, true},
    {"Button5", "QPushButton", "GroupBox6", "Start Poll", false, false},
};

// Stored places of controls with a fixed size (auto-sized labels depend on the font).
struct PlaceCase {
    const char* name;
    // Relative to the direct parent, in pixels at scale 1.0.
    QRect stored;
};

// A choice of controls with literal figures, kept apart from the program's table. storedPlaces()
// puts them through scaled() before comparing.
const PlaceCase kPlaces[] = {
    {"RIPEdit4", {122, 10, 137, 20}},     {"SpeedButton12", {272, 8, 61, 25}},  {"Button7", {336, 8, 57, 25}},
    {"GroupBox7", {16, 40, 377, 73}},     {"GroupBox4", {408, 6, 281, 207}},    {"Image3", {24, 129, 185, 129}},
    {"Image4", {215, 140, 185, 65}},      {"GroupBox6", {16, 226, 377, 97}},    {"GroupBox5", {408, 226, 281, 329}},
    {"Image1", {72, 360, 265, 201}},      {"Image2", {20, 24, 107, 33}},        {"Label14", {256, 17, 105, 13}},
    {"Label16", {177, 34, 49, 13}},       {"Label18", {256, 34, 41, 13}},       {"Label21", {256, 51, 114, 13}},
    {"RIPEdit1", {112, 40, 120, 20}},     {"RIPEdit2", {112, 72, 120, 20}},     {"RIPEdit3", {112, 104, 120, 20}},
    {"Button6", {126, 152, 75, 25}},      {"GroupBox1", {17, 23, 249, 41}},     {"RBDirectionCountCCW", {128, 16, 105, 17}},
    {"GroupBox3", {17, 195, 249, 65}},    {"RBVelocityRPM", {130, 40, 58, 17}}, {"UnitPerSpanTB", {161, 161, 73, 21}},
    {"Button2", {145, 276, 105, 30}},     {"Label8", {122, 16, 103, 30}},       {"Label9", {122, 57, 103, 32}},
    {"Button5", {285, 40, 75, 25}},
};

// Rounds left, top, width and height separately, halves upward for these positive figures. At
// 1.25, {122, 10, 137, 20} becomes {153, 13, 171, 25}: 152.5 and 12.5 go up, 171.25 goes down. The
// right edge is therefore not rounded itself and may differ by a pixel from a scaled right edge.
QRect scaled(const QRect& r, double s) {
    auto v = [s](int x) { return qRound(x * s); };
    return QRect(v(r.x()), v(r.y()), v(r.width()), v(r.height()));
}

}  // namespace

// Checks the window from two sides: against literal figures written in these tests, and row by row
// against the program's own table in ui::layout. The first catches a wrong table, the second a
// window that does not follow its table. Each test builds fresh windows through Started, so clicks
// and changed texts stay within one test.
class TestLayout : public QObject {
    Q_OBJECT
private slots:
    void windowAtStartUp();
    void everyControl();
    // Qt Test pairs slots by name: the _data slot fills the rows, then the slot without the suffix
    // runs once for each row.
    void storedPlaces_data();
    void storedPlaces();
    void windowIsBuiltFromTheTable_data();
    void windowIsBuiltFromTheTable();
    void tableHoldsTheStoredFigures();
    void autoLabelsKeepTheirPlace();
    void panelFillsTheClientArea();
    void fonts();
    void valueLabels();
    void menus();
    void statusBar();
    void radioGroupsExcludeWithinTheirBox();
    void pictures();
    void labelsArePlainText();
};

// Window frame, title, icon and default addresses before anything is connected, then the outer
// size again with large fonts.
void TestLayout::windowAtStartUp() {
    Started w(1.0);
    QCOMPARE(w.form->objectName(), QStringLiteral("ChatForm"));
    QCOMPARE(w.form->windowTitle(), QStringLiteral("ODRIM Ethernet Configurator Ver. 1.10"));
    QCOMPARE(w.form->pos(), QPoint(305, 240));
    // The outer size is meant, with frame and title bar, as the outerWidth() and outerHeight() of
    // the form report it.
    QCOMPARE(QSize(w.form->outerWidth(), w.form->outerHeight()), QSize(718, 300));
    QCOMPARE(w.get<TRIPEdit>("RIPEdit4")->ReadIPString(), QStringLiteral("192.168.0.50"));
    QCOMPARE(w.get<TRIPEdit>("RIPEdit2")->ReadIPString(), QStringLiteral("255.255.255.0"));
    QCOMPARE(w.get<TRIPEdit>("RIPEdit1")->ReadIPString(), QStringLiteral("0.0.0.0"));
    QCOMPARE(w.get<TRIPEdit>("RIPEdit3")->ReadIPString(), QStringLiteral("0.0.0.0"));
    QVERIFY(!w.form->windowIcon().isNull());
    QVERIFY(w.form->windowIcon().availableSizes().contains(QSize(32, 32)));

    // Large fonts: the whole layout is scaled, the size rule sees it.
    Started large(1.25);
    // 718 x 1.25 is 897.5, and 897 is wanted, so the window width drops the fraction. Controls are
    // rounded instead; qRound would give 898 here. The height comes out even at 375.
    QCOMPARE(QSize(large.form->outerWidth(), large.form->outerHeight()), QSize(897, 375));
    // 377 x 1.25 = 471.25, rounded to 471.
    QCOMPARE(large.get("GroupBox7")->width(), 471);
}

// Runs through kControls and stops at the first control that differs, naming it where the check
// allows a message.
void TestLayout::everyControl() {
    Started w(1.0);
    for (const ControlCase& c : kControls) {
        const QByteArray where = c.name;
        // Looks the control up directly instead of through get(), so a missing one is a normal
        // test failure with its name and not the end of the program.
        QWidget* ctl = w.form->findChild<QWidget*>(QString::fromLatin1(c.name));
        QVERIFY2(ctl, where);
        QVERIFY2(ctl->inherits(c.kind), where + " is a " + ctl->metaObject()->className());
        // The parent is tested for null first, since a control without a parent has no name to
        // compare.
        QVERIFY2(ctl->parentWidget() && ctl->parentWidget()->objectName() == QLatin1String(c.parent),
                 where + " lies in " + (ctl->parentWidget() ? ctl->parentWidget()->objectName().toLatin1() : "-"));
        QCOMPARE(shownText(ctl), QString::fromLatin1(c.text));
        // isHidden() tells whether the control itself was hidden. isVisible() would also be false
        // for everything inside the hidden GroupBox5 and GroupBox6, and could not tell the two
        // cases apart.
        QVERIFY2(ctl->isHidden() == c.hidden, where);
        QVERIFY2(ctl->isEnabled() == c.enabled, where);
    }
    // The tool tip has no column in kControls, so the one field that must have it is checked here.
    QCOMPARE(w.get<QLineEdit>("UnitPerSpanTB")->toolTip(), QStringLiteral("Pulses per revolution"));
}

// Both layout scales; windowIsBuiltFromTheTable_data() uses the same rows.
void TestLayout::storedPlaces_data() {
    QTest::addColumn<double>("scale");
    QTest::newRow("normal fonts") << 1.0;
    QTest::newRow("large fonts") << 1.25;
}

void TestLayout::storedPlaces() {
    QFETCH(double, scale);
    Started w(scale);
    for (const PlaceCase& c : kPlaces) {
        QWidget* ctl = w.get(c.name);
        // geometry() is relative to the parent, like the stored figures. The message prints the
        // place actually found, as the table already tells the wanted one.
        QVERIFY2(ctl->geometry() == scaled(c.stored, scale),
                 QByteArray(c.name) + " at " + QByteArray::number(ctl->x()) + "," + QByteArray::number(ctl->y()) +
                     " " + QByteArray::number(ctl->width()) + "x" + QByteArray::number(ctl->height()));
    }
}

// Qt Test looks for a data slot under the test's own name, so the shared rows need this forwarder.
void TestLayout::windowIsBuiltFromTheTable_data() { storedPlaces_data(); }

void TestLayout::windowIsBuiltFromTheTable() {
    // Every row of the table is a control of the window, where and as the
    // row says, and the panel holds nothing that is not in the table.
    QFETCH(double, scale);
    Started w(scale);
    using ui::layout::Kind;
    // Turns a table kind into the Qt class that must stand for it. Four kinds end up as QLabel and
    // differ only in size, text or picture. A value without a case gives an empty name, which
    // inherits() does not match, so the row fails.
    auto className = [](Kind k) {
        switch (k) {
            case Kind::Label:
            case Kind::AutoLabel:
            case Kind::ValueLabel:
            case Kind::Picture: return "QLabel";
            case Kind::Button: return "QPushButton";
            case Kind::GroupBox: return "QGroupBox";
            case Kind::Radio: return "QRadioButton";
            case Kind::Address: return "TRIPEdit";
            case Kind::Edit: return "QLineEdit";
        }
        return "";
    };
    // Collects the names for the two checks after the loop: the counts, and the search for
    // controls that have no row.
    QSet<QString> inTable;
    for (const ui::layout::Control& c : ui::layout::controls()) {
        const QByteArray where = c.name;
        inTable.insert(QString::fromLatin1(c.name));
        QWidget* ctl = w.get(c.name);
        QVERIFY2(ctl->inherits(className(c.kind)), where);
        QCOMPARE(ctl->parentWidget()->objectName(), QString::fromLatin1(c.parent));
        const QRect stored = scaled(QRect(c.left, c.top, c.width, c.height), scale);
        // The size of an auto-sized label depends on the font in use, so the row's width and
        // height are not compared. Only the corner must match, and the label must be exactly as
        // large as its text asks for.
        if (c.kind == Kind::AutoLabel) {
            QVERIFY2(ctl->pos() == stored.topLeft(), where);
            QVERIFY2(ctl->size() == ctl->sizeHint(), where);
        } else {
            QVERIFY2(ctl->geometry() == stored, where);
        }
        // Pictures and address fields are left out here; everyControl() compares what they show
        // with kControls.
        if (c.kind != Kind::Picture && c.kind != Kind::Address)
            QVERIFY2(shownText(ctl) == QString::fromLatin1(c.text), where);
        // A null family means the row has no font of its own. Such a control must have the general
        // size of 11 pixels, which is 14 at 1.25 (13.75 rounded).
        if (c.fontFamily) {
            QVERIFY2(ctl->font().family() == QLatin1String(c.fontFamily), where);
            QVERIFY2(ctl->font().pixelSize() == qRound(c.fontPixels * scale), where);
        } else {
            QVERIFY2(ctl->font().pixelSize() == qRound(11 * scale), where);
        }
        // The table stores visible, the widget reports hidden, hence the negation.
        QVERIFY2(ctl->isHidden() == !c.visible, where);
        QVERIFY2(ctl->isEnabled() == c.enabled, where);
        // A null hint means the row asks for no tool tip, and none is compared.
        if (c.hint) QCOMPARE(ctl->toolTip(), QString::fromLatin1(c.hint));
    }
    // A name used twice would be stored once in the set and leave it smaller than the table.
    QCOMPARE(inTable.size(), int(ui::layout::controls().size()));
    // Ties the table to the hand-written list: a control added to only one of them makes the
    // counts differ.
    QCOMPARE(inTable.size(), int(std::size(kControls)));
    // The reverse direction: the search goes through all levels below the panel, so an extra
    // control inside one of the boxes is found as well.
    const QList<QWidget*> onPanel = w.get("Panel2")->findChildren<QWidget*>();
    for (QWidget* ctl : onPanel) {
        // Only the controls' own parts (octet boxes, a box's title) are unnamed.
        if (ctl->objectName().isEmpty() || ctl->objectName().startsWith(QLatin1String("qt_"))) continue;
        // Parts directly inside an address field belong to that field, even if they have names.
        if (qobject_cast<TRIPEdit*>(ctl->parentWidget())) continue;
        QVERIFY2(inTable.contains(ctl->objectName()), qPrintable(ctl->objectName()));
    }
}

void TestLayout::tableHoldsTheStoredFigures() {
    // Anchor figures of the stored layout, with what they become with large
    // system fonts (1.25, rounded), checked in the table and in the window.
    QCOMPARE(ui::layout::kWindowLeft, 305);
    QCOMPARE(ui::layout::kWindowTop, 240);
    // Both rectangles are written out instead of being computed, so the check does not depend on
    // scaled() or on the rounding in the program.
    struct Anchor {
        const char* name;
        const char* parent;
        QRect normal;
        QRect large;
    };
    // Button6 shows the rounding in both directions at 1.25: 126 gives 157.5 and becomes 158, 75
    // gives 93.75 and becomes 94, while 25 gives 31.25 and becomes 31.
    const Anchor anchors[] = {
        {"RIPEdit4", "Panel2", {122, 10, 137, 20}, {153, 13, 171, 25}},
        {"Button7", "Panel2", {336, 8, 57, 25}, {420, 10, 71, 31}},
        {"GroupBox7", "Panel2", {16, 40, 377, 73}, {20, 50, 471, 91}},
        {"GroupBox4", "Panel2", {408, 6, 281, 207}, {510, 8, 351, 259}},
        {"GroupBox5", "Panel2", {408, 226, 281, 329}, {510, 283, 351, 411}},
        {"Image1", "Panel2", {72, 360, 265, 201}, {90, 450, 331, 251}},
        {"Button6", "GroupBox4", {126, 152, 75, 25}, {158, 190, 94, 31}},
        {"Button2", "GroupBox5", {145, 276, 105, 30}, {181, 345, 131, 38}},
        {"RBVelocityRPM", "GroupBox3", {130, 40, 58, 17}, {163, 50, 73, 21}},
    };
    for (const Anchor& a : anchors) {
        // Stays null when no row has the name. The check after the loop then ends the test before
        // the row is read.
        const ui::layout::Control* row = nullptr;
        for (const auto& c : ui::layout::controls())
            if (QByteArray(c.name) == a.name) row = &c;
        QVERIFY2(row, a.name);
        QCOMPARE(QByteArray(row->parent), QByteArray(a.parent));
        QCOMPARE(QRect(row->left, row->top, row->width, row->height), a.normal);
    }
    for (double scale : {1.0, 1.25}) {
        Started w(scale);
        // Comparing a double with == is exact here, because scale takes its value from the
        // literals of the loop.
        for (const Anchor& a : anchors) QCOMPARE(w.get(a.name)->geometry(), scale == 1.0 ? a.normal : a.large);
    }
}

void TestLayout::autoLabelsKeepTheirPlace() {
    // Auto-sized labels keep their stored corner; their size follows the
    // text and must not run into the control beside them.
    Started w(1.0);
    // The label, its stored corner and the control it must not reach. Both controls lie in the
    // same parent, so their positions can be compared directly.
    struct Case {
        const char* label;
        QPoint corner;
        const char* neighbour;  // the control to its right
    };
    const Case cases[] = {
        {"Label7", {22, 13}, "RIPEdit4"},  {"Label13", {177, 17}, "Label14"}, {"Label20", {177, 52}, "Label21"},
        {"Label1", {24, 44}, "RIPEdit1"},  {"Label4", {24, 76}, "RIPEdit2"},  {"Label5", {24, 107}, "RIPEdit3"},
        {"Label6", {23, 165}, "UnitPerSpanTB"}, {"Label3", {23, 17}, "Label8"}, {"Label2", {23, 55}, "Label9"},
        {"Label10", {49, 327}, "Label11"},
    };
    for (const Case& c : cases) {
        QLabel* l = w.get<QLabel>(c.label);
        QCOMPARE(l->pos(), c.corner);
        // Equal to the size hint means the label was fitted to its text and not left at a stored
        // or default size.
        QCOMPARE(l->size(), l->sizeHint());
        // QRect::right() is x + width - 1, the last column inside the label. Being less than the
        // neighbour's x therefore allows the two to touch but not to share a pixel.
        QVERIFY2(l->geometry().right() < w.get(c.neighbour)->x(), c.label);
    }
}

// The line at the top and the panel below it must share out the whole client area again after each
// change of the window size.
void TestLayout::panelFillsTheClientArea() {
    Started w(1.0);
    // The start size, a taller window of the same width, and one that differs in both directions,
    // so that following only the height would be noticed.
    for (QSize outer : {QSize(718, 300), QSize(718, 678), QSize(900, 500)}) {
        w.form->setOuterHeight(outer.height());
        w.form->setOuterWidth(outer.width());
        // The new sizes reach the children through events, so these have to be handled before the
        // geometry is read.
        QCoreApplication::processEvents();
        QWidget* client = w.form->centralWidget();
        QFrame* bevel = w.get<QFrame>("Bevel1");
        QFrame* panel = w.get<QFrame>("Panel2");
        QCOMPARE(bevel->parentWidget(), client);
        QCOMPARE(panel->parentWidget(), client);
        // The line takes the top 2 pixels over the full width. The panel starts at y = 2 and is 2
        // pixels shorter than the client area, which leaves neither gap nor overlap.
        QCOMPARE(bevel->geometry(), QRect(0, 0, client->width(), 2));
        QCOMPARE(panel->geometry(), QRect(0, 2, client->width(), client->height() - 2));
        QCOMPARE(panel->frameShadow(), QFrame::Raised);
        QCOMPARE(bevel->frameShadow(), QFrame::Sunken);
    }
}

// Checks two things for each control: the font that was asked for and the font that Qt really uses
// for it.
void TestLayout::fonts() {
    struct Case {
        const char* name;
        const char* family;
        int pixels;  // at normal fonts
    };
    // At 1.25 the sizes become 14, 30 and 24 pixels, from 11, 24 and 19. Only the pixel size is
    // scaled; the family stays the same.
    const Case cases[] = {
        {"Label7", "MS Sans Serif", 11},  {"GroupBox5", "MS Sans Serif", 11}, {"RBVelocityRPM", "MS Sans Serif", 11},
        {"Label3", "Arial", 24},          {"Label2", "Arial", 24},            {"Label10", "Arial", 19},
        {"Label11", "Arial", 19},         {"Label8", "MS Sans Serif", 24},    {"Label9", "MS Sans Serif", 24},
    };
    for (double scale : {1.0, 1.25}) {
        Started w(scale);
        for (const Case& c : cases) {
            // font() repeats the requested family even when it is not installed, so it cannot show
            // a substitution. That is why QFontInfo is asked as well.
            const QFont f = w.get(c.name)->font();
            QVERIFY2(f.family() == QLatin1String(c.family), c.name);
            QVERIFY2(f.pixelSize() == qRound(c.pixels * scale), c.name);
            // The stored fonts are missing here; the substitutes must be ours,
            // not whatever the system picks for an unknown name.
            const QString used = QFontInfo(f).family();
            QVERIFY2(used == QLatin1String("Liberation Sans") || used == QLatin1String("DejaVu Sans"),
                     qPrintable(QStringLiteral("%1 uses %2").arg(QLatin1String(c.name), used)));
        }
    }
}

// The two labels for position and velocity: right-aligned on a coloured field.
void TestLayout::valueLabels() {
    Started w(1.0);
    for (const char* name : {"Label8", "Label9"}) {
        QLabel* l = w.get<QLabel>(name);
        // Tests only the horizontal bit, so the vertical alignment is left open.
        QVERIFY(l->alignment() & Qt::AlignRight);
        // Without it a plain QLabel does not paint its Window colour, and the palette check below
        // would pass with no coloured field on the screen.
        QVERIFY(l->autoFillBackground());
        QCOMPARE(l->palette().color(QPalette::Window), QColor(0xA6, 0xCA, 0xF0));
    }
}

// Compares the menu bar with a literal copy, including the order of menus and items. An item that
// is added, removed or moved makes it fail.
void TestLayout::menus() {
    Started w(1.0);
    QMenuBar* bar = w.form->menuBar();
    QCOMPARE(bar->objectName(), QStringLiteral("MainMenu1"));

    struct Item {
        const char* name;  // empty: a separator
        const char* caption;
        // The item's own state, which may be true while the menu that holds it is disabled.
        bool enabled;
    };
    struct Menu {
        const char* name;
        const char* caption;
        // State of the entry in the menu bar. "Device setup" is off at start-up although its three
        // items are on, so enabling the menu alone is enough to make them usable.
        bool enabled;
        std::vector<Item> items;
    };
    const Menu menus[] = {
        {"File1",
         "&File",
         true,
         {{"FileConnectItem", "&Connect", true}, {"Disconnect1", "&Disconnect", true}, {"N1", "", true},
          {"Exit1", "E&xit", true}}},
        {"Modulsetup1",
         "Device setup",
         false,
         {{"SwitchtoModbusTCP1", "Switch to Modbus/TCP", true},
          {"SwitchtoEtherNetIP1", "Switch to EtherNet/IP", true},
          {"RestartDevice1", "Restart device", true}}},
        {"View1", "&View", true, {{"Trend1", "&Trend", true}}},
        {"About1", "&Help", true, {{"Odrimhelp1", "ODRIM Help", true}, {"AboutItem", "&About", true}}},
    };
    const QList<QAction*> top = bar->actions();
    // A different count ends the test here, so menus[i] in the loop stays within the array.
    QCOMPARE(top.size(), int(std::size(menus)));
    for (int i = 0; i < top.size(); ++i) {
        const Menu& m = menus[i];
        QMenu* menu = top[i]->menu();
        // A top-level action without a menu gives null and must not be used further.
        QVERIFY2(menu, m.name);
        QCOMPARE(menu->objectName(), QString::fromLatin1(m.name));
        // The menu and its action in the bar carry the same name. A search by name alone would be
        // ambiguous, so the type has to be given with it.
        QCOMPARE(top[i]->objectName(), QString::fromLatin1(m.name));
        QCOMPARE(top[i]->text(), QString::fromLatin1(m.caption));
        QVERIFY2(top[i]->isEnabled() == m.enabled, m.name);
        const QList<QAction*> items = menu->actions();
        // Must hold before the inner loop, which uses the same index for the actions and for
        // m.items.
        QCOMPARE(items.size(), int(m.items.size()));
        for (int j = 0; j < items.size(); ++j) {
            const Item& it = m.items[size_t(j)];
            QCOMPARE(items[j]->objectName(), QString::fromLatin1(it.name));
            // The separator is recognised by its name N1. It counts as an item, and no other item
            // may be a separator.
            QCOMPARE(items[j]->isSeparator(), QByteArray(it.name) == "N1");
            QCOMPARE(items[j]->text(), QString::fromLatin1(it.caption));
            QVERIFY2(items[j]->isEnabled() == it.enabled, it.name);
        }
    }
    // With the type QMenu the search returns the menu and not the action of the same name.
    QCOMPARE(w.form->findChild<QMenu*>("Modulsetup1"), top[1]->menu());
    // Exit1 is at index 3 because the separator takes index 2.
    QCOMPARE(w.form->findChild<QAction*>("Exit1"), w.form->findChild<QMenu*>("File1")->actions().at(3));
}

// The bar's height follows the scale like the controls do: 17 x 1.25 = 21.25, so 21 pixels.
void TestLayout::statusBar() {
    for (double scale : {1.0, 1.25}) {
        Started w(scale);
        QStatusBar* bar = w.form->statusBar();
        QCOMPARE(bar->objectName(), QStringLiteral("StatusBar1"));
        QCOMPARE(bar->height(), qRound(17 * scale));
        QLabel* panel = w.get<QLabel>("StatusPanel0");
        QCOMPARE(panel->parentWidget(), bar);
        QCOMPARE(panel->text(), QString());
        // The one panel has the whole bar for its text.
        QVERIFY(panel->width() > bar->width() / 2);
    }
}

// Radio buttons must exclude each other within their box but leave the other boxes alone.
void TestLayout::radioGroupsExcludeWithinTheirBox() {
    Started w(1.0);
    const QList<QRadioButton*> all = w.form->findChildren<QRadioButton*>();
    // Two for the counting direction, two for scaling and four for the velocity format.
    QCOMPARE(all.size(), 8);
    // Nothing is chosen at the start, so no box suggests a setting before one has been read or
    // picked.
    for (QRadioButton* r : all) QVERIFY2(!r->isChecked(), qPrintable(r->objectName()));

    // click() works although the buttons lie in the hidden GroupBox5: it needs an enabled button,
    // not a visible one.
    auto click = [&](const char* name) { w.get<QRadioButton>(name)->click(); };
    auto checked = [&](const char* name) { return w.get<QRadioButton>(name)->isChecked(); };
    click("RBDirectionCountCW");
    click("RBScalingScale");
    click("RBVelocityMin");
    // Three buttons checked at once, one in each box. If they shared a single group, only the last
    // click would remain.
    QVERIFY(checked("RBDirectionCountCW") && checked("RBScalingScale") && checked("RBVelocityMin"));
    click("RBDirectionCountCCW");
    click("RBVelocityRPM");
    QVERIFY(!checked("RBDirectionCountCW") && checked("RBDirectionCountCCW"));
    QVERIFY(!checked("RBVelocityMin") && checked("RBVelocityRPM"));
    // Two boxes have changed their choice since; the scaling box was not clicked again and must
    // keep its own.
    QVERIFY(checked("RBScalingScale"));
}

// Built at both scales with the same wanted sizes, because the controls grow and the pictures do
// not.
void TestLayout::pictures() {
    // Drawn at their own size at the top-left of the control, at any scale.
    struct Case {
        const char* name;
        // Size of the picture itself in pixels, not of the control. Image2 is 103 x 32 in a
        // control of 107 x 33, which grows to 134 x 41 at 1.25.
        QSize size;
    };
    const Case cases[] = {{"Image1", {266, 200}}, {"Image2", {103, 32}}, {"Image3", {180, 64}}, {"Image4", {180, 57}}};
    for (double scale : {1.0, 1.25}) {
        Started w(scale);
        for (const Case& c : cases) {
            QLabel* l = w.get<QLabel>(c.name);
            const QPixmap pm = l->pixmap();
            QVERIFY2(!pm.isNull(), c.name);
            QCOMPARE(pm.size(), c.size);
            // With an alpha channel the background of the window can show through around the
            // drawing.
            QVERIFY2(pm.hasAlphaChannel(), c.name);
            QCOMPARE(l->alignment(), Qt::AlignLeft | Qt::AlignTop);
            // Scaled contents would stretch the picture to the control, and its own size would no
            // longer be what is seen.
            QVERIFY(!l->hasScaledContents());
        }
    }
}

// By default a QLabel guesses the format and renders text that looks like markup. Plain text has
// to be set on each label, so all of them are checked, including those inside other controls.
void TestLayout::labelsArePlainText() {
    Started w(1.0);
    const QList<QLabel*> labels = w.form->findChildren<QLabel*>();
    // A lower bound, so that the loop cannot pass just because the search found few labels or
    // none.
    QVERIFY(labels.size() >= 25);
    for (QLabel* l : labels) QVERIFY2(l->textFormat() == Qt::PlainText, qPrintable(l->objectName()));

    // A device may call itself anything; its name is shown as it came.
    QLabel* name = w.get<QLabel>("Label14");
    // With the default format this would appear as a bold x. text() returns the string unchanged
    // in either case, so it is the check of the format that shows the tags stay visible.
    name->setText(QStringLiteral("<b>x</b>"));
    QCOMPARE(name->textFormat(), Qt::PlainText);
    QCOMPARE(name->text(), QStringLiteral("<b>x</b>"));
}

// Creates the QApplication and runs the private slots in the order they are declared. The moc
// output has to follow in this file, as the class is declared here and not in a header.
QTEST_MAIN(TestLayout)
#include "test_layout.moc"
