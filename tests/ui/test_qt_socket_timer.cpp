// The Qt platform wrappers: TCP client against a loopback server, timer
// schedule, the boxes (recorded and real) and the layout scale.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTcpServer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QTcpSocket>
#include <QtTest>
#include <memory>

#include "platform/qt_client_socket.hpp"
#include "desktop/qt_dialogs.hpp"
#include "desktop/qt_platform.hpp"
#include "platform/qt_timer.hpp"
#include "desktop/recording_dialogs.hpp"

using platform::QtClientSocket;

namespace {

// A client socket whose notifications are written down in order.
struct Client {
    explicit Client(int connectTimeoutMs = QtClientSocket::kConnectTimeoutMs) : socket(connectTimeoutMs) { wire(); }
    QtClientSocket socket;
    QStringList events;
    int lastError = 0;
    std::function<void()> onDisconnectExtra;

    void wire() {
        socket.onConnecting = [this] { events << "connecting"; };
        socket.onConnect = [this] { events << "connect"; };
        socket.onDisconnect = [this] {
            events << "disconnect";
            if (onDisconnectExtra) onDisconnectExtra();
        };
        socket.onRead = [this] { events << "read"; };
        socket.onError = [this](int& code) {
            events << "error";
            lastError = code;
        };
    }
    void open(const QString& host, quint16 port) {
        socket.setHost(host.toStdString());
        socket.setPort(port);
        socket.open();
    }
};

// Lets stray notifications arrive before a "nothing more" check.
void settle() { QTest::qWait(50); }

}  // namespace

class TestQtSocketTimer : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void connectsAsynchronously_data();
    void connectsAsynchronously();
    void sendArrivesInOneWriteAndReadComesBack();
    void sendWhenNotConnectedSendsNothing();
    void peerClosingIsOneDisconnectWithoutError();
    void closeWhileConnectedDisconnectsSynchronouslyOnce();
    void closeOnClosedSocketDoesNothing();
    void closeWhileConnectingIsSilent();
    void refusedConnectIsOneError();
    void connectThatNeverCompletesTimesOut();
    void closeInsideErrorAfterFailedConnect();
    void hostThatIsNoAddressIsAnError_data();
    void hostThatIsNoAddressIsAnError();
    void reconnectsAfterDisconnect();
    void destroyingConnectedSocketNotifiesNothing();
    void peerResetIsAnErrorAfterWhatArrived_data();
    void peerResetIsAnErrorAfterWhatArrived();
    void sendTheKernelCannotTakeAtOnceFollowsInOrder();
    void repliesArriveWhileAHandlerRunsANestedLoop();

    void enablingRunningTimerKeepsSchedule();
    void sameIntervalKeepsSchedule();
    void disabledTimerDoesNotTick();

    void recordingDialogsRecordKindAndCaption();
    void recordingShowModalReturnsWhenWindowCloses();
    void qtBoxesShowCaptionAndIcon_data();
    void qtBoxesShowCaptionAndIcon();
    void sameErrorIsNotStackedWhileOnScreen();
    void layoutScaleIsOneAt96Dpi();

private:
    std::unique_ptr<QTcpServer> server_;
    QTcpSocket* peer_ = nullptr;  // the server's end of the last connection
    QTcpSocket* acceptPeer();
};

void TestQtSocketTimer::init() {
    server_ = std::make_unique<QTcpServer>();
    QVERIFY(server_->listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    peer_ = nullptr;
}

void TestQtSocketTimer::cleanup() { server_.reset(); }

QTcpSocket* TestQtSocketTimer::acceptPeer() {
    if (!server_->hasPendingConnections() && !server_->waitForNewConnection(5000)) return nullptr;
    peer_ = server_->nextPendingConnection();
    return peer_;
}

void TestQtSocketTimer::connectsAsynchronously_data() {
    QTest::addColumn<QString>("host");
    QTest::newRow("dotted") << "127.0.0.1";
    QTest::newRow("leading zeros") << "127.000.000.001";
}

void TestQtSocketTimer::connectsAsynchronously() {
    QFETCH(QString, host);
    Client c;
    c.open(host, server_->serverPort());
    // Nothing runs inside the caller's handler.
    QVERIFY(c.events.isEmpty());
    QTRY_COMPARE(c.events, (QStringList{"connecting", "connect"}));
    QVERIFY(c.socket.connected());
    QVERIFY(acceptPeer());
}

void TestQtSocketTimer::sendArrivesInOneWriteAndReadComesBack() {
    Client c;
    c.open("127.0.0.1", server_->serverPort());
    QTRY_VERIFY(c.socket.connected());
    QTcpSocket* peer = acceptPeer();
    QVERIFY(peer);

    QByteArray frame(48, '\0');
    for (int i = 0; i < frame.size(); ++i) frame[i] = char(i * 7);
    c.socket.send(reinterpret_cast<const std::uint8_t*>(frame.constData()), std::size_t(frame.size()));
    // The whole request is there at the first notification of the peer.
    QSignalSpy arrived(peer, &QTcpSocket::readyRead);
    QTRY_VERIFY(arrived.count() > 0 || peer->bytesAvailable() > 0);
    QCOMPARE(peer->readAll(), frame);

    peer->write("\x01\x02\x03", 3);
    peer->flush();
    QTRY_VERIFY(c.events.contains("read"));
    QTRY_COMPARE(c.socket.receiveLength(), std::size_t(3));
    std::uint8_t buffer[8] = {};
    QCOMPARE(c.socket.receive(buffer, 2), std::size_t(2));
    QCOMPARE(c.socket.receiveLength(), std::size_t(1));
    QCOMPARE(c.socket.receive(buffer + 2, 8), std::size_t(1));
    QCOMPARE(QByteArray(reinterpret_cast<char*>(buffer), 3), QByteArray("\x01\x02\x03", 3));
}

void TestQtSocketTimer::sendWhenNotConnectedSendsNothing() {
    Client c;
    const std::uint8_t byte = 1;
    c.socket.send(&byte, 1);  // closed
    c.open("127.0.0.1", server_->serverPort());
    c.socket.send(&byte, 1);  // still connecting
    QTRY_VERIFY(c.socket.connected());
    QTcpSocket* peer = acceptPeer();
    QVERIFY(peer);
    settle();
    QCOMPARE(peer->bytesAvailable(), qint64(0));
}

void TestQtSocketTimer::peerClosingIsOneDisconnectWithoutError() {
    Client c;
    // The window's disconnect handler closes the socket again.
    c.onDisconnectExtra = [&] { c.socket.close(); };
    c.open("127.0.0.1", server_->serverPort());
    QTRY_VERIFY(c.socket.connected());
    QTcpSocket* peer = acceptPeer();
    QVERIFY(peer);
    peer->disconnectFromHost();
    QTRY_VERIFY(c.events.contains("disconnect"));
    settle();
    QCOMPARE(c.events, (QStringList{"connecting", "connect", "disconnect"}));
    QVERIFY(!c.socket.connected());
}

void TestQtSocketTimer::closeWhileConnectedDisconnectsSynchronouslyOnce() {
    Client c;
    c.open("127.0.0.1", server_->serverPort());
    QTRY_VERIFY(c.socket.connected());
    QVERIFY(acceptPeer());
    c.events.clear();
    c.socket.close();
    QCOMPARE(c.events, QStringList{"disconnect"});
    QVERIFY(!c.socket.connected());
    c.socket.close();
    settle();
    QCOMPARE(c.events, QStringList{"disconnect"});
    // The peer sees the connection end.
    QTRY_COMPARE(peer_->state(), QAbstractSocket::UnconnectedState);
}

void TestQtSocketTimer::closeOnClosedSocketDoesNothing() {
    Client c;
    c.socket.close();
    settle();
    QVERIFY(c.events.isEmpty());
    QVERIFY(!c.socket.connected());
}

void TestQtSocketTimer::closeWhileConnectingIsSilent() {
    Client c;
    c.open("127.0.0.1", server_->serverPort());
    c.socket.close();
    settle();
    QVERIFY(c.events.isEmpty());
    QVERIFY(!c.socket.connected());
    QVERIFY(!server_->hasPendingConnections());
}

void TestQtSocketTimer::refusedConnectIsOneError() {
    const quint16 port = server_->serverPort();
    server_->close();  // nothing listens there now
    Client c;
    c.open("127.0.0.1", port);
    QTRY_VERIFY(c.events.contains("error"));
    settle();
    QCOMPARE(c.events, (QStringList{"connecting", "error"}));
    QVERIFY(c.lastError != 0);
    QVERIFY(!c.socket.connected());
}

void TestQtSocketTimer::connectThatNeverCompletesTimesOut() {
    // A listener with a full backlog that never accepts: further SYNs are
    // dropped, so the attempt stays pending.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QVERIFY(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
    QVERIFY(::listen(fd, 0) == 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const quint16 port = ntohs(addr.sin_port);
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    for (int i = 0; i < 4; ++i) {
        fillers.push_back(std::make_unique<QTcpSocket>());
        fillers.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    QTest::qWait(100);
    Client c(300);
    c.open("127.0.0.1", port);
    QTRY_VERIFY_WITH_TIMEOUT(c.events.contains("error"), 5000);
    settle();
    QCOMPARE(c.events, (QStringList{"connecting", "error"}));
    QVERIFY(!c.socket.connected());
    fillers.clear();
    ::close(fd);
}

void TestQtSocketTimer::closeInsideErrorAfterFailedConnect() {
    const quint16 port = server_->serverPort();
    server_->close();
    Client c;
    c.socket.onError = [&](int& code) {
        c.events << "error";
        c.socket.close();  // as the window's error handler does
        code = 0;
    };
    c.open("127.0.0.1", port);
    QTRY_VERIFY(c.events.contains("error"));
    settle();
    QCOMPARE(c.events, (QStringList{"connecting", "error"}));

    // The socket can be used again afterwards.
    QVERIFY(server_->listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    c.events.clear();
    c.open("127.0.0.1", server_->serverPort());
    QTRY_COMPARE(c.events, (QStringList{"connecting", "connect"}));
}

void TestQtSocketTimer::hostThatIsNoAddressIsAnError_data() {
    QTest::addColumn<QString>("host");
    QTest::newRow("empty octet") << "192..0.50";
    QTest::newRow("empty") << "";
    QTest::newRow("name") << "localhost";
    QTest::newRow("octet over 255") << "127.0.0.256";
    QTest::newRow("three parts") << "127.0.1";
    QTest::newRow("trailing dot") << "127.0.0.1.";
}

void TestQtSocketTimer::hostThatIsNoAddressIsAnError() {
    QFETCH(QString, host);
    Client c;
    c.open(host, server_->serverPort());
    QVERIFY(c.events.isEmpty());
    QTRY_COMPARE(c.events, QStringList{"error"});
    settle();
    QCOMPARE(c.events, QStringList{"error"});
    QVERIFY(!server_->hasPendingConnections());
}

void TestQtSocketTimer::reconnectsAfterDisconnect() {
    Client c;
    for (int round = 0; round < 2; ++round) {
        c.events.clear();
        c.open("127.0.0.1", server_->serverPort());
        QTRY_COMPARE(c.events, (QStringList{"connecting", "connect"}));
        QTcpSocket* peer = acceptPeer();
        QVERIFY(peer);
        const std::uint8_t byte = std::uint8_t(round + 1);
        c.socket.send(&byte, 1);
        QTRY_COMPARE(peer->bytesAvailable(), qint64(1));
        QCOMPARE(peer->readAll(), QByteArray(1, char(round + 1)));
        c.socket.close();
        QCOMPARE(c.events.last(), QStringLiteral("disconnect"));
    }
}

void TestQtSocketTimer::destroyingConnectedSocketNotifiesNothing() {
    auto c = std::make_unique<Client>();
    QStringList* events = &c->events;
    QStringList after;
    c->open("127.0.0.1", server_->serverPort());
    QTRY_VERIFY(c->socket.connected());
    QVERIFY(acceptPeer());
    c->socket.onDisconnect = [&] { after << "disconnect"; };
    (void)events;
    c.reset();
    settle();
    QVERIFY(after.isEmpty());
    QTRY_COMPARE(peer_->state(), QAbstractSocket::UnconnectedState);
}

void TestQtSocketTimer::peerResetIsAnErrorAfterWhatArrived_data() {
    QTest::addColumn<bool>("sendFirst");
    // The reset found by the next receive, or by a send before any receive
    // (which takes the socket's error, so the receive reads an end of stream).
    QTest::newRow("noticed by receive") << false;
    QTest::newRow("noticed by send") << true;
}

void TestQtSocketTimer::peerResetIsAnErrorAfterWhatArrived() {
    QFETCH(bool, sendFirst);
    Client c;
    QByteArray got;
    c.socket.onRead = [&] {
        c.events << "read";
        std::uint8_t buffer[64];
        got.append(reinterpret_cast<char*>(buffer), int(c.socket.receive(buffer, sizeof buffer)));
    };
    // As the window's error handler does.
    c.socket.onError = [&](int& code) {
        c.events << "error";
        c.lastError = code;
        c.socket.close();
        code = 0;
    };
    c.open("127.0.0.1", server_->serverPort());
    QTRY_VERIFY(c.socket.connected());
    QTcpSocket* peer = acceptPeer();
    QVERIFY(peer);
    peer->write("half", 4);
    QVERIFY(peer->waitForBytesWritten(1000));
    const linger reset{1, 0};
    QCOMPARE(::setsockopt(int(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    peer->abort();  // RST
    if (sendFirst) {
        // Loopback: the reset is in already, and nothing has been read yet.
        const std::uint8_t byte = 1;
        c.socket.send(&byte, 1);
    }
    QTRY_VERIFY(c.events.contains("error"));
    settle();
    QCOMPARE(got, QByteArray("half"));
    QCOMPARE(c.events.filter("error").size(), 1);
    // The close inside the error handler ends the connection.
    QCOMPARE(c.events.mid(c.events.indexOf("error")), (QStringList{"error", "disconnect"}));
    QVERIFY(c.lastError != 0);
    QVERIFY(!c.socket.connected());
}

void TestQtSocketTimer::sendTheKernelCannotTakeAtOnceFollowsInOrder() {
    Client c;
    c.open("127.0.0.1", server_->serverPort());
    QTRY_VERIFY(c.socket.connected());
    QTcpSocket* peer = acceptPeer();
    QVERIFY(peer);
    // Far more than the socket buffers hold while the peer reads nothing.
    QByteArray big(16 * 1024 * 1024, '\0');
    for (int i = 0; i < big.size(); ++i) big[i] = char(i % 251);
    c.socket.send(reinterpret_cast<const std::uint8_t*>(big.constData()), std::size_t(big.size()));
    const QByteArray tail("tail");
    c.socket.send(reinterpret_cast<const std::uint8_t*>(tail.constData()), std::size_t(tail.size()));
    const QByteArray want = big + tail;
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (got.size() < want.size() && clock.elapsed() < 20000) {
        QTest::qWait(5);
        got += peer->readAll();
    }
    QCOMPARE(got.size(), want.size());
    QVERIFY(got == want);
    QVERIFY(!c.events.contains("error"));
}

void TestQtSocketTimer::repliesArriveWhileAHandlerRunsANestedLoop() {
    // A reply handler that shows a modal box keeps the loop running: the
    // next reply is delivered inside it.
    Client c;
    QByteArray got;
    int depth = 0;
    int nestedReads = 0;
    QTcpSocket* peer = nullptr;
    c.socket.onRead = [&] {
        ++depth;
        if (depth > 1) ++nestedReads;
        std::uint8_t buffer[64];
        got.append(reinterpret_cast<char*>(buffer), int(c.socket.receive(buffer, sizeof buffer)));
        if (depth == 1 && got == "one") {
            peer->write("two", 3);
            QElapsedTimer clock;
            clock.start();
            while (got.size() < 6 && clock.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        }
        --depth;
    };
    c.open("127.0.0.1", server_->serverPort());
    QTRY_VERIFY(c.socket.connected());
    peer = acceptPeer();
    QVERIFY(peer);
    peer->write("one", 3);
    QTRY_COMPARE(got, QByteArray("onetwo"));
    QCOMPARE(nestedReads, 1);
}

// A timer with a long period, enabled again every few milliseconds: if that
// restarted the period it would never tick.
void TestQtSocketTimer::enablingRunningTimerKeepsSchedule() {
    platform::QtTimer timer(false);
    int ticks = 0;
    timer.onTimer = [&] { ++ticks; };
    timer.setInterval(150);
    timer.setEnabled(true);
    QElapsedTimer clock;
    clock.start();
    while (ticks == 0 && clock.elapsed() < 5000) {
        timer.setEnabled(true);
        QTest::qWait(10);
    }
    QVERIFY(ticks > 0);
    QVERIFY(timer.enabled());
}

void TestQtSocketTimer::sameIntervalKeepsSchedule() {
    platform::QtTimer timer(true);
    int ticks = 0;
    timer.onTimer = [&] { ++ticks; };
    timer.setInterval(150);
    timer.setEnabled(true);
    QElapsedTimer clock;
    clock.start();
    while (ticks == 0 && clock.elapsed() < 5000) {
        timer.setInterval(150);
        QTest::qWait(10);
    }
    QVERIFY(ticks > 0);
    QCOMPARE(timer.interval(), 150);
}

void TestQtSocketTimer::disabledTimerDoesNotTick() {
    platform::QtTimer timer(true);
    int ticks = 0;
    timer.onTimer = [&] { ++ticks; };
    timer.setInterval(10);
    QVERIFY(!timer.enabled());
    timer.setEnabled(true);
    QTRY_VERIFY(ticks > 0);
    timer.setEnabled(false);
    const int stopped = ticks;
    settle();
    QCOMPARE(ticks, stopped);
    timer.setInterval(0);
    timer.setEnabled(true);  // an interval of 0 never ticks
    settle();
    QCOMPARE(ticks, stopped);
}

void TestQtSocketTimer::recordingDialogsRecordKindAndCaption() {
    platform::RecordingDialogs dialogs;
    int woken = 0;
    dialogs.onBox = [&] { ++woken; };
    dialogs.message("m");
    dialogs.systemMessage("s");
    dialogs.warning("w");
    dialogs.error("e.");
    dialogs.shellOpen("help.chm");

    struct Expected {
        const char* kind;
        QString caption;
        const char* text;
    };
    const Expected expected[] = {{"plain", platform::kApplicationTitle, "m"},
                                 {"system", QString(), "s"},
                                 {"warning", "Warning", "w"},
                                 {"error", platform::kApplicationTitle, "e."}};
    const auto boxes = dialogs.take();
    QCOMPARE(boxes.size(), std::size(expected));
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        QCOMPARE(boxes[i].kind, QString::fromLatin1(expected[i].kind));
        QCOMPARE(boxes[i].caption, expected[i].caption);
        QCOMPARE(boxes[i].text, QString::fromLatin1(expected[i].text));
    }
    QCOMPARE(woken, 4);
    QVERIFY(dialogs.boxes.empty());
    QCOMPARE(dialogs.shellOpens, QStringList{"help.chm"});
}

void TestQtSocketTimer::recordingShowModalReturnsWhenWindowCloses() {
    platform::RecordingDialogs dialogs;
    QWidget window;
    int ticksWhileOpen = 0;
    platform::QtTimer timer(false);
    timer.onTimer = [&] { ++ticksWhileOpen; };
    timer.setInterval(5);
    // The window stays open until a later event closes it; timers go on.
    dialogs.onModal = [&](QWidget& w) {
        QVERIFY(w.isVisible());
        timer.setEnabled(true);
        auto* closer = new QTimer(&w);
        QObject::connect(closer, &QTimer::timeout, &w, [&] {
            if (ticksWhileOpen >= 3) w.close();
        });
        closer->start(5);
    };
    dialogs.showModal(window);
    QVERIFY(!window.isVisible());
    QVERIFY(ticksWhileOpen >= 3);

    // Closed at once by onModal: returns without a loop.
    dialogs.onModal = [](QWidget& w) { w.close(); };
    dialogs.showModal(window);
    QVERIFY(!window.isVisible());
}

void TestQtSocketTimer::qtBoxesShowCaptionAndIcon_data() {
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("icon");
    QTest::newRow("plain") << 0 << platform::kApplicationTitle << int(QMessageBox::NoIcon);
    QTest::newRow("system") << 1 << QString() << int(QMessageBox::NoIcon);
    QTest::newRow("warning") << 2 << "Warning" << int(QMessageBox::Warning);
    QTest::newRow("error") << 3 << platform::kApplicationTitle << int(QMessageBox::Critical);
}

void TestQtSocketTimer::qtBoxesShowCaptionAndIcon() {
    QFETCH(int, which);
    QFETCH(QString, caption);
    QFETCH(int, icon);
    platform::QtDialogs dialogs;
    QString seenCaption = "?";
    QString seenText;
    int seenIcon = -1;
    int seenButtons = 0;
    Qt::TextFormat seenFormat = Qt::AutoText;
    // Answers the box as soon as it is up.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        seenCaption = box->windowTitle();
        seenText = box->text();
        seenIcon = int(box->icon());
        seenButtons = int(box->standardButtons());
        seenFormat = box->textFormat();
        box->button(QMessageBox::Ok)->click();
    });
    answer.start(5);
    const QString text = "<b>Product</b>";
    switch (which) {
        case 0: dialogs.message(text); break;
        case 1: dialogs.systemMessage(text); break;
        case 2: dialogs.warning(text); break;
        default: dialogs.error(text); break;
    }
    QCOMPARE(seenCaption, caption);
    QCOMPARE(seenIcon, icon);
    QCOMPARE(seenText, text);
    QCOMPARE(seenButtons, int(QMessageBox::Ok));
    QCOMPARE(seenFormat, Qt::PlainText);
}

void TestQtSocketTimer::sameErrorIsNotStackedWhileOnScreen() {
    platform::QtDialogs dialogs;
    QStringList shown;
    bool repeated = false;
    // Answers every box (a timer does not fire again inside its own handler,
    // so the answering and the repeating are two timers).
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !repeated) return;
        shown << box->text();
        box->button(QMessageBox::Ok)->click();
    });
    // While the first box is up, the same error comes again (as from a
    // failing scan's timer), then another one.
    QTimer repeat;
    repeat.setSingleShot(true);
    QObject::connect(&repeat, &QTimer::timeout, [&] {
        repeated = true;
        dialogs.error(QStringLiteral("Cannot send."));    // on screen already: returns at once
        dialogs.error(QStringLiteral("Another error."));  // a box of its own
    });
    answer.start(5);
    repeat.start(20);
    dialogs.error(QStringLiteral("Cannot send."));
    QCOMPARE(shown, (QStringList{"Another error.", "Cannot send."}));
    // Once closed, the same text is shown again.
    shown.clear();
    dialogs.error(QStringLiteral("Cannot send."));
    QCOMPARE(shown, (QStringList{"Cannot send."}));
}

void TestQtSocketTimer::layoutScaleIsOneAt96Dpi() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    if (!qFuzzyCompare(screen->logicalDotsPerInchY(), 96.0)) QSKIP("the screen is not at 96 dpi");
    platform::RecordingDialogs dialogs;
    platform::QtPlatform qt(dialogs);
    QCOMPARE(qt.layoutScale(), 1.0);
    QVERIFY(qt.nowMs() >= 0);
}

QTEST_MAIN(TestQtSocketTimer)
#include "test_qt_socket_timer.moc"
