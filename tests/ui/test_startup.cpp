// What start-up does ahead or late to reach the first paint sooner: the
// pictures decoded on their own thread, the scan window made by the first
// Scan. Neither may change what is shown. And the loop the GUI thread waits
// in, chosen before the application is made.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QtTest>
#include <cstdio>

#include "desktop/display_setup.hpp"

#include "support/fake_platform.hpp"
#include "support/session_rig.hpp"
#include "ui/chatform.hpp"
#include "ui/chatform_layout.hpp"
#include "ui/pictures.hpp"
#include "ui/scanform.hpp"
#include "ui/startup.hpp"

namespace {

const QString kIcon = QStringLiteral(":/images/window-icon.png");

QStringList layoutPictures() {
    QStringList paths;
    for (const ui::layout::Control& c : ui::layout::controls())
        if (c.kind == ui::layout::Kind::Picture) paths << QString::fromLatin1(c.text);
    return paths;
}

// What the window reads ahead: its pictures and its icon.
QStringList windowPictures() { return layoutPictures() << kIcon; }

// Pixel for pixel, in the form the window paints them.
bool samePixels(const QPixmap& a, const QPixmap& b) {
    return a.toImage().convertToFormat(QImage::Format_ARGB32) == b.toImage().convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void picturesReadAheadAreTheFiles_data();
    void picturesReadAheadAreTheFiles();
    void picturesNotReadAheadOrTakenTwice();
    void pictureReaderLeftUnused();
    void scanWindowMadeByTheFirstScan();
    void loopChosenForTheApplicationAlone_data();
    void loopChosenForTheApplicationAlone();
};

void TestStartup::picturesReadAheadAreTheFiles_data() {
    QTest::addColumn<QString>("path");
    for (const QString& path : windowPictures()) QTest::newRow(qPrintable(path)) << path;
}

void TestStartup::picturesReadAheadAreTheFiles() {
    QFETCH(QString, path);
    ui::PictureReader reader(windowPictures());
    const QPixmap ahead = reader.pixmap(path);
    const QPixmap direct(path);
    QVERIFY(!direct.isNull());
    QCOMPARE(ahead.size(), direct.size());
    QCOMPARE(ahead.hasAlphaChannel(), direct.hasAlphaChannel());
    QVERIFY(samePixels(ahead, direct));
}

void TestStartup::picturesNotReadAheadOrTakenTwice() {
    const QString missing = QStringLiteral(":/images/no-such-picture.png");
    const QString notAsked = layoutPictures().constFirst();
    ui::PictureReader reader({missing, kIcon});
    QVERIFY(reader.pixmap(missing).isNull());
    QVERIFY(reader.pixmap(missing).isNull());
    // Each taken once from the thread; asked again, it is read again.
    const QPixmap first = reader.pixmap(kIcon);
    const QPixmap second = reader.pixmap(kIcon);
    QVERIFY(!first.isNull());
    QVERIFY(samePixels(first, second));
    QVERIFY(samePixels(reader.pixmap(notAsked), QPixmap(notAsked)));
}

void TestStartup::pictureReaderLeftUnused() {
    // Ended before anything was taken: the thread is waited for, nothing leaks or hangs.
    for (int i = 0; i < 20; ++i) ui::PictureReader reader(windowPictures());
}

void TestStartup::scanWindowMadeByTheFirstScan() {
    fake::FakePlatform platform;
    platform.adapterQuery.adapters = {{"eth0", {{"192.168.0.10", "255.255.255.0"}}}};
    ui::Windows windows;
    ui::createMainWindow(windows, platform);
    QVERIFY(windows.chat);
    QVERIFY(!windows.scan);
    QVERIFY(!windows.chat->findChild<TScanForm*>());
    QVERIFY(!platform.udp);

    QList<QWidget*> shown;
    platform.recorder.onModal = [&shown](QWidget& w) {
        shown << &w;
        fake::control<QPushButton>(w, "Button2")->click();  // Exit
    };
    auto* scan = fake::control<QPushButton>(*windows.chat, "Button7");
    scan->click();
    QVERIFY(windows.scan);
    QCOMPARE(shown, QList<QWidget*>{windows.scan.get()});
    QCOMPARE(windows.scan->parentWidget(), windows.chat.get());
    QCOMPARE(windows.scan->objectName(), QStringLiteral("ScanForm"));
    QVERIFY(!windows.scan->isVisible());
    // Its pass went out on the adapter's broadcast.
    QVERIFY(platform.udp);
    QVERIFY(!platform.udp->sent.empty());
    QCOMPARE(QString::fromStdString(platform.udp->sent.front().host), QStringLiteral("192.168.0.255"));

    // The second Scan shows the same window again.
    TScanForm* first = windows.scan.get();
    scan->click();
    QCOMPARE(windows.scan.get(), first);
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown.back(), first);
    QCOMPARE(windows.chat->findChildren<TScanForm*>().size(), 1);
    platform.recorder.onModal = nullptr;
}

namespace {
// Set in a child of this test: it starts the application as the program's
// main() does and prints what it got, then ends.
const char* const kProbe = "ODRIM_TEST_LOOP_PROBE";

int probeLoop(int argc, char** argv) {
    qunsetenv(kProbe);
    platform::prepareDisplay();
    QApplication app(argc, argv);
    platform::settleDisplay();
    const QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance();
    std::printf("QT_NO_GLIB=%s glib=%d native-dialogs=%d\n",
                qEnvironmentVariableIsSet("QT_NO_GLIB") ? qgetenv("QT_NO_GLIB").constData() : "(unset)",
                loop && loop->inherits("QEventDispatcherGlib") ? 1 : 0,
                QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs) ? 0 : 1);
    return 0;
}
}  // namespace

void TestStartup::loopChosenForTheApplicationAlone_data() {
    QTest::addColumn<QByteArray>("userSetting");  // "-" for none
    QTest::addColumn<QString>("got");
    // Qt's own loop, the environment as it was for what the window starts,
    // and Qt's own dialogs (a GTK one would freeze without GLib's loop).
    QTest::newRow("none") << QByteArray("-") << "QT_NO_GLIB=(unset) glib=0 native-dialogs=0";
    // A user's own choice stays, and with GLib's loop native dialogs run.
    QTest::newRow("user keeps GLib") << QByteArray("") << "QT_NO_GLIB= glib=1 native-dialogs=1";
    QTest::newRow("user's own") << QByteArray("1") << "QT_NO_GLIB=1 glib=0 native-dialogs=0";
}

void TestStartup::loopChosenForTheApplicationAlone() {
    QFETCH(QByteArray, userSetting);
    QFETCH(QString, got);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kProbe), QStringLiteral("1"));
    if (userSetting == "-")
        env.remove(QStringLiteral("QT_NO_GLIB"));
    else
        env.insert(QStringLiteral("QT_NO_GLIB"), QString::fromLatin1(userSetting));
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(QString::fromLatin1(child.readAllStandardOutput()).trimmed(), got);
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kProbe)) return probeLoop(argc, argv);
    QApplication app(argc, argv);
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_startup.moc"
