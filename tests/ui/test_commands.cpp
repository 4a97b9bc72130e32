// Commands a technician reaches for first: Enter in the address field,
// Help when no help file can be opened, and Help → About.
#include <QAction>
#include <QApplication>
#include <QTimer>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "desktop/qt_dialogs.hpp"
#include "support/session_rig.hpp"

namespace {

// The shell that finds no help file.
class NoHelpDialogs : public platform::RecordingDialogs {
public:
    // Passes the call to shellOpen, whose record the help test reads in shellOpens, and then
    // reports the file as not taken, the answer that makes the form fall back to a message.
    bool shellOpenTaken(const QString& file) override {
        shellOpen(file);
        return false;
    }
};

class NoHelpPlatform : public fake::FakePlatform {
public:
    platform::Dialogs& dialogs() override { return noHelp; }
    NoHelpDialogs noHelp;
};

}  // namespace

class TestCommands : public QObject {
    Q_OBJECT
private slots:
    void enterInTheAddressFieldConnects();
    void enterWhileConnectedKeepsTheConnection();
    void enterChecksTheAddressAsConnectDoes();
    void helpSaysWhereItLookedWhenTheFileCannotBeOpened();
    void qtShellDoesNotTakeAMissingFile();
    void aboutShowsVersionLicenceAndSources();
    void boxesAreWideEnoughForTheirCaption();
};

void TestCommands::enterInTheAddressFieldConnects() {
    // Qt has separate codes for the main Return key and the keypad's Enter. With four octets this
    // makes eight runs, each on a fresh rig so that opens counts from zero.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        for (int octet = 0; octet < 4; ++octet) {
            fake::SessionRig r;
            QTest::keyClick(r.ui<TRIPEdit>("RIPEdit4")->octet(octet), key);
            QCOMPARE(r.socket().opens, 1);
            QCOMPARE(r.socket().host, std::string("192.168.0.50"));
            // The caption has to change as soon as the connection is opened; this test never calls
            // ready().
            QCOMPARE(r.ui<QPushButton>("SpeedButton12")->text(), QStringLiteral("Disconnect"));
            QVERIFY(r.boxes().empty());
        }
    }
    // The other address fields are no place to connect from.
    fake::SessionRig r;
    // One rig serves all three fields because the expected total is zero: a single stray open from
    // any of them fails the check.
    for (const char* name : {"RIPEdit1", "RIPEdit2", "RIPEdit3"})
        QTest::keyClick(r.ui<TRIPEdit>(name)->octet(3), Qt::Key_Return);
    QCOMPARE(r.socket().opens, 0);
}

void TestCommands::enterWhileConnectedKeepsTheConnection() {
    fake::SessionRig r;
    r.ready();
    QTest::keyClick(r.ui<TRIPEdit>("RIPEdit4")->octet(3), Qt::Key_Return);
    QVERIFY(r.socket().connected());
    // A disconnect followed by a quick reconnect would still pass connected(), so the count of
    // disconnects is checked as well.
    QCOMPARE(r.socket().disconnects, 0);
    QCOMPARE(r.ui<QPushButton>("SpeedButton12")->text(), QStringLiteral("Disconnect"));
}

void TestCommands::enterChecksTheAddressAsConnectDoes() {
    fake::SessionRig r;
    auto* field = r.ui<TRIPEdit>("RIPEdit4");
    field->SetIPAddress(0x7F000001);  // 127.0.0.1
    QTest::keyClick(field->octet(0), Qt::Key_Return);
    QCOMPARE(r.socket().opens, 0);
    const auto byEnter = r.boxes();
    r.ui<QPushButton>("SpeedButton12")->click();
    const auto byButton = r.boxes();
    // QCOMPARE leaves the test when it fails, so byEnter[0] is read only once exactly one box is
    // known to be there.
    QCOMPARE(byEnter.size(), size_t(1));
    QCOMPARE(byEnter[0].text, byButton.at(0).text);
}

void TestCommands::helpSaysWhereItLookedWhenTheFileCannotBeOpened() {
    // Declared before the form so that it is destroyed after it; the form is built on this
    // platform.
    NoHelpPlatform platform;
    TChatForm form(platform);
    form.show();
    fake::control<QAction>(form, "Odrimhelp1")->trigger();
    QCOMPARE(platform.noHelp.shellOpens, QStringList{QStringLiteral("help.chm")});
    const auto boxes = platform.noHelp.take();
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].kind, QStringLiteral("plain"));
    // The shell was given the bare name help.chm, so the box has to spell out the full path under
    // the current directory, with the platform's own separators.
    QVERIFY2(boxes[0].text.contains(QDir::toNativeSeparators(QDir::current().absoluteFilePath("help.chm"))),
             qPrintable(boxes[0].text));
}

void TestCommands::qtShellDoesNotTakeAMissingFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString before = QDir::currentPath();
    // An empty temporary directory becomes the current one, so the relative name help.chm cannot
    // resolve to a real file.
    QVERIFY(QDir::setCurrent(dir.path()));
    platform::QtDialogs dialogs;
    const bool taken = dialogs.shellOpenTaken(QStringLiteral("help.chm"));
    // Restored before the result is checked: a failing QVERIFY returns at once and would leave
    // later tests in a directory that QTemporaryDir removes.
    QDir::setCurrent(before);
    QVERIFY(!taken);
}

void TestCommands::aboutShowsVersionLicenceAndSources() {
    fake::SessionRig r;
    r.ui<QAction>("AboutItem")->trigger();
    const auto boxes = r.boxes();
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].kind, QStringLiteral("plain"));
    QCOMPARE(boxes[0].caption, QStringLiteral("ODRIM Ethernet Configurator"));
    for (const char* words : {"ODRIM Ethernet Configurator", "Version 1.10", "GPL-3.0-or-later", "Sources: "})
        QVERIFY2(boxes[0].text.contains(QLatin1String(words)), words);
}

void TestCommands::boxesAreWideEnoughForTheirCaption() {
    // A box with a one-word text, looked at while it is shown, then closed.
    platform::QtDialogs dialogs;
    int width = 0;
    // Has to be queued before message(), which holds this function until the box closes; the timer
    // fires in the box's own event loop, and width is read after message() returns.
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        QVERIFY(box);
        width = box->width();
        box->close();
    });
    dialogs.message(QStringLiteral("OK."));
    QFont bold = QApplication::font();
    bold.setBold(true);
    // The text OK. is far too short to give this width, so it must come from the caption, measured
    // here in bold plus 100 pixels.
    QVERIFY2(width > QFontMetrics(bold).horizontalAdvance(QStringLiteral("ODRIM Ethernet Configurator")) + 100,
             qPrintable(QString::number(width)));
}

QTEST_MAIN(TestCommands)
#include "test_commands.moc"
