// The scan: passes to every subnet, the retry timer on the virtual clock,
// the reply rows, closing the window, the pick of a device, the window's
// layout and size; and the real UDP socket over loopback.
#include <sys/socket.h>

#include <QAction>
#include <QGroupBox>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QScreen>
#include <QApplication>
#include <QScrollBar>
#include <QTreeWidget>
#include <QUdpSocket>
#include <QFile>
#include <QDeadlineTimer>
#include <QThread>
#include <chrono>
#include <cstring>
#include <QtTest>
#include <numeric>
#include <thread>
#include <memory>
#include <stdexcept>

#include "platform/qt_factories.hpp"
#include "platform/qt_udp_server.hpp"
#include "desktop/ripedit.hpp"
#include "support/fake_platform.hpp"
#include "support/session_rig.hpp"
#include "ui/chatform.hpp"
#include "ui/scanform.hpp"
#include "ui/startup.hpp"
#include "ui/text_fit.hpp"

namespace {

using Status = platform::AdapterQuery::Status;

// A ListIdentity reply with one CIP Identity item.
enip::Bytes identityReply(const std::string& name, std::uint8_t major = 1, std::uint8_t minor = 10,
                          std::uint8_t itemType = 0x0C) {
    enip::Bytes d(enip::kOffName + name.size() + 1, 0);
    d[0] = 0x63;
    d[24] = 1;
    d[26] = itemType;
    d[enip::kOffRevMajor] = major;
    d[enip::kOffRevMinor] = minor;
    const std::uint8_t serial[] = {0x12, 0x34, 0x56, 0x78};
    std::copy(std::begin(serial), std::end(serial), d.begin() + enip::kOffSerial);
    d[enip::kOffNameLength] = static_cast<std::uint8_t>(name.size());
    std::copy(name.begin(), name.end(), d.begin() + enip::kOffName);
    return d;
}

platform::AdapterQuery twoSubnets() {
    platform::AdapterQuery q;
    q.adapters = {
        {"eth0", {{"192.168.0.10", "255.255.255.0"}, {"10.1.2.3", "255.0.0.0"}}},
        {"wlan0", {{"0.0.0.0", "0.0.0.0"}, {"172.16.5.9", "255.255.240.0"}}},
        {"eth1", {{"172.16.5.9", "255.255.240.0"}}},
    };
    return q;
}
const QStringList kTwoSubnetTargets = {"192.168.0.255", "10.255.255.255", "172.16.15.255"};

// Both windows as start-up creates them, on the fake platform.
struct Scan {
    fake::FakePlatform platform;
    ui::Windows windows;

    explicit Scan(double scale = 1.0) : windows((prepare(scale), ui::createWindows(platform))) {}
    void prepare(double scale) {
        platform.scale = scale;
        platform.adapterQuery = twoSubnets();
    }
    TChatForm& chat() { return *windows.chat; }
    TScanForm& scan() { return *windows.scan; }
    fake::FakeUdpServer& udp() { return *platform.udp; }
    QTreeWidget& list() { return *fake::control<QTreeWidget>(scan(), "ListView"); }

    // The Scan command; `inside` acts in the shown window, which is then
    // closed by Exit unless `inside` closed it.
    void scanCommand(const std::function<void()>& inside = {}) {
        platform.recorder.onModal = [this, inside](QWidget&) {
            if (inside) inside();
            if (scan().isVisible()) fake::control<QPushButton>(scan(), "Button2")->click();
        };
        fake::control<QPushButton>(chat(), "Button7")->click();
        platform.recorder.onModal = nullptr;
    }

    QStringList sentHosts() const {
        QStringList hosts;
        for (const auto& d : platform.udp->sent) hosts << QString::fromStdString(d.host);
        return hosts;
    }
    int passes() const { return static_cast<int>(platform.udp->sent.size()) / static_cast<int>(kTwoSubnetTargets.size()); }

    QStringList row(int i) {
        QTreeWidgetItem* item = list().topLevelItem(i);
        if (!item) return {};
        return {item->text(0), item->text(1), item->text(2), item->text(3)};
    }

    // The main window connected to another device, identification shown.
    void connectElsewhere() {
        fake::control<TRIPEdit>(chat(), "RIPEdit4")->SetIPAddress(0x0A000009);  // 10.0.0.9
        fake::control<QAction>(chat(), "FileConnectItem")->trigger();
        platform.socket->accept();
        fake::control<QLabel>(chat(), "Label14")->setText(QStringLiteral("Other"));
        fake::control<QLabel>(chat(), "Label18")->setText(QStringLiteral("3.1"));
        fake::control<QLabel>(chat(), "Label21")->setText(QStringLiteral("00:11:22:33:44:55"));
        fake::control<QMenu>(chat(), "Modulsetup1")->menuAction()->setEnabled(true);
        chat().setStatusText(QStringLiteral("Connected to: 10.0.0.9"));
    }
};

QRect rowRect(QTreeWidget& list, int row) { return list.visualItemRect(list.topLevelItem(row)); }

}  // namespace

class TestScanForm : public QObject {
    Q_OBJECT
private slots:
    void layout_data();
    void layout();
    void windowSizeByLayoutTest();
    void passSendsToEveryBroadcastTarget();
    void replyRowsFirstReplyPerAddressWins();
    void rejectedDatagramsNeitherListNorEndTheSearch();
    void retriesUntilAnsweredAlsoWhenHidden();
    void datagramsAfterTheAnsweredTickAreDropped();
    void refusedSendIsShownAndRetried();
    void adapterQueryFailures_data();
    void adapterQueryFailures();
    void pickDisconnectsAndConnects_data();
    void pickDisconnectsAndConnects();
    void noPickLeavesConnection();
    void qtUdpServerOverLoopback();
    void qtUdpServerKeepsABurstWhileTheWindowIsBusy_data();
    void qtUdpServerKeepsABurstWhileTheWindowIsBusy();
    void qtUdpServerQueueIsBoundedInBytes_data();
    void qtUdpServerQueueIsBoundedInBytes();
    void qtUdpServerGathersAnswersThatComeTogether();
    void qtUdpServerHandsOverWhenTheAnswersPause();
    void gatheredAnswersGoInTogether();
    void rowsAfterAPaintWaitForTheNextBatch();
    void clearingTheListDropsWaitingRows();
    void listBatchesFollowTheAnswers();
    void listOnScreenIsItsRowsAsTheyCome_data();
    void listOnScreenIsItsRowsAsTheyCome();
    void rowsOutOfSightRepaintOnlyTheVerticalBar();
    void adapterListLeavesOutLoopback();
    void enterPressesOnlyTheFocusedButton();
    void headerClicksSortAndReturnToArrivalOrder();
    void statusSaysSearchingThenHowManyAnswered();
};

void TestScanForm::layout_data() {
    QTest::addColumn<double>("scale");
    QTest::newRow("normal fonts") << 1.0;
    QTest::newRow("large fonts") << 1.25;
}

void TestScanForm::layout() {
    QFETCH(double, scale);
    Scan s(scale);
    auto px = [scale](int v) { return static_cast<int>(std::lround(v * scale)); };
    auto rect = [&](int l, int t, int w, int h) { return QRect(px(l), px(t), px(w), px(h)); };
    TScanForm& f = s.scan();
    QCOMPARE(f.objectName(), QStringLiteral("ScanForm"));
    QCOMPARE(f.windowTitle(), QStringLiteral("Scan ODRIM Ethernet Configurator"));
    QCOMPARE(f.size(), QSize(px(372), px(230)));
    QVERIFY(!f.isVisible());

    QTreeWidget* list = f.findChild<QTreeWidget*>(QStringLiteral("ListView"));
    QVERIFY(list);
    QCOMPARE(list->geometry(), rect(5, 0, 354, 150));
    QVERIFY(!list->rootIsDecorated());
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    const char* titles[] = {"IP Address", "Product Name", "Revision", "Serial Number"};
    const int widths[] = {80, 120, 60, 90};
    QCOMPARE(list->columnCount(), 4);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(list->headerItem()->text(i), QString::fromLatin1(titles[i]));
        QCOMPARE(list->columnWidth(i), px(widths[i]));
    }

    struct ButtonCase {
        const char* name;
        const char* text;
        QRect place;
    };
    const ButtonCase buttons[] = {{"Button1", "Scan", rect(128, 160, 75, 25)}, {"Button2", "Exit", rect(216, 160, 75, 25)}};
    for (const auto& b : buttons) {
        auto* w = f.findChild<QPushButton*>(QString::fromLatin1(b.name));
        QVERIFY2(w, b.name);
        QCOMPARE(w->text(), QString::fromLatin1(b.text));
        QCOMPARE(w->geometry(), b.place);
    }
    QVERIFY(!s.scan().retrying());
    QVERIFY(!s.udp().active());
}

void TestScanForm::windowSizeByLayoutTest() {
    struct Case {
        double scale;
        QSize outer;
    };
    for (const Case& c : {Case{1.0, {380, 250}}, Case{1.25, {475, 312}}}) {
        Scan s(c.scale);
        QCOMPARE(fake::control<QGroupBox>(s.chat(), "GroupBox7")->width() == 377, c.scale == 1.0);
        QSize shown;
        s.scanCommand([&] { shown = s.scan().frameGeometry().size(); });
        QCOMPARE(shown, c.outer);
        QCOMPARE(QSize(s.scan().outerWidth(), s.scan().outerHeight()), c.outer);
    }
}

void TestScanForm::passSendsToEveryBroadcastTarget() {
    Scan s;
    QStringList whileShown;
    s.scanCommand([&] {
        whileShown = s.sentHosts();
        QVERIFY(s.scan().retrying());
        QVERIFY(std::any_of(s.platform.createdTimers.begin(), s.platform.createdTimers.end(),
                            [](fake::FakeTimer* t) { return t->enabled() && t->interval() == 2500; }));
    });
    QCOMPARE(whileShown, kTwoSubnetTargets);
    QCOMPARE(s.udp().binds, 1);
    for (const auto& d : s.udp().sent) {
        QCOMPARE(d.port, std::uint16_t(44818));
        QCOMPARE(d.data, enip::buildListIdentity());
    }

    // The Scan button runs another pass on the same socket.
    s.udp().sent.clear();
    fake::control<QPushButton>(s.scan(), "Button1")->click();
    QCOMPARE(s.sentHosts(), kTwoSubnetTargets);
    QCOMPARE(s.udp().binds, 1);
}

void TestScanForm::replyRowsFirstReplyPerAddressWins() {
    Scan s;
    s.scanCommand([&] {
        s.udp().inject(identityReply("<b>KT40</b>", 1, 10), "192.168.0.50");
        s.udp().inject(identityReply("Second", 9, 9), "192.168.0.50");
        s.udp().inject(identityReply("", 2, 200), "10.0.0.7");
    });
    QCOMPARE(s.list().topLevelItemCount(), 2);
    // The name as it came, markup included: items are drawn as plain text.
    QCOMPARE(s.row(0), QStringList({"192.168.0.50", "<b>KT40</b>", "1.10", "12345678"}));
    QCOMPARE(s.row(1), QStringList({"10.0.0.7", "", "2.200", "12345678"}));
    QVERIFY(s.scan().replySeen());

    // The next Scan command starts from an empty list.
    s.scanCommand([&] { QCOMPARE(s.list().topLevelItemCount(), 0); });
}

void TestScanForm::rejectedDatagramsNeitherListNorEndTheSearch() {
    Scan s;
    s.scanCommand([&] {
        s.udp().inject(identityReply("KT40", 1, 10, 0x0D), "192.168.0.50");
        auto cut = identityReply("KT40");
        cut.resize(enip::kOffName + 2);  // the name did not all arrive
        s.udp().inject(cut, "192.168.0.51");
    });
    QCOMPARE(s.list().topLevelItemCount(), 0);
    QVERIFY(!s.scan().replySeen());
    s.platform.clock.advance(2500);
    QCOMPARE(s.passes(), 2);
    QVERIFY(s.scan().retrying());
}

void TestScanForm::retriesUntilAnsweredAlsoWhenHidden() {
    Scan s;
    s.scanCommand();
    QVERIFY(!s.scan().isVisible());
    QCOMPARE(s.passes(), 1);

    // A pass started while the timer runs keeps its schedule.
    s.platform.clock.advance(1500);
    fake::control<QPushButton>(s.scan(), "Button1")->click();
    QCOMPARE(s.passes(), 2);
    s.platform.clock.advance(999);
    QCOMPARE(s.passes(), 2);
    s.platform.clock.advance(1);
    QCOMPARE(s.passes(), 3);
    s.platform.clock.advance(2 * 2500);
    QCOMPARE(s.passes(), 5);

    // An answer to the hidden window is listed; the next tick ends the search.
    s.udp().inject(identityReply("KT40"), "192.168.0.50");
    QCOMPARE(s.list().topLevelItemCount(), 1);
    s.platform.clock.advance(2500);
    QVERIFY(!s.scan().retrying());
    s.platform.clock.advance(10 * 2500);
    QCOMPARE(s.passes(), 5);
    QCOMPARE(s.list().topLevelItemCount(), 1);
}

void TestScanForm::datagramsAfterTheAnsweredTickAreDropped() {
    Scan s;
    s.scanCommand([&] { s.udp().inject(identityReply("KT40"), "192.168.0.50"); });
    // Answered, still enabled: a late reply from another device is listed.
    s.platform.clock.advance(2000);
    s.udp().inject(identityReply("Late"), "192.168.0.60");
    QCOMPARE(s.list().topLevelItemCount(), 2);
    s.platform.clock.advance(500);
    QVERIFY(!s.scan().retrying());
    s.udp().inject(identityReply("Too late"), "192.168.0.70");
    QCOMPARE(s.list().topLevelItemCount(), 2);
    QCOMPARE(s.passes(), 1);
}

void TestScanForm::refusedSendIsShownAndRetried() {
    Scan s;
    s.udp().failSends = true;
    s.scanCommand();
    auto boxes = s.platform.recorder.take();
    QCOMPARE(boxes.size(), std::size_t(1));
    QCOMPARE(boxes[0].kind, QStringLiteral("error"));
    QCOMPARE(boxes[0].text, QStringLiteral("Socket Error # 10065 No route to host."));
    QVERIFY(s.scan().retrying());

    s.platform.clock.advance(2500);
    QCOMPARE(s.platform.recorder.take().size(), std::size_t(1));
    s.udp().failSends = false;
    s.platform.clock.advance(2500);
    QCOMPARE(s.sentHosts(), kTwoSubnetTargets);
    QVERIFY(s.platform.recorder.boxes.empty());
}

void TestScanForm::adapterQueryFailures_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<int>("passTargetsAfter");  // what the hidden window's next pass sends
    QTest::newRow("no adapters") << int(Status::NoAdapters) << "E104: GetAdaptersInfo()." << 3;
    QTest::newRow("allocation") << int(Status::AllocationFailed) << "E105: GlobalAlloc()." << 0;
    QTest::newRow("query") << int(Status::QueryFailed) << "E106: GetAdaptersInfo()." << 0;
}

void TestScanForm::adapterQueryFailures() {
    QFETCH(int, status);
    QFETCH(QString, warning);
    QFETCH(int, passTargetsAfter);
    Scan s;
    s.scanCommand();  // searching, hidden
    s.udp().sent.clear();

    s.platform.adapterQuery = {};
    s.platform.adapterQuery.status = static_cast<Status>(status);
    bool shown = false;
    s.platform.recorder.onModal = [&](QWidget&) { shown = true; };
    fake::control<QPushButton>(s.chat(), "Button7")->click();
    QVERIFY(!shown);
    auto boxes = s.platform.recorder.take();
    QCOMPARE(boxes.size(), std::size_t(1));
    QCOMPARE(boxes[0].kind, QStringLiteral("warning"));
    QCOMPARE(boxes[0].caption, QStringLiteral("Warning"));
    QCOMPARE(boxes[0].text, warning);
    QVERIFY(s.udp().sent.empty());
    QCOMPARE(s.scan().adapterListStored(), static_cast<Status>(status) != Status::AllocationFailed);

    s.platform.clock.advance(2500);
    QCOMPARE(static_cast<int>(s.udp().sent.size()), passTargetsAfter);
    QVERIFY(s.scan().retrying());
}

void TestScanForm::pickDisconnectsAndConnects_data() {
    QTest::addColumn<QString>("closer");
    QTest::newRow("Exit") << "exit";
    QTest::newRow("Esc") << "esc";
    QTest::newRow("close box") << "close";
    QTest::newRow("double-click") << "dblclick";
}

void TestScanForm::pickDisconnectsAndConnects() {
    QFETCH(QString, closer);
    Scan s;
    s.connectElsewhere();
    fake::FakeClientSocket& socket = *s.platform.socket;
    s.scanCommand([&] {
        s.udp().inject(identityReply("First"), "192.168.0.50");
        s.udp().inject(identityReply("KT40"), "192.168.0.77");
        QTreeWidget& list = s.list();
        if (closer == "dblclick") {
            QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, rowRect(list, 1).center());
            QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, rowRect(list, 1).center());
            QVERIFY(!s.scan().isVisible());
            return;
        }
        list.topLevelItem(1)->setSelected(true);
        if (closer == "exit") QTest::mouseClick(fake::control<QPushButton>(s.scan(), "Button2"), Qt::LeftButton);
        if (closer == "esc") QTest::keyClick(&s.scan(), Qt::Key_Escape);
        if (closer == "close") s.scan().close();
        QVERIFY(!s.scan().isVisible());
    });
    QCOMPARE(socket.disconnects, 1);
    QCOMPARE(socket.opens, 2);
    QCOMPARE(socket.host, std::string("192.168.0.77"));
    QCOMPARE(fake::control<TRIPEdit>(s.chat(), "RIPEdit4")->ReadIPString(), QStringLiteral("192.168.0.77"));
    QCOMPARE(fake::control<QPushButton>(s.chat(), "SpeedButton12")->text(), QStringLiteral("Disconnect"));
    QCOMPARE(s.chat().statusText(), QStringLiteral("Idle..."));
    QCOMPARE(fake::control<QLabel>(s.chat(), "Label14")->text(), QString());
    QCOMPARE(fake::control<QLabel>(s.chat(), "Label18")->text(), QString());
    QCOMPARE(fake::control<QLabel>(s.chat(), "Label21")->text(), QString());
    QVERIFY(!fake::control<QMenu>(s.chat(), "Modulsetup1")->menuAction()->isEnabled());
    QVERIFY(s.platform.recorder.boxes.empty());
}

void TestScanForm::noPickLeavesConnection() {
    Scan s;
    s.connectElsewhere();
    fake::FakeClientSocket& socket = *s.platform.socket;
    s.scanCommand([&] {
        s.udp().inject(identityReply("KT40"), "192.168.0.50");
        QTreeWidget& list = s.list();
        // A double-click below the rows selects nothing and closes nothing.
        const QPoint below(rowRect(list, 0).center().x(), rowRect(list, 0).bottom() + 40);
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, below);
        QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, below);
        QVERIFY(s.scan().isVisible());
        QVERIFY(list.selectedItems().isEmpty());
    });
    QCOMPARE(socket.state, fake::FakeClientSocket::State::Connected);
    QCOMPARE(socket.disconnects, 0);
    QCOMPARE(socket.opens, 1);
    QCOMPARE(fake::control<TRIPEdit>(s.chat(), "RIPEdit4")->ReadIPString(), QStringLiteral("10.0.0.9"));
    QCOMPARE(fake::control<QPushButton>(s.chat(), "SpeedButton12")->text(), QStringLiteral("Disconnect"));
    QCOMPARE(fake::control<QLabel>(s.chat(), "Label14")->text(), QStringLiteral("Other"));
    QVERIFY(fake::control<QMenu>(s.chat(), "Modulsetup1")->menuAction()->isEnabled());
}

namespace {

std::uint32_t sequenceOf(const std::uint8_t* data, std::size_t size) {
    return size < 4 ? 0xFFFFFFFFu : data[0] | (data[1] << 8) | (data[2] << 16) | (std::uint32_t(data[3]) << 24);
}

// Sends `count` numbered datagrams from `device` to the server; the UI thread
// is not let back to its loop meanwhile. Bursts stay within half the receive
// buffer the system granted (a datagram is charged well under 2 KiB of it
// here), and each waits until the reader has taken the one before, so the
// kernel drops none however the machine schedules the reader.
void sendWhileBusy(platform::QtUdpServer& server, QUdpSocket& device, enip::Bytes datagram, std::uint32_t count) {
    const std::size_t charge = std::max<std::size_t>(2048, 2 * datagram.size());
    const std::uint32_t burst = std::max<std::uint32_t>(1, std::uint32_t(static_cast<std::size_t>(server.receiveBufferSize()) / 2 / charge));
    for (std::uint32_t i = 0; i < count;) {
        for (const std::uint32_t end = std::min(count, i + burst); i < end; ++i) {
            std::memcpy(datagram.data(), &i, 4);
            while (device.writeDatagram(reinterpret_cast<const char*>(datagram.data()), qint64(datagram.size()),
                                        QHostAddress::LocalHost, server.localPort()) < 0)
                QThread::usleep(50);  // the sender's own buffer is full
        }
        QDeadlineTimer deadline(60000);
        while (server.queuedDatagrams() + server.droppedDatagrams() < i && !deadline.hasExpired())
            QThread::usleep(200);
        QCOMPARE(server.queuedDatagrams() + server.droppedDatagrams(), std::size_t(i));
    }
}

}  // namespace

void gatheringOrNot() {
    QTest::addColumn<bool>("gathering");
    QTest::newRow("each as it comes") << false;
    QTest::newRow("gathering") << true;
}

// Far more than the kernel's receive buffer holds, sent while the UI thread
// is busy: the reader takes every datagram, and they are handed over in order.
void TestScanForm::qtUdpServerKeepsABurstWhileTheWindowIsBusy_data() { gatheringOrNot(); }

void TestScanForm::qtUdpServerKeepsABurstWhileTheWindowIsBusy() {
    QFETCH(bool, gathering);
    platform::QtUdpServer server;
    server.setGathering(gathering);
    server.setActive(true);
    std::vector<std::uint32_t> got;
    server.onRead = [&](const std::uint8_t* data, std::size_t size, const std::string& peer) {
        QCOMPARE(peer, std::string("127.0.0.1"));
        got.push_back(sequenceOf(data, size));
    };
    QUdpSocket device;
    QVERIFY(device.bind(QHostAddress::LocalHost, 0));
    const enip::Bytes datagram = identityReply("KT40 Absolute Rotary Encoder");
    constexpr std::uint32_t kCount = 20000;  // about 16 MB of kernel buffer, 3 MB queued
    QVERIFY(kCount * (datagram.size() + platform::QtUdpServer::kQueuedOverhead) <=
            platform::QtUdpServer::kMaxQueuedBytes);
    sendWhileBusy(server, device, datagram, kCount);
    QVERIFY(got.empty());  // the UI thread has not been back to its loop
    QCOMPARE(server.droppedDatagrams(), std::size_t(0));
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), std::size_t(kCount), 20000);
    for (std::uint32_t i = 0; i < kCount; ++i) QCOMPARE(got[i], i);
    QCOMPARE(server.queuedDatagrams(), std::size_t(0));
}

// Past its bytes the queue drops what arrives and keeps what it holds; once
// the UI thread has taken them, datagrams are queued again.
void TestScanForm::qtUdpServerQueueIsBoundedInBytes_data() { gatheringOrNot(); }

void TestScanForm::qtUdpServerQueueIsBoundedInBytes() {
    QFETCH(bool, gathering);
    using platform::QtUdpServer;
    QtUdpServer server;
    server.setGathering(gathering);
    server.setActive(true);
    std::vector<std::uint32_t> got;
    std::vector<std::size_t> sizes;
    server.onRead = [&](const std::uint8_t* data, std::size_t size, const std::string&) {
        got.push_back(sequenceOf(data, size));
        sizes.push_back(size);
    };
    QUdpSocket device;
    QVERIFY(device.bind(QHostAddress::LocalHost, 0));
    const enip::Bytes largest(QtUdpServer::kDatagramSize, 0x63);
    const std::size_t fits = QtUdpServer::kMaxQueuedBytes / (largest.size() + QtUdpServer::kQueuedOverhead);
    const std::uint32_t count = std::uint32_t(fits + 40);
    sendWhileBusy(server, device, largest, count);
    QCOMPARE(server.queuedDatagrams(), fits);
    QCOMPARE(server.droppedDatagrams(), std::size_t(40));

    QTRY_COMPARE_WITH_TIMEOUT(got.size(), fits, 20000);
    for (std::uint32_t i = 0; i < fits; ++i) QCOMPARE(got[i], i);  // the first ones stay
    QCOMPARE(sizes.front(), largest.size());

    // Room again: the next one is taken and handed over.
    const enip::Bytes reply = identityReply("KT40");
    device.writeDatagram(reinterpret_cast<const char*>(reply.data()), qint64(reply.size()), QHostAddress::LocalHost,
                         server.localPort());
    QTRY_COMPARE(got.size(), fits + 1);
    QCOMPARE(sizes.back(), reply.size());
    QCOMPARE(server.droppedDatagrams(), std::size_t(40));
}

// Gathering, the UI thread is handed the first answer after a quiet spell
// alone and the ones that follow it together, in order, none lost, with no
// further datagram needed to let the last batch go; not gathering, each
// answer that finds the UI thread waiting goes on its own.
void TestScanForm::qtUdpServerGathersAnswersThatComeTogether() {
    for (const bool gathering : {true, false}) {
        platform::QtUdpServer server;
        server.setGathering(gathering);
        QCOMPARE(server.gathering(), gathering);
        server.setActive(true);
        std::vector<std::uint32_t> got;
        std::vector<std::size_t> batches;  // datagrams per hand-over
        std::size_t before = 0;
        server.onRead = [&](const std::uint8_t* data, std::size_t size, const std::string&) {
            got.push_back(sequenceOf(data, size));
        };
        server.onBatchEnd = [&] {
            batches.push_back(got.size() - before);
            before = got.size();
        };
        // Sent from another thread, a few ms apart, while this one runs its loop.
        constexpr std::uint32_t kCount = 30;
        const std::uint16_t port = server.localPort();
        std::thread device([port] {
            QUdpSocket socket;
            enip::Bytes datagram = identityReply("KT40");
            for (std::uint32_t i = 0; i < kCount; ++i) {
                std::memcpy(datagram.data(), &i, 4);
                socket.writeDatagram(reinterpret_cast<const char*>(datagram.data()), qint64(datagram.size()),
                                     QHostAddress::LocalHost, port);
                QThread::msleep(i == 0 ? 30 : 2);
            }
        });
        QTRY_COMPARE_WITH_TIMEOUT(got.size(), std::size_t(kCount), 20000);
        device.join();
        for (std::uint32_t i = 0; i < kCount; ++i) QCOMPARE(got[i], i);
        QCOMPARE(std::accumulate(batches.begin(), batches.end(), std::size_t(0)), std::size_t(kCount));
        const QString seen = QString::fromStdString(
            std::accumulate(batches.begin(), batches.end(), std::string(),
                            [](std::string a, std::size_t n) { return a + std::to_string(n) + ' '; }));
        if (gathering) {
            QCOMPARE(batches.front(), std::size_t(1));
            // 60 ms of answers: one batch, two if it straddles the 100 ms mark;
            // a few more on a machine that stalls the sender.
            QVERIFY2(batches.size() <= 6, qPrintable(seen));
        } else {
            QVERIFY2(batches.size() > 6, qPrintable(seen));
        }
    }
}

// The last answers of a pass are not held for a batch's full age: once none
// has come for kGatherQuietMs they are handed over (the last row of a scan
// is on the screen soon after the last answer).
void TestScanForm::qtUdpServerHandsOverWhenTheAnswersPause() {
    using Clock = std::chrono::steady_clock;
    platform::QtUdpServer server;
    server.setGathering(true);
    server.setActive(true);
    std::size_t got = 0;
    Clock::time_point lastHandOver;
    server.onRead = [&](const std::uint8_t*, std::size_t, const std::string&) { ++got; };
    server.onBatchEnd = [&] { lastHandOver = Clock::now(); };
    QUdpSocket device;
    const enip::Bytes datagram = identityReply("KT40");
    auto send = [&] {
        device.writeDatagram(reinterpret_cast<const char*>(datagram.data()), qint64(datagram.size()),
                             QHostAddress::LocalHost, server.localPort());
    };
    // The first goes at once and starts a batch; those close behind it wait.
    send();
    QTRY_COMPARE(got, std::size_t(1));
    for (int i = 0; i < 4; ++i) {
        QThread::msleep(2);
        send();
    }
    const auto lastSent = Clock::now();
    QTRY_COMPARE_WITH_TIMEOUT(got, std::size_t(5), 5000);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(lastHandOver - lastSent).count();
    QVERIFY2(waited >= platform::UdpServer::kGatherQuietMs - 2, qPrintable(QString::number(waited)));
    QVERIFY2(waited < platform::UdpServer::kGatherMs - 20, qPrintable(QString::number(waited)));
}

// A gathering server's batch goes into the list in one insertion, in
// arrival order, the first answer per address winning within the batch as
// across batches, and the status says so once; rows sorted by a column
// take their places.
void TestScanForm::gatheredAnswersGoInTogether() {
    Scan s;
    s.udp().gather = true;
    s.scanCommand([&] {
        QVERIFY(s.udp().gatheringAsked);
        QSignalSpy inserted(s.list().model(), &QAbstractItemModel::rowsInserted);
        const auto reply = [](const char* name) { return identityReply(name); };
        s.udp().injectBatch({{reply("B"), "192.168.0.51"},
                             {reply("A"), "192.168.0.60"},
                             {reply("Again"), "192.168.0.51"},
                             {enip::Bytes(10, 0x63), "192.168.0.70"},
                             {reply("C"), "192.168.0.9"}});
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(s.list().topLevelItemCount(), 3);
        QCOMPARE(s.row(0), (QStringList{"192.168.0.51", "B", "1.10", "12345678"}));
        QCOMPARE(s.row(1).first(), QStringLiteral("192.168.0.60"));
        QCOMPARE(s.row(2).first(), QStringLiteral("192.168.0.9"));
        QCOMPARE(s.scan().searchStatus(), QStringLiteral("3 devices answered."));
        QCOMPARE(s.list().topLevelItem(1)->toolTip(1), ui::plainTip(QStringLiteral("A")));

        s.list().header()->setSortIndicator(0, Qt::AscendingOrder);
        s.udp().injectBatch({{reply("D"), "192.168.0.100"}, {reply("E"), "192.168.0.10"}, {reply("B"), "192.168.0.51"}});
        QCOMPARE(inserted.count(), 2);
        QStringList order;
        for (int i = 0; i < s.list().topLevelItemCount(); ++i) order << s.row(i).first();
        QCOMPARE(order, (QStringList{"192.168.0.9", "192.168.0.10", "192.168.0.51", "192.168.0.60", "192.168.0.100"}));
        QCOMPARE(s.scan().searchStatus(), QStringLiteral("5 devices answered."));
    });
}


// Rows put in before the list is next painted go in at once; after a paint
// they wait, together and in arrival order, until the answers pause 20 ms.
void TestScanForm::rowsAfterAPaintWaitForTheNextBatch() {
    Scan s;
    auto captions = [&] {
        QStringList c;
        for (int i = 0; i < s.list().topLevelItemCount(); ++i) c << s.list().topLevelItem(i)->text(0);
        return c;
    };
    auto paint = [&] {
        QVERIFY(QTest::qWaitForWindowExposed(&s.scan()));
        s.list().viewport()->repaint();
    };
    s.scanCommand([&] {
        s.udp().inject(identityReply("A"), "192.168.0.1");
        s.udp().inject(identityReply("B"), "192.168.0.2");
        QCOMPARE(captions(), QStringList({"192.168.0.1", "192.168.0.2"}));
        paint();
        s.udp().inject(identityReply("C"), "192.168.0.3");
        s.udp().inject(identityReply("C again"), "192.168.0.3");
        s.udp().inject(identityReply("A again"), "192.168.0.1");
        s.udp().inject(identityReply("D"), "192.168.0.4");
        QCOMPARE(s.list().topLevelItemCount(), 2);
        // The status strip counts what the list shows, and changes with it.
        QCOMPARE(s.scan().searchStatus(), QStringLiteral("2 devices answered."));
        s.platform.clock.advance(19);
        QCOMPARE(s.list().topLevelItemCount(), 2);
        s.platform.clock.advance(1);
        QCOMPARE(captions(), QStringList({"192.168.0.1", "192.168.0.2", "192.168.0.3", "192.168.0.4"}));
        QCOMPARE(s.scan().searchStatus(), QStringLiteral("4 devices answered."));
        QCOMPARE(s.row(2), QStringList({"192.168.0.3", "C", "1.10", "12345678"}));

        // Not painted since: at once. Painted: when the answers pause.
        s.udp().inject(identityReply("E"), "192.168.0.5");
        QCOMPARE(s.list().topLevelItemCount(), 5);
        paint();
        s.platform.clock.advance(10);
        s.udp().inject(identityReply("F"), "192.168.0.6");
        QCOMPARE(s.list().topLevelItemCount(), 5);
        s.platform.clock.advance(19);
        QCOMPARE(s.list().topLevelItemCount(), 5);
        s.platform.clock.advance(1);
        QCOMPARE(s.list().topLevelItemCount(), 6);

        // A batch with nothing waiting ends; the next row is the first of a new one.
        paint();
        s.platform.clock.advance(100);
        s.udp().inject(identityReply("G"), "192.168.0.7");
        QCOMPARE(s.list().topLevelItemCount(), 7);
    });

    // Many addresses, each listed once, in order.
    Scan many;
    many.scanCommand([&] {
        for (int round = 0; round < 2; ++round)
            for (int i = 0; i < 3000; ++i)
                many.udp().inject(identityReply("KT40"), "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250));
    });
    QCOMPARE(many.list().topLevelItemCount(), 3000);
    QCOMPARE(many.list().topLevelItem(2999)->text(0), QStringLiteral("10.0.11.249"));
}

// A row waiting for its batch goes with the list when a pass clears it, and
// its address is new again; one accepted before the search ended is listed.
void TestScanForm::clearingTheListDropsWaitingRows() {
    Scan s;
    auto paint = [&] {
        QVERIFY(QTest::qWaitForWindowExposed(&s.scan()));
        s.list().viewport()->repaint();
    };
    s.scanCommand([&] {
        s.udp().inject(identityReply("A"), "192.168.0.1");
        paint();
        s.udp().inject(identityReply("B"), "192.168.0.2");
        fake::control<QPushButton>(s.scan(), "Button1")->click();
        s.platform.clock.advance(100);
        QCOMPARE(s.list().topLevelItemCount(), 0);
        s.udp().inject(identityReply("B"), "192.168.0.2");
        s.udp().inject(identityReply("A"), "192.168.0.1");
        QCOMPARE(s.row(0), QStringList({"192.168.0.2", "B", "1.10", "12345678"}));
        QCOMPARE(s.list().topLevelItemCount(), 2);

        // Answered; a row waits at the tick that ends the search, and is
        // listed after it; a datagram after that tick is not.
        s.platform.clock.advance(2480 - s.platform.clock.now);
        s.udp().inject(identityReply("C"), "192.168.0.3");
        QCOMPARE(s.list().topLevelItemCount(), 3);
        paint();
        s.platform.clock.advance(10);
        s.udp().inject(identityReply("D"), "192.168.0.4");
        s.platform.clock.advance(10);
        QVERIFY(!s.scan().retrying());
        QCOMPARE(s.list().topLevelItemCount(), 3);
        s.platform.clock.advance(10);
        QCOMPARE(s.list().topLevelItemCount(), 4);
        s.udp().inject(identityReply("E"), "192.168.0.5");
        s.platform.clock.advance(100);
        QCOMPARE(s.list().topLevelItemCount(), 4);
    });

    // The Scan command's own clearing forgets the addresses too.
    s.scanCommand([&] {
        QCOMPARE(s.list().topLevelItemCount(), 0);
        s.udp().inject(identityReply("A"), "192.168.0.1");
        QCOMPARE(s.list().topLevelItemCount(), 1);
    });
}

namespace {

// One timeline of the list's batches, in ms from the click: an answer from
// 192.168.0.<n>, a paint of the list, a click on Scan, or the devices the
// list holds by then, in order.
struct BatchStep {
    enum What { Answer, Paint, Rescan, Rows };
    int at;
    What what;
    std::vector<int> devices;
};

struct BatchCase {
    const char* name;
    std::vector<BatchStep> steps;
};

std::vector<int> upTo(int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
}

std::vector<BatchStep> steadyFlow() {
    // An answer every 10 ms, never the 20 ms pause: rows go in once per 100 ms.
    std::vector<BatchStep> steps{{0, BatchStep::Answer, {1}}, {0, BatchStep::Paint, {}}};
    for (int n = 2; n <= 20; ++n) steps.push_back({(n - 1) * 10 - 5, BatchStep::Answer, {n}});
    steps.push_back({55, BatchStep::Answer, {3}});  // a second answer changes nothing
    steps.push_back({99, BatchStep::Rows, {1}});
    steps.push_back({100, BatchStep::Rows, upTo(1, 11)});
    steps.push_back({100, BatchStep::Paint, {}});
    steps.push_back({199, BatchStep::Rows, upTo(1, 11)});
    steps.push_back({200, BatchStep::Rows, upTo(1, 20)});
    std::stable_sort(steps.begin(), steps.end(), [](const BatchStep& a, const BatchStep& b) { return a.at < b.at; });
    return steps;
}

}  // namespace

// The first row after a quiet spell goes in at once; while answers keep
// coming, rows wait for the batch's end; when they pause, what waits goes in.
// Nothing is lost, doubled or reordered, also across a new pass.
void TestScanForm::listBatchesFollowTheAnswers() {
    using S = BatchStep;
    const BatchCase cases[] = {
        {"the first row at once, and every row until the list is painted",
         {{0, S::Answer, {1}}, {0, S::Rows, {1}}, {5, S::Answer, {2}}, {5, S::Rows, {1, 2}}, {5, S::Paint, {}},
          {10, S::Answer, {3}}, {29, S::Rows, {1, 2}}, {30, S::Rows, {1, 2, 3}}}},
        {"a steady flow is held until the batch ends", steadyFlow()},
        {"what waits goes in 20 ms after the last answer",
         {{0, S::Answer, {1}}, {0, S::Paint, {}}, {50, S::Answer, {2}}, {60, S::Answer, {3}}, {79, S::Rows, {1}},
          {80, S::Rows, {1, 2, 3}}, {80, S::Paint, {}}, {85, S::Answer, {4}}, {104, S::Rows, {1, 2, 3}},
          {105, S::Rows, {1, 2, 3, 4}}, {105, S::Paint, {}}, {300, S::Answer, {5}}, {300, S::Rows, upTo(1, 5)}}},
        {"a new pass drops what waits and lists its answers as they come",
         {{0, S::Answer, {1}}, {0, S::Paint, {}}, {10, S::Answer, {2}}, {15, S::Answer, {3}}, {20, S::Rescan, {}},
          {20, S::Rows, {}}, {25, S::Answer, {3}}, {25, S::Rows, {3}}, {26, S::Answer, {2}}, {26, S::Rows, {3, 2}},
          {26, S::Paint, {}}, {30, S::Answer, {1}}, {31, S::Answer, {2}}, {49, S::Rows, {3, 2}},
          {50, S::Rows, {3, 2, 1}}, {500, S::Rows, {3, 2, 1}}}},
    };
    for (const BatchCase& c : cases) {
        Scan s;
        s.scanCommand([&] {
            for (const BatchStep& step : c.steps) {
                s.platform.clock.advance(step.at - s.platform.clock.now);
                const std::string at = std::string(c.name) + ", at " + std::to_string(step.at) + " ms";
                switch (step.what) {
                case S::Answer:
                    s.udp().inject(identityReply("KT40"), "192.168.0." + std::to_string(step.devices[0]));
                    break;
                case S::Paint:
                    QVERIFY(QTest::qWaitForWindowExposed(&s.scan()));
                    s.list().viewport()->repaint();
                    break;
                case S::Rescan:
                    fake::control<QPushButton>(s.scan(), "Button1")->click();
                    break;
                case S::Rows: {
                    QStringList want, got;
                    for (int n : step.devices) want << QStringLiteral("192.168.0.%1").arg(n);
                    for (int i = 0; i < s.list().topLevelItemCount(); ++i) got << s.list().topLevelItem(i)->text(0);
                    QVERIFY2(got == want, qPrintable(QString::fromStdString(at) + ": " + got.join(' ')));
                    break;
                }
                }
            }
        });
    }
}

// The real socket, only ever pointed at 127.0.0.1.
void TestScanForm::qtUdpServerOverLoopback() {
    auto server = platform::makeQtUdpServer();
    auto* qt = dynamic_cast<platform::QtUdpServer*>(server.get());
    QVERIFY(qt);
    QVERIFY(!server->active());
    server->setActive(true);
    server->setActive(true);
    QVERIFY(server->active());
    QVERIFY(qt->localPort() != 0);
    // Granted up to the system's limit (the kernel doubles what it grants).
    int limit = platform::QtUdpServer::kReceiveBuffer;
    if (QFile f(QStringLiteral("/proc/sys/net/core/rmem_max")); f.open(QIODevice::ReadOnly))
        limit = std::min(limit, f.readAll().trimmed().toInt());
    QVERIFY2(qt->receiveBufferSize() >= limit, qPrintable(QString::number(qt->receiveBufferSize())));

    QUdpSocket device;
    QVERIFY(device.bind(QHostAddress::LocalHost, 0));
    const enip::Bytes request = enip::buildListIdentity();
    server->send("127.0.0.1", device.localPort(), request.data(), request.size());
    QTRY_VERIFY(device.hasPendingDatagrams());
    const QNetworkDatagram got = device.receiveDatagram();
    QCOMPARE(got.data(), QByteArray(reinterpret_cast<const char*>(request.data()), 24));
    QCOMPARE(got.senderPort(), int(qt->localPort()));

    std::vector<std::pair<enip::Bytes, std::string>> received;
    server->onRead = [&](const std::uint8_t* data, std::size_t size, const std::string& peer) {
        received.emplace_back(enip::Bytes(data, data + size), peer);
    };
    const enip::Bytes reply = identityReply("KT40");
    for (int i = 0; i < 2; ++i)
        device.writeDatagram(reinterpret_cast<const char*>(reply.data()), qint64(reply.size()), QHostAddress::LocalHost,
                             qt->localPort());
    QTRY_COMPARE(received.size(), std::size_t(2));
    QCOMPARE(received[0].first, reply);
    QCOMPARE(received[0].second, std::string("127.0.0.1"));

    // The sender's address as dotted text, octets of one, two and three
    // digits, zeros inside them too (all of 127/8 is this machine).
    for (const char* from : {"127.10.100.205", "127.254.0.9", "127.99.1.100", "127.0.120.7"}) {
        QUdpSocket sender;
        QVERIFY2(sender.bind(QHostAddress(QString::fromLatin1(from)), 0), from);
        received.clear();
        sender.writeDatagram(reinterpret_cast<const char*>(reply.data()), qint64(reply.size()), QHostAddress::LocalHost,
                             qt->localPort());
        QTRY_COMPARE(received.size(), std::size_t(1));
        QCOMPARE(received[0].second, std::string(from));
    }

    QVERIFY_THROWS_EXCEPTION(std::runtime_error, server->send("no address", 44818, request.data(), request.size()));
}

// Rows added below the visible ones repaint neither those nor an unchanged
// scroll bar: what is on the screen must still be the list as it is, after
// every batch, in sight and out of it, scrolled, with a row selected, sorted,
// and cleared and filled again; rows handed over one at a time and gathered.
void TestScanForm::listOnScreenIsItsRowsAsTheyCome_data() {
    QTest::addColumn<bool>("gathered");
    QTest::newRow("one at a time") << false;
    QTest::newRow("gathered") << true;
}

void TestScanForm::listOnScreenIsItsRowsAsTheyCome() {
    QFETCH(bool, gathered);
    Scan s;
    s.udp().gather = gathered;
    s.scanCommand([&] {
        TScanForm& f = s.scan();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        // A double-click that closed its window earlier in this process left
        // Qt thinking the button is still held (the release went nowhere);
        // let go of it, as the window system would, so the bars draw as at rest.
        if (QApplication::mouseButtons() != Qt::NoButton) QTest::mouseRelease(&f, Qt::LeftButton, {}, QPoint(1, 1));
        QCOMPARE(QApplication::mouseButtons(), Qt::NoButton);
        QScreen* screen = f.screen();
        int next = 1;
        auto add = [&](int count) {
            std::vector<std::pair<enip::Bytes, std::string>> batch;
            for (int i = 0; i < count; ++i, ++next)
                batch.push_back({identityReply("Device " + std::to_string(next)), "192.168.0." + std::to_string(next)});
            if (gathered) {
                s.udp().injectBatch(batch);
                return;
            }
            for (const auto& [data, peer] : batch) s.udp().inject(data, peer);
        };
        auto onScreenIsFresh = [&](const char* when) {
            for (int i = 0; i < 3; ++i) {
                QCoreApplication::sendPostedEvents();
                QTest::qWait(1);
            }
            const QImage shown = screen->grabWindow(f.winId()).toImage().convertToFormat(QImage::Format_RGB32);
            // Fresh: every part drawn anew by Qt, the scroll bars too (they
            // show what they drew last while nothing they are drawn from
            // changed).
            QScrollBar* bars[] = {s.list().verticalScrollBar(), s.list().horizontalScrollBar()};
            for (QScrollBar* bar : bars) bar->setProperty("drawDirectly", true);
            const QImage fresh = f.grab().toImage().convertToFormat(QImage::Format_RGB32);
            for (QScrollBar* bar : bars) bar->setProperty("drawDirectly", false);
            QVERIFY2(shown == fresh, when);
        };
        // Rows one at a time and in batches, past the visible ones.
        for (int step = 0; step < 40; ++step) {
            add(step % 3 + 1);
            s.platform.clock.advance(step % 2 ? 40 : 10);
            onScreenIsFresh("adding rows");
        }
        QVERIFY(s.list().topLevelItemCount() > 60);
        QVERIFY(s.list().verticalScrollBar()->isVisible());
        s.list().scrollToBottom();
        onScreenIsFresh("scrolled to the end");
        for (int step = 0; step < 8; ++step) {
            add(2);
            s.platform.clock.advance(40);
            onScreenIsFresh("adding rows, scrolled to the end");
        }
        s.list().verticalScrollBar()->setValue(20);
        s.list().setCurrentItem(s.list().topLevelItem(22));
        onScreenIsFresh("scrolled, a row selected");
        add(3);
        s.platform.clock.advance(40);
        onScreenIsFresh("adding rows, a row selected");

        // Ordered by address: new rows land among the others, in sight.
        s.list().header()->setSortIndicator(0, Qt::DescendingOrder);
        onScreenIsFresh("sorted");
        add(2);
        s.platform.clock.advance(40);
        onScreenIsFresh("adding rows, sorted");
        s.list().header()->setSortIndicator(-1, Qt::AscendingOrder);
        onScreenIsFresh("as they came again");

        fake::control<QPushButton>(f, "Button1")->click();
        onScreenIsFresh("cleared");
        next = 1;
        for (int step = 0; step < 12; ++step) {
            add(2);
            s.platform.clock.advance(40);
            onScreenIsFresh("filled again");
        }
    });
}

namespace {

// Paint events per widget, while installed.
class PaintCounter : public QObject {
public:
    PaintCounter() { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    int of(const QWidget* w) const { return count_.value(w); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count_[watched];
        return false;
    }

private:
    QHash<const QObject*, int> count_;
};

}  // namespace

// A batch of rows below the visible ones, with both scroll bars shown, changes
// nothing on the screen but the vertical bar's slider and the count in the
// status strip: the rows, the header and the horizontal bar are not painted
// again for it, and the window once (what lies under the bar). A batch that
// lands in sight is painted.
void TestScanForm::rowsOutOfSightRepaintOnlyTheVerticalBar() {
    Scan s;
    s.udp().gather = true;
    s.scanCommand([&] {
        TScanForm& f = s.scan();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        QTreeWidget& list = s.list();
        int next = 1;
        auto batch = [&](int count) {
            std::vector<std::pair<enip::Bytes, std::string>> rows;
            for (int i = 0; i < count; ++i, ++next)
                rows.push_back({identityReply("Device " + std::to_string(next)), "10.0.0." + std::to_string(next)});
            s.udp().injectBatch(rows);
            for (int i = 0; i < 3; ++i) {
                QCoreApplication::sendPostedEvents();
                QTest::qWait(1);
            }
        };
        for (int i = 0; i < 4; ++i) batch(8);
        QVERIFY(list.verticalScrollBar()->isVisible());
        QVERIFY(list.horizontalScrollBar()->isVisible());
        const QWidget* unchanged[] = {list.viewport(), list.header()->viewport(), list.horizontalScrollBar(),
                                      list.horizontalScrollBar()->parentWidget()};
        {
            PaintCounter paints;
            for (int i = 0; i < 5; ++i) batch(8);
            QCOMPARE(list.topLevelItemCount(), 72);
            for (const QWidget* w : unchanged)
                QVERIFY2(paints.of(w) == 0, qPrintable(QStringLiteral("%1 painted %2 times").arg(QString::fromLatin1(w->metaObject()->className())).arg(paints.of(w))));
            QCOMPARE(paints.of(list.verticalScrollBar()), 5);
            QCOMPARE(paints.of(&f), 5);
        }
        // Scrolled to the end, the last row shows: rows after it are out of sight too.
        list.scrollToBottom();
        QTest::qWait(1);
        {
            PaintCounter paints;
            batch(3);
            QCOMPARE(paints.of(list.viewport()), 0);
            QCOMPARE(paints.of(list.verticalScrollBar()), 1);
        }
        // In sight: the first rows after a new pass.
        fake::control<QPushButton>(f, "Button1")->click();
        QTest::qWait(1);
        PaintCounter paints;
        batch(2);
        QVERIFY(paints.of(list.viewport()) > 0);
    });
}

void TestScanForm::adapterListLeavesOutLoopback() {
    // Only reads the machine's adapter list; nothing is sent.
    const platform::AdapterQuery q = platform::queryAdapters();
    QCOMPARE(q.status == Status::NoAdapters, q.adapters.empty());
    for (const auto& a : q.adapters) {
        QVERIFY(!a.entries.empty());
        for (const auto& e : a.entries) QVERIFY2(e.address.rfind("127.", 0) != 0, a.name.c_str());
    }
}

void TestScanForm::enterPressesOnlyTheFocusedButton() {
    // No button is a default button: Enter in the list leaves the rows and the
    // selection alone; Enter on a focused button presses that button.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        Scan s;
        bool closedByEnter = false;
        s.scanCommand([&] {
            TScanForm& f = s.scan();
            f.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&f));
            for (QPushButton* b : f.findChildren<QPushButton*>()) {
                QVERIFY2(!b->isDefault(), qPrintable(b->objectName()));
                QVERIFY2(!b->autoDefault(), qPrintable(b->objectName()));
            }
            s.udp().inject(identityReply("KT40"), "192.168.0.50");
            s.udp().inject(identityReply("KT40"), "192.168.0.51");
            s.list().setFocus();
            s.list().setCurrentItem(s.list().topLevelItem(1));
            QCOMPARE(s.list().selectedItems().size(), 1);
            const int passes = s.passes();

            QTest::keyClick(&s.list(), key);
            QCOMPARE(s.passes(), passes);
            QCOMPARE(s.list().topLevelItemCount(), 2);
            QCOMPARE(s.list().selectedItems().size(), 1);
            QVERIFY(f.isVisible());

            // Enter on Scan: a new pass from an empty list.
            fake::control<QPushButton>(f, "Button1")->setFocus();
            QTest::keyClick(fake::control<QPushButton>(f, "Button1"), key);
            QCOMPARE(s.passes(), passes + 1);
            QCOMPARE(s.list().topLevelItemCount(), 0);
            QVERIFY(f.isVisible());

            // Enter on Exit closes the window, picking nothing.
            fake::control<QPushButton>(f, "Button2")->setFocus();
            QTest::keyClick(fake::control<QPushButton>(f, "Button2"), key);
            closedByEnter = !f.isVisible();
        });
        QVERIFY(closedByEnter);
        QVERIFY(s.platform.recorder.take().empty());
    }
}

namespace {

void clickHeader(QTreeWidget& list, int column) {
    QHeaderView* header = list.header();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

QStringList column(QTreeWidget& list, int c) {
    QStringList out;
    for (int i = 0; i < list.topLevelItemCount(); ++i) out << list.topLevelItem(i)->text(c);
    return out;
}

}  // namespace

void TestScanForm::headerClicksSortAndReturnToArrivalOrder() {
    struct Case {
        const char* name;
        int column;
        QStringList ascending;  // of that column; descending is its reverse
    };
    // Addresses and revisions as numbers, names regardless of case.
    const Case cases[] = {
        {"address", 0, {"10.0.0.9", "10.0.0.10", "192.168.0.5"}},
        {"name", 1, {"alpha", "Beta", "gamma"}},
        {"revision", 2, {"1.9", "1.10", "2.0"}},
    };
    const QStringList arrival = {"10.0.0.10", "192.168.0.5", "10.0.0.9"};
    for (const Case& c : cases) {
        Scan s;
        s.scanCommand([&] {
            s.scan().activateWindow();
            s.udp().inject(identityReply("Beta", 1, 10), "10.0.0.10");
            s.udp().inject(identityReply("gamma", 2, 0), "192.168.0.5");
            s.udp().inject(identityReply("alpha", 1, 9), "10.0.0.9");
            s.platform.clock.advance(200);  // every row in the list
            QCOMPARE(column(s.list(), 0), arrival);
            s.list().setCurrentItem(s.list().topLevelItem(1));  // 192.168.0.5

            clickHeader(s.list(), c.column);
            QCOMPARE(column(s.list(), c.column), c.ascending);
            clickHeader(s.list(), c.column);
            QStringList descending = c.ascending;
            std::reverse(descending.begin(), descending.end());
            QCOMPARE(column(s.list(), c.column), descending);
            QCOMPARE(s.scan().selectedAddresses(), QStringList{"192.168.0.5"});

            // A row that comes meanwhile goes into its place in the order.
            s.udp().inject(identityReply("delta", 1, 0), "10.0.0.1");
            s.platform.clock.advance(200);
            QCOMPARE(s.list().topLevelItemCount(), 4);
            QCOMPARE(s.list().topLevelItem(3)->text(0), c.column == 1 ? QStringLiteral("10.0.0.9") : QStringLiteral("10.0.0.1"));

            clickHeader(s.list(), c.column);  // the third click: as they came
            QCOMPARE(column(s.list(), 0), arrival + QStringList{"10.0.0.1"});
            QCOMPARE(s.list().header()->sortIndicatorSection(), -1);
            QCOMPARE(s.scan().selectedAddresses(), QStringList{"192.168.0.5"});
        });
        QVERIFY2(!QTest::currentTestFailed(), c.name);
    }
}

void TestScanForm::statusSaysSearchingThenHowManyAnswered() {
    for (double scale : {1.0, 1.25, 1.5, 2.0}) {
        Scan s(scale);
        auto* status = fake::control<QLabel>(s.scan(), "SearchStatus");
        QCOMPARE(status->textFormat(), Qt::PlainText);
        QCOMPARE(s.scan().searchStatus(), QString());
        QStringList seen;
        s.scanCommand([&] {
            // Below the stored controls, inside the window.
            QVERIFY(status->isVisible());
            QVERIFY(status->geometry().top() >= fake::control<QPushButton>(s.scan(), "Button1")->geometry().bottom());
            QVERIFY(s.scan().rect().contains(status->geometry()));
            seen << s.scan().searchStatus();
            s.platform.clock.advance(2500);  // no answer: another pass
            seen << s.scan().searchStatus();
            s.udp().inject(identityReply("KT40"), "192.168.0.50");
            seen << s.scan().searchStatus();
            s.udp().inject(identityReply("KT40"), "192.168.0.50");  // the same device again
            s.udp().inject(identityReply("KT40"), "192.168.0.51");
            seen << s.scan().searchStatus();
            s.platform.clock.advance(2500);  // the search ends
            QVERIFY(!s.scan().retrying());
            seen << s.scan().searchStatus();
            fake::control<QPushButton>(s.scan(), "Button1")->click();
            seen << s.scan().searchStatus();
        });
        QCOMPARE(seen, QStringList({"Searching...", "Searching...", "1 device answered.", "2 devices answered.",
                                    "2 devices answered.", "Searching..."}));
        // The next Scan command starts over.
        s.scanCommand([&] { QCOMPARE(s.scan().searchStatus(), QStringLiteral("Searching...")); });
    }
}

QTEST_MAIN(TestScanForm)
#include "test_scanform.moc"
