// One contract for both client sockets, so the window tests' fake cannot
// drift from the program's socket: every case runs on the fake with its
// scripted peer and on the Qt socket against a loopback peer.
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/qt_client_socket.hpp"
#include "support/fake_platform.hpp"

namespace {

using platform::ClientSocket;
using platform::QtClientSocket;

enum class Peer {
    Accepting,
    Refusing,
    Silent,  // never answers the connect
};

// A client socket and the peer at the other end of it.
class Rig {
public:
    virtual ~Rig() = default;
    virtual ClientSocket& socket() = 0;
    // Points the socket at such a peer; false when it cannot be set up.
    virtual bool aim(Peer peer) = 0;
    // The accepting peer sends this as soon as it accepts.
    virtual void greetWith(const QByteArray& bytes) = 0;
    // Runs the socket and its peer until done() holds; false if it never does.
    virtual bool runUntil(const std::function<bool()>& done) = 0;
    // Lets what is still under way arrive before a "nothing more" check.
    virtual void settle() = 0;
    // The peer's end of the latest connection.
    virtual void peerSends(const QByteArray& bytes) = 0;
    virtual void peerCloses() = 0;
    virtual void peerResets() = 0;
    // What the peer received over every connection, in order.
    virtual QByteArray received() = 0;
};

// The fake, its peer played as the network would: an attempt is reported,
// then accepted, refused, or left to the connect limit on the virtual clock.
class FakeRig : public Rig {
public:
    explicit FakeRig(int connectLimitMs) : socket_(&clock_, connectLimitMs), limitMs_(connectLimitMs) {}

    ClientSocket& socket() override { return socket_; }
    bool aim(Peer peer) override {
        peer_ = peer;
        socket_.setHost("127.0.0.1");
        socket_.setPort(44818);
        return true;
    }
    void greetWith(const QByteArray& bytes) override { greeting_ = bytes; }
    bool runUntil(const std::function<bool()>& done) override {
        for (int steps = 0; steps < 100 && !done(); ++steps)
            if (!step()) break;
        return done();
    }
    void settle() override {
        runUntil([] { return false; });
    }
    void peerSends(const QByteArray& bytes) override { socket_.deliver(enip::Bytes(bytes.begin(), bytes.end())); }
    void peerCloses() override { socket_.peerClose(); }
    void peerResets() override { socket_.fail(10054); }
    QByteArray received() override {
        QByteArray all;
        for (const enip::Bytes& frame : socket_.sent)
            all.append(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size()));
        return all;
    }

private:
    // The network's next move for a pending attempt; false when none is.
    bool step() {
        if (socket_.state != fake::FakeClientSocket::State::Connecting) return false;
        if (reportedOpens_ != socket_.opens) {
            reportedOpens_ = socket_.opens;
            socket_.reportConnecting();
            return true;
        }
        switch (peer_) {
        case Peer::Accepting:
            // Sent before the socket has seen the connection.
            if (!greeting_.isEmpty()) peerSends(greeting_);
            socket_.accept();
            break;
        case Peer::Refusing: socket_.fail(10061); break;
        case Peer::Silent: clock_.advance(limitMs_); break;
        }
        return true;
    }

    fake::VirtualClock clock_;  // outlives the socket's limit timer
    fake::FakeClientSocket socket_;
    int limitMs_;
    Peer peer_ = Peer::Accepting;
    QByteArray greeting_;
    int reportedOpens_ = 0;
};

// The Qt socket against peers on 127.0.0.1 only.
class QtRig : public Rig {
public:
    explicit QtRig(int connectLimitMs) : socket_(connectLimitMs) {
        if (!server_.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0)) qFatal("no loopback listener");
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* peer = server_.nextPendingConnection()) {
                peers_.push_back(peer);
                QObject::connect(peer, &QTcpSocket::readyRead, peer, [this, peer] { received_ += peer->readAll(); });
                if (!greeting_.isEmpty()) peer->write(greeting_);
            }
        });
    }
    ~QtRig() override {
        for (int fd : fds_) ::close(fd);
    }

    ClientSocket& socket() override { return socket_; }
    bool aim(Peer peer) override {
        socket_.setHost("127.0.0.1");
        int port = server_.serverPort();
        if (peer == Peer::Refusing) port = boundPort(false);
        if (peer == Peer::Silent) port = silentPort();
        if (port <= 0) return false;
        socket_.setPort(std::uint16_t(port));
        return true;
    }
    void greetWith(const QByteArray& bytes) override { greeting_ = bytes; }
    bool runUntil(const std::function<bool()>& done) override {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > 20000) return false;
            QTest::qWait(5);
        }
        return true;
    }
    // A notification later than this passes a "nothing more" check wrongly,
    // never fails a sound socket.
    void settle() override { QTest::qWait(50); }
    void peerSends(const QByteArray& bytes) override {
        if (QTcpSocket* peer = latestPeer(); peer && peer->state() == QAbstractSocket::ConnectedState) {
            peer->write(bytes);
            peer->flush();
        }
    }
    void peerCloses() override {
        if (QTcpSocket* peer = latestPeer()) peer->disconnectFromHost();
    }
    void peerResets() override {
        QTcpSocket* peer = latestPeer();
        if (!peer) return;
        // What was written leaves first, then an RST instead of a FIN.
        while (peer->bytesToWrite() > 0 && peer->waitForBytesWritten(5000)) {
        }
        const linger reset{1, 0};
        ::setsockopt(int(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        peer->abort();
    }
    QByteArray received() override {
        for (QTcpSocket* peer : peers_) received_ += peer->readAll();
        return received_;
    }

private:
    QTcpSocket* latestPeer() {
        if (!runUntil([this] { return !peers_.empty(); })) return nullptr;
        return peers_.back();
    }
    // A port bound and held; without listen() a connect there is refused.
    int boundPort(bool listening) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        fds_.push_back(fd);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
        if (listening && ::listen(fd, 0) != 0) return -1;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return -1;
        return ntohs(addr.sin_port);
    }
    // A listener that never accepts, its queue (room for one) filled: the
    // kernel drops further SYNs, so an attempt there stays pending.
    int silentPort() {
        const int port = boundPort(true);
        if (port <= 0) return -1;
        const int listener = fds_.back();
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (filler < 0) return -1;
        fds_.push_back(filler);
        const timeval limit{10, 0};  // no hang should the queue be full already
        ::setsockopt(filler, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(std::uint16_t(port));
        if (::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
        // Readable once the filler's connection waits in the queue.
        pollfd ready{listener, POLLIN, 0};
        if (::poll(&ready, 1, 10000) != 1) return -1;
        return port;
    }

    QTcpServer server_;
    QtClientSocket socket_;
    std::vector<QTcpSocket*> peers_;  // children of server_
    std::vector<int> fds_;
    QByteArray greeting_;
    QByteArray received_;
};

const char* const kRigs[] = {"fake", "qt"};

std::unique_ptr<Rig> makeRig(const QString& name, int connectLimitMs = QtClientSocket::kConnectTimeoutMs) {
    if (name == QLatin1String("fake")) return std::make_unique<FakeRig>(connectLimitMs);
    return std::make_unique<QtRig>(connectLimitMs);
}

// The notifications in order, and whether each came in a state that allows it.
struct Probe {
    QStringList events;  // consecutive reads as one: how a stream is cut is the transport's
    QStringList wrongState;
    QByteArray taken;
    int errorCode = 0;
    bool takeOnRead = true;
    // Closes from the error and disconnect handlers and zeroes the code.
    bool actLikeWindow = false;

    void attach(ClientSocket& s) {
        s.onConnecting = [this, &s] { note("connecting", !s.connected() && s.receiveLength() == 0); };
        s.onConnect = [this, &s] { note("connect", s.connected() && s.receiveLength() == 0); };
        s.onRead = [this, &s] {
            if (events.isEmpty() || events.last() != QLatin1String("read")) events << "read";
            if (!s.connected() || s.receiveLength() == 0) wrongState << "read";
            if (takeOnRead) taken += take(s, 1 << 20);
        };
        s.onDisconnect = [this, &s] {
            note("disconnect", !s.connected() && s.receiveLength() == 0);
            if (actLikeWindow) s.close();
        };
        s.onError = [this, &s](int& code) {
            note("error", true);
            errorCode = code;
            if (!actLikeWindow) return;
            s.close();
            code = 0;
        };
    }
    void note(const char* event, bool stateAllows) {
        events << event;
        if (!stateAllows) wrongState << event;
    }
    static QByteArray take(ClientSocket& s, std::size_t max) {
        QByteArray out;
        std::uint8_t buffer[4096];
        while (max > 0) {
            const std::size_t n = s.receive(buffer, std::min(max, sizeof buffer));
            if (n == 0) break;
            out.append(reinterpret_cast<const char*>(buffer), qsizetype(n));
            max -= n;
        }
        return out;
    }
};

QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i) bytes[i] = char(i % 251);
    return bytes;
}

void send(ClientSocket& s, const QByteArray& bytes) {
    s.send(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
}

}  // namespace

class TestClientSocketContract : public QObject {
    Q_OBJECT
private slots:
    void closeNotifiesOnlyAConnectedSocket_data();
    void closeNotifiesOnlyAConnectedSocket();
    void readsOnlyWhileConnected_data();
    void readsOnlyWhileConnected();
    void sendsWholeAndOnlyWhileConnected_data();
    void sendsWholeAndOnlyWhileConnected();
    void failedConnectIsOneError_data();
    void failedConnectIsOneError();
    void peerEndingIsOneDisconnect_data();
    void peerEndingIsOneDisconnect();
};

void TestClientSocketContract::closeNotifiesOnlyAConnectedSocket_data() {
    QTest::addColumn<QString>("rig");
    QTest::addColumn<int>("steps");  // of open, connected, close, done before the close under test
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("byClose");
    const QStringList connectedEvents{"connecting", "connect"};
    for (const char* rig : kRigs) {
        QTest::addRow("%s: never opened", rig) << rig << 0 << QStringList{} << QStringList{};
        QTest::addRow("%s: connecting", rig) << rig << 1 << QStringList{} << QStringList{};
        QTest::addRow("%s: connected", rig) << rig << 2 << connectedEvents << QStringList{"disconnect"};
        QTest::addRow("%s: closed already", rig) << rig << 3 << (connectedEvents + QStringList{"disconnect"})
                                                  << QStringList{};
    }
}

void TestClientSocketContract::closeNotifiesOnlyAConnectedSocket() {
    QFETCH(QString, rig);
    QFETCH(int, steps);
    QFETCH(QStringList, before);
    QFETCH(QStringList, byClose);
    auto r = makeRig(rig);
    ClientSocket& s = r->socket();
    Probe p;
    p.attach(s);
    QVERIFY(r->aim(Peer::Accepting));
    if (steps >= 1) {
        s.open();
        QVERIFY(p.events.isEmpty());  // nothing runs inside the caller's open
    }
    if (steps >= 2) QVERIFY(r->runUntil([&] { return s.connected(); }));
    if (steps >= 3) s.close();
    QCOMPARE(p.events, before);

    s.close();
    QCOMPARE(p.events, before + byClose);  // at once, inside close
    r->settle();
    QCOMPARE(p.events, before + byClose);  // an abandoned attempt stays silent
    QVERIFY(!s.connected());
    QCOMPARE(p.wrongState, QStringList{});
}

void TestClientSocketContract::readsOnlyWhileConnected_data() {
    QTest::addColumn<QString>("rig");
    QTest::addColumn<bool>("greeting");
    for (const char* rig : kRigs) {
        QTest::addRow("%s: peer sends once connected", rig) << rig << false;
        QTest::addRow("%s: peer sends as it accepts", rig) << rig << true;
    }
}

// Read after the connect, taken a piece at a time, and gone with the connection.
void TestClientSocketContract::readsOnlyWhileConnected() {
    QFETCH(QString, rig);
    QFETCH(bool, greeting);
    auto r = makeRig(rig);
    ClientSocket& s = r->socket();
    Probe p;
    p.takeOnRead = false;
    p.attach(s);
    const QByteArray first("first");
    if (greeting) r->greetWith(first);
    QVERIFY(r->aim(Peer::Accepting));
    s.open();
    QVERIFY(r->runUntil([&] { return s.connected(); }));
    if (!greeting) r->peerSends(first);
    QVERIFY(r->runUntil([&] { return s.receiveLength() == std::size_t(first.size()); }));
    QCOMPARE(p.events, (QStringList{"connecting", "connect", "read"}));
    QCOMPARE(Probe::take(s, 2), QByteArray("fi"));
    QCOMPARE(s.receiveLength(), std::size_t(3));
    QCOMPARE(Probe::take(s, 100), QByteArray("rst"));
    QCOMPARE(s.receiveLength(), std::size_t(0));

    r->peerSends("second");
    QVERIFY(r->runUntil([&] { return s.receiveLength() == 6; }));
    s.close();
    QCOMPARE(s.receiveLength(), std::size_t(0));
    QCOMPARE(Probe::take(s, 100), QByteArray());
    r->peerSends("late");
    r->settle();
    QCOMPARE(p.events, (QStringList{"connecting", "connect", "read", "disconnect"}));
    QCOMPARE(s.receiveLength(), std::size_t(0));
    QCOMPARE(p.wrongState, QStringList{});
}

void TestClientSocketContract::sendsWholeAndOnlyWhileConnected_data() {
    QTest::addColumn<QString>("rig");
    QTest::addColumn<int>("size");
    for (const char* rig : kRigs) {
        QTest::addRow("%s: one byte", rig) << rig << 1;
        QTest::addRow("%s: a request", rig) << rig << 48;
        QTest::addRow("%s: more than the kernel takes at once", rig) << rig << 8 * 1024 * 1024;
    }
}

// What is sent while not connected never reaches a peer, not even later;
// each send while connected arrives whole and in order.
void TestClientSocketContract::sendsWholeAndOnlyWhileConnected() {
    QFETCH(QString, rig);
    QFETCH(int, size);
    auto r = makeRig(rig);
    ClientSocket& s = r->socket();
    Probe p;
    p.attach(s);
    const QByteArray stray("stray");
    send(s, stray);  // never opened
    QVERIFY(r->aim(Peer::Accepting));
    s.open();
    send(s, stray);  // connecting
    QVERIFY(r->runUntil([&] { return s.connected(); }));
    const QByteArray payload = pattern(size);
    send(s, payload);
    send(s, "tail");
    QByteArray want = payload + "tail";
    QVERIFY(r->runUntil([&] { return r->received().size() >= want.size(); }));
    QVERIFY(r->received() == want);

    s.close();
    send(s, stray);  // closed again
    s.open();
    QVERIFY(r->runUntil([&] { return s.connected(); }));
    send(s, "again");
    want += "again";
    QVERIFY(r->runUntil([&] { return r->received().size() >= want.size(); }));
    QVERIFY(r->received() == want);
    QCOMPARE(p.events, (QStringList{"connecting", "connect", "disconnect", "connecting", "connect"}));
}

void TestClientSocketContract::failedConnectIsOneError_data() {
    QTest::addColumn<QString>("rig");
    QTest::addColumn<int>("peer");
    QTest::addColumn<bool>("actLikeWindow");
    for (const char* rig : kRigs) {
        QTest::addRow("%s: refused", rig) << rig << int(Peer::Refusing) << false;
        QTest::addRow("%s: refused, handler closes and zeroes the code", rig) << rig << int(Peer::Refusing) << true;
        QTest::addRow("%s: connect limit", rig) << rig << int(Peer::Silent) << false;
        QTest::addRow("%s: connect limit, handler closes and zeroes the code", rig) << rig << int(Peer::Silent) << true;
    }
}

void TestClientSocketContract::failedConnectIsOneError() {
    QFETCH(QString, rig);
    QFETCH(int, peer);
    QFETCH(bool, actLikeWindow);
    // Short, so the silent peer's case ends soon; loopback answers at once.
    auto r = makeRig(rig, 500);
    ClientSocket& s = r->socket();
    Probe p;
    p.actLikeWindow = actLikeWindow;
    p.attach(s);
    QVERIFY(r->aim(Peer(peer)));
    s.open();
    QVERIFY(r->runUntil([&] { return p.events.contains("error"); }));
    r->settle();
    QCOMPARE(p.events, (QStringList{"connecting", "error"}));
    QVERIFY(p.errorCode != 0);
    QVERIFY(!s.connected());
    QCOMPARE(p.wrongState, QStringList{});
}

void TestClientSocketContract::peerEndingIsOneDisconnect_data() {
    QTest::addColumn<QString>("rig");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<bool>("actLikeWindow");
    QTest::addColumn<QStringList>("ending");
    const QStringList closed{"disconnect"};
    const QStringList broken{"error", "disconnect"};
    for (const char* rig : kRigs) {
        QTest::addRow("%s: peer closes", rig) << rig << false << false << closed;
        QTest::addRow("%s: peer closes, handler closes again", rig) << rig << false << true << closed;
        QTest::addRow("%s: peer resets", rig) << rig << true << false << broken;
        QTest::addRow("%s: peer resets, handler closes and zeroes the code", rig) << rig << true << true << broken;
    }
}

// What the peer sent before it ended is read first; the end comes once.
void TestClientSocketContract::peerEndingIsOneDisconnect() {
    QFETCH(QString, rig);
    QFETCH(bool, reset);
    QFETCH(bool, actLikeWindow);
    QFETCH(QStringList, ending);
    auto r = makeRig(rig);
    ClientSocket& s = r->socket();
    Probe p;
    p.actLikeWindow = actLikeWindow;
    p.attach(s);
    QVERIFY(r->aim(Peer::Accepting));
    s.open();
    QVERIFY(r->runUntil([&] { return s.connected(); }));
    r->peerSends("last");
    if (reset) r->peerResets();
    else r->peerCloses();
    QVERIFY(r->runUntil([&] { return p.events.contains("disconnect"); }));
    r->settle();
    QCOMPARE(p.events, QStringList({"connecting", "connect", "read"}) + ending);
    QCOMPARE(p.taken, QByteArray("last"));
    if (reset) QVERIFY(p.errorCode != 0);
    QVERIFY(!s.connected());
    QCOMPARE(p.wrongState, QStringList{});
}

QTEST_GUILESS_MAIN(TestClientSocketContract)
#include "test_client_socket_contract.moc"
