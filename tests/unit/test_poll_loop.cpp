// The command line's poll loop and its parts: the client socket keeps the
// contract the window's Qt socket keeps (tests/ui/test_client_socket_contract.cpp,
// the same cases against loopback peers), timers keep their schedule, and
// an interrupt reaches the loop, not the signal handler.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/interrupt.hpp"
#include "platform/poll_loop.hpp"
#include "platform/poll_parts.hpp"

namespace {

using platform::ClientSocket;
using platform::PollClientSocket;
using platform::PollLoop;

enum class Peer { Accepting, Refusing, Silent };

// Runs the loop (and `also`, the peer's side) until done() holds; false
// when it never does within the limit.
bool runUntil(const std::function<bool()>& done, const std::function<void()>& also = {}, int limitMs = 20000) {
    const auto end = PollLoop::Clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (PollLoop::Clock::now() > end) return false;
        PollLoop::instance().runOnce(5);
        if (also) also();
    }
    return true;
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

std::uint16_t portOf(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

// Peers on 127.0.0.1 only, served between the loop's passes.
class Rig {
public:
    explicit Rig(int connectLimitMs = PollClientSocket::kConnectTimeoutMs) : socket_(connectLimitMs) {
        listener_ = bound(true);
        ::fcntl(listener_, F_SETFL, O_NONBLOCK);
    }
    ~Rig() {
        for (int fd : fds_) ::close(fd);
    }
    ClientSocket& socket() { return socket_; }
    bool aim(Peer peer) {
        socket_.setHost("127.0.0.1");
        int fd = listener_;
        if (peer == Peer::Refusing) fd = bound(false);
        if (peer == Peer::Silent) fd = silent();
        if (fd < 0) return false;
        socket_.setPort(portOf(fd));
        return true;
    }
    void greetWith(const std::string& bytes) { greeting_ = bytes; }
    bool run(const std::function<bool()>& done) {
        return runUntil(done, [this] { serve(); });
    }
    // A notification later than this passes a "nothing more" check wrongly,
    // never fails a sound socket.
    void settle() {
        const auto end = PollLoop::Clock::now() + std::chrono::milliseconds(50);
        while (PollLoop::Clock::now() < end) {
            PollLoop::instance().runOnce(5);
            serve();
        }
    }
    void peerSends(const std::string& bytes) {
        if (int fd = latest(); fd >= 0) ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    void peerCloses() {
        if (int fd = latest(); fd >= 0) ::shutdown(fd, SHUT_WR);
    }
    void peerResets() {
        const int fd = latest();
        if (fd < 0) return;
        const linger reset{1, 0};  // an RST instead of a FIN
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
        peers_.back() = -1;
    }
    const std::string& received() {
        serve();
        return received_;
    }

private:
    int bound(bool listening) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        fds_.push_back(fd);
        const sockaddr_in a = loopback(0);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return -1;
        if (listening && ::listen(fd, 8) != 0) return -1;
        return fd;
    }
    // A listener that never accepts, its queue (room for one) filled: the
    // kernel drops further SYNs, so an attempt there stays pending.
    int silent() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        fds_.push_back(fd);
        const sockaddr_in a = loopback(0);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 0) != 0) return -1;
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        fds_.push_back(filler);
        const sockaddr_in to = loopback(portOf(fd));
        if (::connect(filler, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return -1;
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 10000) != 1) return -1;
        return fd;
    }
    void serve() {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) break;
            fds_.push_back(fd);
            peers_.push_back(fd);
            if (!greeting_.empty()) ::send(fd, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
        }
        char buf[65536];
        for (int fd : peers_) {
            if (fd < 0) continue;
            for (;;) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                received_.append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    int latest() {
        if (!run([this] { return !peers_.empty(); })) return -1;
        return peers_.back();
    }

    PollClientSocket socket_;
    int listener_ = -1;
    std::vector<int> fds_;
    std::vector<int> peers_;
    std::string greeting_;
    std::string received_;
};

// The notifications in order, and whether each came in a state that allows it.
struct Probe {
    std::vector<std::string> events;  // consecutive reads as one
    std::vector<std::string> wrongState;
    std::string taken;
    int errorCode = 0;
    bool takeOnRead = true;
    bool actLikeWindow = false;  // closes from the error and disconnect handlers, zeroes the code

    void attach(ClientSocket& s) {
        s.onConnecting = [this, &s] { note("connecting", !s.connected() && s.receiveLength() == 0); };
        s.onConnect = [this, &s] { note("connect", s.connected() && s.receiveLength() == 0); };
        s.onRead = [this, &s] {
            if (events.empty() || events.back() != "read") events.push_back("read");
            if (!s.connected() || s.receiveLength() == 0) wrongState.push_back("read");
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
    void note(const char* event, bool allowed) {
        events.push_back(event);
        if (!allowed) wrongState.push_back(event);
    }
    bool saw(const char* event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
    static std::string take(ClientSocket& s, std::size_t max) {
        std::string out;
        std::uint8_t buffer[4096];
        while (max > 0) {
            const std::size_t n = s.receive(buffer, std::min(max, sizeof buffer));
            if (n == 0) break;
            out.append(reinterpret_cast<const char*>(buffer), n);
            max -= n;
        }
        return out;
    }
};

using Events = std::vector<std::string>;

void send(ClientSocket& s, const std::string& bytes) {
    s.send(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

Events plus(Events a, const Events& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(PollClientSocket, CloseNotifiesOnlyAConnectedSocket) {
    const Events connected{"connecting", "connect"};
    const struct {
        int steps;  // of open, connected, close, done before the close under test
        Events before, byClose;
    } cases[] = {
        {0, {}, {}},
        {1, {}, {}},
        {2, connected, {"disconnect"}},
        {3, plus(connected, {"disconnect"}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        Rig r;
        ClientSocket& s = r.socket();
        Probe p;
        p.attach(s);
        ASSERT_TRUE(r.aim(Peer::Accepting));
        if (c.steps >= 1) {
            s.open();
            EXPECT_TRUE(p.events.empty());  // nothing runs inside the caller's open
        }
        if (c.steps >= 2) {
            ASSERT_TRUE(r.run([&] { return s.connected(); }));
        }
        if (c.steps >= 3) s.close();
        EXPECT_EQ(p.events, c.before);
        s.close();
        EXPECT_EQ(p.events, plus(c.before, c.byClose));  // at once, inside close
        r.settle();
        EXPECT_EQ(p.events, plus(c.before, c.byClose));  // an abandoned attempt stays silent
        EXPECT_FALSE(s.connected());
        EXPECT_EQ(p.wrongState, Events{});
    }
}

// Read after the connect, taken a piece at a time, and gone with the connection.
TEST(PollClientSocket, ReadsOnlyWhileConnected) {
    for (const bool greeting : {false, true}) {
        SCOPED_TRACE(greeting ? "peer sends as it accepts" : "peer sends once connected");
        Rig r;
        ClientSocket& s = r.socket();
        Probe p;
        p.takeOnRead = false;
        p.attach(s);
        if (greeting) r.greetWith("first");
        ASSERT_TRUE(r.aim(Peer::Accepting));
        s.open();
        ASSERT_TRUE(r.run([&] { return s.connected(); }));
        if (!greeting) r.peerSends("first");
        ASSERT_TRUE(r.run([&] { return s.receiveLength() == 5; }));
        EXPECT_EQ(p.events, (Events{"connecting", "connect", "read"}));
        EXPECT_EQ(Probe::take(s, 2), "fi");
        EXPECT_EQ(s.receiveLength(), 3u);
        EXPECT_EQ(Probe::take(s, 100), "rst");
        r.peerSends("second");
        ASSERT_TRUE(r.run([&] { return s.receiveLength() == 6; }));
        s.close();
        EXPECT_EQ(s.receiveLength(), 0u);
        EXPECT_EQ(Probe::take(s, 100), "");
        r.peerSends("late");
        r.settle();
        EXPECT_EQ(p.events, (Events{"connecting", "connect", "read", "disconnect"}));
        EXPECT_EQ(s.receiveLength(), 0u);
        EXPECT_EQ(p.wrongState, Events{});
    }
}

// What is sent while not connected never reaches a peer, not even later;
// each send while connected arrives whole and in order.
TEST(PollClientSocket, SendsWholeAndOnlyWhileConnected) {
    for (const std::size_t size : {std::size_t(1), std::size_t(48), std::size_t(8) << 20}) {
        SCOPED_TRACE(size);
        Rig r;
        ClientSocket& s = r.socket();
        Probe p;
        p.attach(s);
        send(s, "stray");  // never opened
        ASSERT_TRUE(r.aim(Peer::Accepting));
        s.open();
        send(s, "stray");  // connecting
        ASSERT_TRUE(r.run([&] { return s.connected(); }));
        std::string payload(size, '\0');
        for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<char>(i % 251);
        send(s, payload);
        send(s, "tail");
        std::string want = payload + "tail";
        ASSERT_TRUE(r.run([&] { return r.received().size() >= want.size(); }));
        EXPECT_TRUE(r.received() == want);
        s.close();
        send(s, "stray");  // closed again
        s.open();
        ASSERT_TRUE(r.run([&] { return s.connected(); }));
        send(s, "again");
        want += "again";
        ASSERT_TRUE(r.run([&] { return r.received().size() >= want.size(); }));
        EXPECT_TRUE(r.received() == want);
        EXPECT_EQ(p.events, (Events{"connecting", "connect", "disconnect", "connecting", "connect"}));
    }
}

TEST(PollClientSocket, FailedConnectIsOneError) {
    for (const Peer peer : {Peer::Refusing, Peer::Silent}) {
        for (const bool actLikeWindow : {false, true}) {
            SCOPED_TRACE(std::string(peer == Peer::Refusing ? "refused" : "connect limit") +
                         (actLikeWindow ? ", handler closes and zeroes the code" : ""));
            Rig r(500);  // short, so the silent peer's case ends soon
            ClientSocket& s = r.socket();
            Probe p;
            p.actLikeWindow = actLikeWindow;
            p.attach(s);
            ASSERT_TRUE(r.aim(peer));
            s.open();
            ASSERT_TRUE(r.run([&] { return p.saw("error"); }));
            r.settle();
            EXPECT_EQ(p.events, (Events{"connecting", "error"}));
            EXPECT_NE(p.errorCode, 0);
            EXPECT_FALSE(s.connected());
            EXPECT_EQ(p.wrongState, Events{});
        }
    }
}

// What the peer sent before it ended is read first; the end comes once.
TEST(PollClientSocket, PeerEndingIsOneDisconnect) {
    for (const bool reset : {false, true}) {
        for (const bool actLikeWindow : {false, true}) {
            SCOPED_TRACE(std::string(reset ? "peer resets" : "peer closes") + (actLikeWindow ? ", handler closes" : ""));
            Rig r;
            ClientSocket& s = r.socket();
            Probe p;
            p.actLikeWindow = actLikeWindow;
            p.attach(s);
            ASSERT_TRUE(r.aim(Peer::Accepting));
            s.open();
            ASSERT_TRUE(r.run([&] { return s.connected(); }));
            r.peerSends("last");
            if (reset) r.peerResets();
            else r.peerCloses();
            ASSERT_TRUE(r.run([&] { return p.saw("disconnect"); }));
            r.settle();
            const Events ending = reset ? Events{"error", "disconnect"} : Events{"disconnect"};
            EXPECT_EQ(p.events, plus({"connecting", "connect", "read"}, ending));
            EXPECT_EQ(p.taken, "last");
            if (reset) {
                EXPECT_NE(p.errorCode, 0);
            }
            EXPECT_FALSE(s.connected());
            EXPECT_EQ(p.wrongState, Events{});
        }
    }
}

TEST(PollClientSocket, HostThatIsNoDottedAddressIsOneError) {
    PollClientSocket s;
    Probe p;
    p.attach(s);
    s.setHost("localhost");  // names are never looked up
    s.setPort(44818);
    s.open();
    ASSERT_TRUE(runUntil([&] { return p.saw("error"); }));
    EXPECT_EQ(p.events, Events{"error"});
    EXPECT_FALSE(s.connected());
}

// Deadlines run from the loop in the order due, never inside the caller; a
// cancelled one never runs; a watch that an earlier handler ended is not called.
TEST(PollLoop, RunsWhatIsDueInOrderAndNothingCancelled) {
    PollLoop& loop = PollLoop::instance();
    std::vector<int> ran;
    const auto now = PollLoop::Clock::now();
    loop.at(now + std::chrono::milliseconds(2), [&] { ran.push_back(2); });
    loop.at(now, [&] { ran.push_back(1); });
    const auto cancelled = loop.at(now, [&] { ran.push_back(99); });
    loop.after(0, [&] { ran.push_back(3); });
    loop.cancel(cancelled);
    EXPECT_TRUE(ran.empty());
    ASSERT_TRUE(runUntil([&] { return ran.size() == 3; }));
    EXPECT_EQ(ran, (std::vector<int>{1, 3, 2}));

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    auto first = std::make_unique<PollLoop::Watch>();
    auto second = std::make_unique<PollLoop::Watch>();
    int calls = 0;
    for (auto* w : {first.get(), second.get()}) {
        w->setSocket(fds[0]);
        w->setRead(true);
        // Whichever runs first ends the other.
        w->onReadable = [&, w] {
            ++calls;
            if (w == first.get()) second.reset();
            else first.reset();
        };
    }
    ASSERT_TRUE(runUntil([&] { return calls > 0; }));
    EXPECT_EQ(calls, 1);  // in the pass that found both ready
    first.reset();
    second.reset();
    ::close(fds[0]);
    ::close(fds[1]);
}

// After a stall, a reply already in the buffer is handled before the
// timeout that waited for it, which the reply's handler then cancels.
TEST(PollLoop, WhatHasArrivedComesBeforeADeadlineDueInThePass) {
    PollLoop& loop = PollLoop::instance();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    bool timedOut = false;
    const auto timeout = loop.at(PollLoop::Clock::now(), [&] { timedOut = true; });
    ASSERT_EQ(::write(fds[1], "r", 1), 1);  // both due when the pass looks
    PollLoop::Watch reply;
    reply.setSocket(fds[0]);
    reply.setRead(true);
    bool handled = false;
    reply.onReadable = [&] {
        char c;
        EXPECT_EQ(::read(fds[0], &c, 1), 1);
        handled = true;
        loop.cancel(timeout);
    };
    loop.runOnce(0);
    EXPECT_TRUE(handled);
    EXPECT_FALSE(timedOut);
    reply.setRead(false);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(PollTimer, KeepsItsScheduleAndStopsWhenAsked) {
    platform::PollTimer t;
    int ticks = 0;
    t.onTimer = [&] {
        if (++ticks == 3) t.setEnabled(false);  // from its own tick
    };
    t.setInterval(0);
    t.setEnabled(true);
    for (int i = 0; i < 5; ++i) PollLoop::instance().runOnce(2);
    EXPECT_EQ(ticks, 0);  // an interval of 0 never ticks

    t.setInterval(5);
    ASSERT_TRUE(runUntil([&] { return ticks == 3; }));
    for (int i = 0; i < 5; ++i) PollLoop::instance().runOnce(10);
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(t.enabled());

    // Enabling again, or the same interval again, halfway keeps the
    // schedule (a restart would tick a whole interval later, at 3000 ms);
    // a new interval restarts it.
    using std::chrono::milliseconds;
    const auto since = [](PollLoop::Clock::time_point from) { return PollLoop::Clock::now() - from; };
    ticks = 0;
    t.setInterval(2000);
    auto armed = PollLoop::Clock::now();
    t.setEnabled(true);
    ASSERT_FALSE(runUntil([&] { return ticks > 0; }, {}, 1000));
    t.setEnabled(true);
    t.setInterval(2000);
    ASSERT_TRUE(runUntil([&] { return ticks == 1; }));
    EXPECT_GE(since(armed), milliseconds(2000));
    EXPECT_LT(since(armed), milliseconds(2900));
    t.setInterval(300);
    armed = PollLoop::Clock::now();
    ASSERT_FALSE(runUntil([&] { return ticks > 1; }, {}, 150));
    t.setInterval(400);
    ASSERT_TRUE(runUntil([&] { return ticks == 2; }));
    EXPECT_GE(since(armed), milliseconds(550));  // 150 ms, then the new period whole
    t.setEnabled(false);
}

// Set at once, run on the loop, once for signals that came together; a new
// install replaces the function.
TEST(PollLoop, InterruptReachesTheLoop) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        int first = 0;
        int second = 0;
        platform::installInterruptHandler([&] { ++first; });
        platform::installInterruptHandler([&] { ++second; });
        ::raise(signal);
        ::raise(signal);
        EXPECT_TRUE(platform::interruptRequested());
        EXPECT_EQ(second, 0);  // not from the signal handler
        ASSERT_TRUE(runUntil([&] { return second == 1; }));
        PollLoop::instance().runOnce(0);
        EXPECT_EQ(second, 1);
        EXPECT_EQ(first, 0);
        platform::installInterruptHandler({});
    }
}

// The scan's socket: datagrams from the loop with their sender, each a batch
// of its own, none after the handler stopped the socket.
TEST(PollUdpServer, DeliversFromTheLoopUntilStopped) {
    const int peer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in at = loopback(0);
    ASSERT_EQ(::bind(peer, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    platform::PollUdpServer server;
    std::vector<std::string> got;
    int batches = 0;
    server.onBatchEnd = [&] { ++batches; };
    server.onRead = [&](const std::uint8_t* data, std::size_t size, const std::string& from) {
        got.push_back(std::string(reinterpret_cast<const char*>(data), size) + "@" + from);
        if (got.size() == 2) server.setActive(false);
    };
    const std::uint8_t hello[] = {'h', 'i'};
    server.send("127.0.0.1", portOf(peer), hello, sizeof hello);
    EXPECT_THROW(server.send("127.0.0.01", portOf(peer), hello, sizeof hello), std::runtime_error);
    ASSERT_TRUE(server.active());
    char buf[16];
    ASSERT_EQ(::recv(peer, buf, sizeof buf, 0), 2);
    const sockaddr_in back = loopback(server.localPort());
    for (const char* answer : {"one", "two", "end"})
        ::sendto(peer, answer, 3, 0, reinterpret_cast<const sockaddr*>(&back), sizeof back);
    ASSERT_TRUE(runUntil([&] { return got.size() == 2; }));
    for (int i = 0; i < 5; ++i) PollLoop::instance().runOnce(5);
    EXPECT_EQ(got, (std::vector<std::string>{"one@127.0.0.1", "two@127.0.0.1"}));
    EXPECT_EQ(batches, 1);  // each datagram its own batch; none after the stop
    EXPECT_FALSE(server.gathering());
    ::close(peer);
}

}  // namespace
