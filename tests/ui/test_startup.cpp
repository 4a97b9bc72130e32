// What start-up does ahead or late to reach the first paint sooner: the
// pictures decoded on their own thread, the scan window made by the first
// Scan. Neither may change what is shown.
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QtTest>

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

QTEST_MAIN(TestStartup)
#include "test_startup.moc"
