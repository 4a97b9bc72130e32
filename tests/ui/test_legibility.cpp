// The main window read as a technician reads it: at every layout scale each
// text shows whole (or whole in its tooltip), and the window fits the screen.
#include <QAbstractButton>
#include <QSet>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QtTest>

#include "support/session_rig.hpp"
#include "ui/chatform_layout.hpp"
#include "ui/scanform.hpp"
#include "ui/startup.hpp"
#include "ui/text_fit.hpp"

class TestLegibility : public QObject {
    Q_OBJECT
private slots:
    void nothingClipped_data();
    void nothingClipped();
    void clippedDeviceTextIsNoMarkup();
    void windowFitsTheScreenAndScrolls();
};

void TestLegibility::nothingClipped_data() {
    QTest::addColumn<double>("scale");
    for (double s : {1.0, 1.25, 1.5, 2.0}) QTest::newRow(qPrintable(QString::number(s))) << s;
}

namespace {

// Every shown, named control of `window` whose text is cut, as "name: text".
QStringList clipped(QWidget& window, const QSet<QString>& tipped) {
    QStringList out;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        const QString name = w->objectName();
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")) || !w->isVisible() || ui::textFits(*w)) continue;
        // A label a device fills may be too short for its text, if its tooltip shows it whole.
        if (tipped.contains(name) && w->toolTip() == ui::shownText(*w)) continue;
        out << name + QLatin1String(": ") + ui::shownText(*w);
    }
    return out;
}

}  // namespace

void TestLegibility::nothingClipped() {
    QFETCH(double, scale);
    fake::SessionRig r(scale);
    r.form->ShowEncoderPanels();
    // The longest texts each label is given.
    struct Fill {
        const char* label;
        const char* text;
        bool fitsAtEveryScale;
    };
    const Fill fills[] = {
        {"Label14", "KT40 Absolute Rotary Encoder", false},
        {"Label18", "255.255", true},
        {"Label21", "00:0A:3B:1F:02:C4", true},
        {"Label8", "-2147483648", false},
        {"Label9", "-123456", true},
    };
    QSet<QString> tipped;
    for (const Fill& f : fills) {
        r.ui<QLabel>(f.label)->setText(QString::fromLatin1(f.text));
        if (!f.fitsAtEveryScale) tipped << QString::fromLatin1(f.label);
    }
    r.form->setStatusText(QStringLiteral("Unable to connect to: 192.168.100.200"));
    for (const char* name : {"RIPEdit1", "RIPEdit2", "RIPEdit3", "RIPEdit4"})
        r.ui<TRIPEdit>(name)->SetIPAddress(0xFFFFFFFEu);
    r.form->grab();  // painted once, as on screen
    QCOMPARE(clipped(*r.form, tipped), QStringList());
    for (const Fill& f : fills)
        QVERIFY2(!f.fitsAtEveryScale || r.ui<QLabel>(f.label)->toolTip().isEmpty(), f.label);

    // The scan window, its status and buttons at the size the Scan command gives it.
    ui::Windows windows = ui::createWindows(r.platform);
    TScanForm& scan = *windows.scan;
    scan.setOuterSize(ui::layout::windowExtent(scale == 1.0 ? 380 : 475, scale),
                      ui::layout::windowExtent(scale == 1.0 ? 250 : 312, scale));
    scan.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scan));
    fake::control<QPushButton>(scan, "Button1")->click();  // "Searching..."
    QCOMPARE(clipped(scan, {}), QStringList());
    for (QWidget* w : scan.findChildren<QWidget*>())
        if (!w->objectName().isEmpty() && w->isVisible())
            QVERIFY2(scan.rect().contains(w->geometry()), qPrintable(w->objectName()));
    scan.hide();

    // A name that fits needs no tooltip, whatever the one before needed.
    r.ui<QLabel>("Label14")->setText(QStringLiteral("KT40"));
    r.form->grab();
    QCOMPARE(r.ui<QLabel>("Label14")->toolTip(), QString());
}

void TestLegibility::clippedDeviceTextIsNoMarkup() {
    fake::SessionRig r;
    const QString name = QStringLiteral("<b>KT40</b> Absolute Rotary Encoder &amp;");
    r.ui<QLabel>("Label14")->setText(name);
    r.form->grab();
    QCOMPARE(r.ui<QLabel>("Label14")->toolTip(), name);
    QCOMPARE(ui::plainTip(name), QStringLiteral("<p style='white-space:pre'>&lt;b&gt;KT40&lt;/b&gt; Absolute Rotary Encoder &amp;amp;</p>"));
}

void TestLegibility::windowFitsTheScreenAndScrolls() {
    struct Case {
        double scale;
        bool panels;
        bool scrolls;  // on the tests' 1920 x 1200 screen
    };
    for (const Case& c : {Case{1.0, true, false}, Case{1.25, true, false}, Case{1.5, false, false},
                          Case{1.5, true, true}, Case{2.0, true, true}}) {
        const QByteArray what = QByteArray::number(c.scale) + (c.panels ? " with panels" : "");
        fake::SessionRig r(c.scale);
        if (c.panels) r.form->ShowEncoderPanels();
        QCoreApplication::processEvents();
        const QRect screen = r.form->screen()->availableGeometry();
        QVERIFY2(screen.contains(r.form->frameGeometry()), what);
        auto* down = r.ui<QScrollBar>("ClientScrollDown");
        QVERIFY2(down->isVisible() == c.scrolls, what);
        QVERIFY2(!r.ui<QScrollBar>("ClientScrollAcross")->isVisible(), what);
        QWidget* panel = r.ui<QWidget>("Panel2");
        QWidget* client = r.form->centralWidget();
        const int bevel = r.ui<QWidget>("Bevel1")->height();
        if (!c.scrolls) {
            QCOMPARE(panel->geometry(), QRect(0, bevel, client->width(), client->height() - bevel));
            continue;
        }
        // The panel keeps the height the layout needs; scrolled to its end,
        // the lowest control comes into sight, and Tab to the top one brings
        // the top back.
        QVERIFY2(panel->height() > client->height(), what);
        QWidget* lowest = r.ui<QWidget>("GroupBox5");
        auto inSight = [&](QWidget* w) {
            return QRect(QPoint(0, bevel), client->size() - QSize(down->width(), bevel))
                .contains(QRect(w->mapTo(client, QPoint(0, 0)), w->size()));
        };
        QVERIFY2(down->maximum() > 0, what);
        QVERIFY2(inSight(lowest) == (c.scale < 2.0), what);
        down->setValue(down->maximum());
        QVERIFY2(inSight(lowest), what);
        QCOMPARE(panel->mapTo(client, QPoint(0, panel->height())).y(), client->height());
        r.form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(r.form.get()));
        r.ui<QWidget>("UnitPerSpanTB")->setFocus(Qt::TabFocusReason);
        r.ui<TRIPEdit>("RIPEdit4")->setFocus(Qt::TabFocusReason);
        QVERIFY2(inSight(r.ui<TRIPEdit>("RIPEdit4")), what);
    }
}

QTEST_MAIN(TestLegibility)
#include "test_legibility.moc"
