// encoder-sim: a simulated KT40 encoder on EtherNet/IP (TCP and UDP 44818),
// with faults on request for tests. One thread, one poll() loop.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "device.hpp"

using sim::Bytes;

namespace {

// A reply fault for one operation: every request of it (nth 0) or only the nth on a connection.
struct FaultRule {
    // nth counts per connection and per operation, starting at 1. Zero matches each request, and
    // ms is used just by the delay rules, so a duplicate rule leaves it at 0.
    sim::Op op;
    long nth = 0;
    double ms = 0;
};

// The eight context bytes sit at offset 12 of a frame. Garble takes them from the request and XORs
// them, so a client's 0x01 comes back as 0x5B.
enum class ContextMode { Echo, Zero, Garble };

// What the command line chose for the network side; the device's own settings go to sim::Config
// instead. Counters such as silentAfter, closeAfter and resetAfter use -1 for off, because 0 is a
// usable value: silentAfter 0 mutes from the first request on.
struct Options {
    std::string bind = "0.0.0.0";
    std::string udpBind;  // empty: derived from bind
    int port = 44818;
    bool keepBind = false;
    std::string ip, mask = "255.255.255.0", gateway;
    std::string stateFile, logFile;
    double udpDelayMaxMs = 0;
    double latencyMs = 0;
    long silentAfter = -1;
    bool split = false;
    bool coalesce = false;
    double coalesceWaitMs = 200;
    long closeAfter = -1;
    long resetAfter = -1;
    std::set<std::string> hostile;
    std::vector<FaultRule> duplicate, delayReply;
    std::set<sim::Op> swap;
    ContextMode context = ContextMode::Echo;
    unsigned maxConnections = 32;
    std::optional<unsigned> seed;
    double resetDelayMs = 1000;  // an accepted Identity Reset: off this long, then up again
};

// How long a --swap reply waits for the next request.
constexpr double kSwapWait = 0.5;

// Names that --hostile accepts. The server looks the modes up by string where each one acts, so a
// new mode needs an entry here as well as the code that tests for it.
const std::set<std::string> kHostileModes = {"random-bytes", "absurd-length", "drip", "reset-mid-frame",
                                             "flood", "bad-name-length", "udp-flood"};

// Goes to stdout for --help and to stderr before an unknown option ends the program. The text is
// written by hand and not tied to the option chain in main, so both have to change together.
void usage(FILE* f) {
    std::fputs(
        "usage: encoder-sim [options]\n"
        "  --bind ADDR            TCP address and UDP reply source (default 0.0.0.0)\n"
        "  --udp-bind ADDR        UDP listening address (default 0.0.0.0; --bind when that is 127.x)\n"
        "  --port N               TCP and UDP port (default 44818; 0 picks a free one, printed as 'port N')\n"
        "  --keep-bind            stay on --bind even when the stored configuration names another address\n"
        "  --ip/--mask/--gateway A  factory IP configuration (default: --bind, 255.255.255.0, x.x.x.1)\n"
        "  --vendor N --device-type N --product-code N --revision MAJ.MIN --serial HEX8\n"
        "  --name TEXT --identity-status N --identity-state N --mac XX:XX:XX:XX:XX:XX\n"
        "  --rpm R                shaft speed, negative turns the other way (default 60)\n"
        "  --time-step MS         shaft clock advances MS per position/velocity read instead of real time\n"
        "  --state FILE           keep saved parameters and IP configuration across restarts\n"
        "  --log FILE             one JSON line per request\n"
        "  --udp-delay-max MS     delay each UDP answer by a random time up to MS\n"
        "  --latency MS           delay every TCP reply by MS\n"
        "  --refuse OP[:STATUS[:EXT]][,...]  refuse operations (EXT: one additional status word)\n"
        "  --silent OP[,...]      never answer these operations ('all' for everything)\n"
        "  --silent-after N       answer nothing after N requests\n"
        "  --split                each TCP reply in two writes 20 ms apart, cut inside the header\n"
        "  --coalesce             send two consecutive replies in one write\n"
        "  --coalesce-wait MS     longest a reply waits for a partner (default 200)\n"
        "  --close-after N        close a connection after N requests on it\n"
        "  --reset-after N        reset a connection (RST) after N requests on it\n"
        "  --duplicate OP[:N][,...]  send the reply to OP (only its Nth request per connection) twice\n"
        "  --delay-reply OP:MS[:N|:all][,...]  hold the reply to the Nth (default 1st) OP request MS longer,\n"
        "                         later replies overtake it\n"
        "  --swap OP[,...]        the reply to OP follows the next reply (alone after 500 ms)\n"
        "  --context MODE         sender context of TCP replies: echo (default), zero, garble (XOR 0x5A)\n"
        "  --hostile MODE[,...]   random-bytes absurd-length drip reset-mid-frame flood bad-name-length udp-flood\n"
        "  --config-control M     factory Configuration Control: static (default), bootp, dhcp\n"
        "  --host-name TEXT       TCP/IP host name (default none)\n"
        "  --link-speed N --link-flags N  Ethernet Link speed (default 100) and interface flags (default 0x0F)\n"
        "  --lack ITEM[,...]      lack an object (CLASS: 0x05) or an attribute (CLASS/ATTR: 0x14)\n"
        "  --reset-delay MS       after an accepted Identity Reset, down this long (default 1000)\n"
        "  --truncate CLASS/ATTR:N[,...]  cut the Get reply of that attribute to N bytes (malformed values)\n"
        "  --max-connections N    (default 32)\n"
        "  --seed N               random seed\n"
        "operations: list-identity register-session get-mac get-params set-params save get-ip set-ip\n"
        "            switch get-position get-velocity set-control reset other\n",
        f);
}

// Ends the process with status 2. It never returns, which lets callers use a parsed value right
// after the check without an else branch.
[[noreturn]] void die(const std::string& msg) {
    std::fprintf(stderr, "encoder-sim: %s\n", msg.c_str());
    std::exit(2);
}

// Base 0 lets strtol read 0x22 as hexadecimal and a leading 0 as octal. errno is cleared first
// because strtol sets it on overflow but does not reset it on success. The empty string needs its
// own test, since it leaves *end at the terminator just as a full parse does.
long parseNumber(const std::string& s, const char* what) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 0);
    if (s.empty() || *end || errno) die(std::string("bad number for ") + what + ": " + s);
    return v;
}

// Accepts signs and fractions, so a negative --rpm passes. A caller that needs a range has to
// check it, as --delay-reply does for its milliseconds.
double parseReal(const std::string& s, const char* what) {
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (s.empty() || *end) die(std::string("bad number for ") + what + ": " + s);
    return v;
}

// A request count, 1 for the first.
long parseNth(const std::string& s, const char* what) {
    // Zero is turned down because FaultRule uses it to mean each request; --delay-reply offers the
    // word "all" for that.
    const long n = parseNumber(s, what);
    if (n < 1) die(std::string("bad request number for ") + what + ": " + s);
    return n;
}

// Empty items are dropped, so "a,,b" gives two entries and an empty string gives none. Callers
// therefore test for an empty result before they use the first part.
std::vector<std::string> splitList(const std::string& s, char sep = ',') {
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, sep))
        if (!item.empty()) out.push_back(item);
    return out;
}

// The result is in host order, like the addresses in IpConfig; sockAddr converts to network order
// at the socket boundary.
std::uint32_t addrOrDie(const std::string& s, const char* what) {
    std::uint32_t a;
    if (!sim::parseDotted(s, a)) die(std::string("bad address for ") + what + ": " + s);
    return a;
}

// Tests the top octet of a host-order address, so the whole 127.x range counts.
bool isLoopback(std::uint32_t a) { return (a >> 24) == 127; }

// Seconds since the first call, from a clock that does not jump when the system time is set. The
// due times and deadlines in the server are on this scale and can be compared directly.
double now() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The signal handler writes a byte here and run() polls the read end. That turns a signal into an
// ordinary poll event, so shutdown happens between rounds and not in the middle of one.
int sigPipe[2] = {-1, -1};
void onSignal(int) {
    // write() is among the few calls allowed in a signal handler. The pipe is non-blocking, so the
    // handler cannot hang even if the pipe is full; one byte in it is enough to stop the loop.
    const char c = 1;
    [[maybe_unused]] auto r = write(sigPipe[1], &c, 1);
}

sockaddr_in sockAddr(std::uint32_t hostAddr, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(hostAddr);
    return a;
}

std::string peerText(const sockaddr_in& a) {
    return sim::dotted(ntohl(a.sin_addr.s_addr)) + ":" + std::to_string(ntohs(a.sin_port));
}

// One step of a connection's output queue. pump() looks at the front only, so a chunk waits for
// those ahead of it even when its own due time has passed. Close and Reset chunks carry no data
// and end the connection once what precedes them has been written.
struct Chunk {
    enum Kind { Data, Close, Reset } kind = Data;
    double due = 0;
    Bytes data;
    bool start = false;     // first chunk of a reply: another reply may be put before it, never inside
    bool ownWrite = false;  // not merged into the write before it
};

// A reply between the device and the queue; twice: a copy follows in a write of its own.
struct Reply {
    // These are complete frames at this stage; cutting into pieces happens later in schedule(), so
    // a copy is cut the same way as its original.
    Bytes bytes;
    bool twice = false;
};

// What the fault options do to one request's reply.
struct Faults {
    // Worked out once per request by faultsFor(). An empty delayMs means no rule matched, which
    // differs from a matching delay of 0: the latter still takes the out-of-order path.
    bool duplicate = false;
    std::optional<double> delayMs;
    bool swap = false;
};

// One TCP client. Bytes arrive in `in`, complete frames go to the device, replies may wait in
// `swapped` or `held`, then sit as chunks in `queue` and finally in `out`. The descriptor is not
// closed by a destructor: run() closes it when it erases the connection, so a Conn must not be
// dropped anywhere else.
struct Conn {
    int fd = -1;
    std::string peer;
    std::uint32_t local = 0;
    Bytes in;
    sim::Session session;
    std::deque<Chunk> queue;
    Bytes out;
    // Bytes of out before this position are already sent. Both are reset together once the buffer
    // is drained.
    std::size_t outPos = 0;
    long requests = 0;
    std::map<sim::Op, long> opRequests;  // requests per operation, for the Nth-request faults
    double orderedDue = 0;               // when the last reply sent in order is due
    std::optional<Reply> held;           // --coalesce: waiting for a partner
    double heldDeadline = 0;
    std::optional<Reply> swapped;        // --swap: waiting for the next reply
    double swapDeadline = 0;
    bool flooding = false;
    double nextFlood = 0;
    // Set where a connection fails or ends; run() does the closing and erasing at the end of the
    // round, so pointers and references held during the round stay valid.
    bool dead = false;
    // Stops readConn() from parsing further frames, since a reply queued behind the closing chunk
    // could not be sent.
    bool closeQueued = false;
};

// from is the source address in host order; 0 leaves the choice to the kernel.
struct UdpReply {
    double due;
    sockaddr_in to;
    std::uint32_t from;
    Bytes data;
};

// Owns the sockets, connections and timers of the single-threaded loop. A TCP frame runs from
// readConn() through handleFrame() to emit(), queueReply() and schedule(), and pump() writes it
// when due. The device and the log are borrowed and must outlive the server. openSockets() has to
// be called before run().
class Server {
public:
    Server(Options opt, sim::Device& dev, std::uint32_t bindAddr, std::uint32_t udpBindAddr, FILE* log)
        : opt_(std::move(opt)), dev_(dev), bindAddr_(bindAddr), udpBindAddr_(udpBindAddr), log_(log) {
        // With --seed the sequence of random draws can be repeated; without it each run differs.
        rng_.seed(opt_.seed ? *opt_.seed : std::random_device{}());
        // One loopback address of the two is enough to turn away peers from other hosts on both
        // transports. It is set once and not worked out again after a restart.
        loopbackOnly_ = isLoopback(bindAddr_) || isLoopback(udpBindAddr_);
    }

    int openSockets();
    void run();

private:
    void acceptAll();
    void readUdp();
    void readConn(Conn& c);
    void handleFrame(Conn& c, const std::uint8_t* frame, std::size_t size);
    Faults faultsFor(sim::Op op, long nth) const;
    // emit() is the entrance for replies that keep their order and may be paired. Delayed replies
    // skip it and go to queueReply() with inOrder false.
    void emit(Conn& c, Reply reply, double due);
    void flushHeld(Conn& c, double due);
    // What is owed goes out after the latency, then the connection ends.
    void queueEnd(Conn& c, bool reset);
    void queueReply(Conn& c, Reply r, double due, bool inOrder);
    void schedule(Conn& c, Bytes bytes, double due, bool inOrder = true, bool ownWrite = false);
    void pump(Conn& c, double t);
    void flood(Conn& c);
    void sendUdp(const UdpReply& r);
    void logLine(const sim::Outcome& o, const char* transport, const std::string& peer, bool answered,
                 const std::uint8_t* context, const std::string& fault = {});
    bool muteNext();
    void beginRestart(std::uint8_t type);
    void finishRestart();

    Options opt_;
    sim::Device& dev_;
    std::uint32_t bindAddr_, udpBindAddr_;
    FILE* log_;
    // -1 while the device is down after a reset. poll() ignores negative descriptors, so run() can
    // keep both in fixed slots.
    int listenFd_ = -1, udpFd_ = -1;
    // A list, because run() keeps Conn pointers across acceptAll(), and adding to a list does not
    // move the existing elements.
    std::list<Conn> conns_;
    // Keyed by due time, so the next datagram is at the front. Random delays can thus put answers
    // in another order than their requests; equal keys keep the order of insertion.
    std::multimap<double, UdpReply> udpQueue_;
    std::mt19937 rng_;
    long totalRequests_ = 0;
    bool loopbackOnly_ = false;
    std::optional<double> restartAt_;  // down after a reset until then
    std::uint8_t restartType_ = 0;
};

// Binds TCP and UDP to one port number and returns it. With port 0 the kernel picks the TCP port
// and UDP then tries the same number; if that is taken, both sockets are closed and a new pick is
// made, up to 50 times. With a fixed port the first failure ends the program.
int Server::openSockets() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // Connections the server closed linger in TIME_WAIT on this port, and without SO_REUSEADDR
        // the bind after a simulated restart could fail because of them.
        int one = 1;
        setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The stored configuration may name an address the lab adds only after start.
        setsockopt(listenFd_, IPPROTO_IP, IP_FREEBIND, &one, sizeof one);
        auto a = sockAddr(bindAddr_, opt_.port);
        if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            die("cannot bind TCP " + sim::dotted(bindAddr_) + ":" + std::to_string(opt_.port) + ": " +
                std::strerror(errno));
        // Reads the port back, since with port 0 it is known only after the bind.
        socklen_t len = sizeof a;
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
        const int port = ntohs(a.sin_port);
        if (listen(listenFd_, 64) != 0) die(std::string("listen: ") + std::strerror(errno));

        udpFd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        setsockopt(udpFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // Makes recvmsg() report the local address a datagram came in on, which readUdp() needs
        // when the server is bound to all addresses.
        setsockopt(udpFd_, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
        setsockopt(udpFd_, IPPROTO_IP, IP_FREEBIND, &one, sizeof one);
        auto u = sockAddr(udpBindAddr_, port);
        if (bind(udpFd_, reinterpret_cast<sockaddr*>(&u), sizeof u) == 0) {
            opt_.port = port;  // a restart binds the same port again
            return port;
        }
        // errno is kept first, because the close() calls below may change it.
        const int err = errno;
        close(udpFd_);
        close(listenFd_);
        if (opt_.port != 0 || err != EADDRINUSE)
            die("cannot bind UDP " + sim::dotted(udpBindAddr_) + ":" + std::to_string(port) + ": " +
                std::strerror(err));
    }
    die("no free port for both TCP and UDP");
}

// Counts TCP and UDP requests together and must run before dev_.handle(), since the device reads
// the muted flag there. With --silent-after 3 the first three requests are answered and the fourth
// is the first muted one.
bool Server::muteNext() {
    ++totalRequests_;
    const bool mute = opt_.silentAfter >= 0 && totalRequests_ > opt_.silentAfter;
    dev_.setMuted(mute);
    return mute;
}

void Server::logLine(const sim::Outcome& o, const char* transport, const std::string& peer, bool answered,
                     const std::uint8_t* context, const std::string& fault) {
    // Writes one JSON object per request and returns at once without --log. context must point at
    // eight readable bytes; both callers pass offset 12 of a frame of at least 24 bytes.
    if (!log_) return;
    std::string s = "{\"t\":" + std::to_string(now()) + ",\"kind\":\"" + o.kind + "\",\"transport\":\"" +
                    transport + "\",\"peer\":\"" + peer + "\",\"context\":\"" +
                    sim::hex(Bytes(context, context + 8)) + "\"";
    if (o.op) s += ",\"op\":\"" + std::string(sim::opName(*o.op)) + "\"";
    if (o.hasPath) {
        s += ",\"path\":[";
        for (std::size_t i = 0; i < o.path.size(); ++i) s += (i ? "," : "") + std::to_string(o.path[i]);
        s += "]";
    }
    s += ",\"data\":\"" + sim::hex(o.requestData) + "\"";
    // Stays null for an unanswered request. The general status wins when there is one. For Get,
    // Set and Save a refusal in the encapsulation header is not put here but shows up as
    // encap_status, so that the two kinds of status are not confused.
    std::optional<long> status;
    if (answered) {
        if (o.generalStatus) status = *o.generalStatus;
        else if (o.encapStatus && o.kind != "Get" && o.kind != "Set" && o.kind != "Save") status = *o.encapStatus;
    }
    s += ",\"status\":" + (status ? std::to_string(*status) : std::string("null"));
    if (answered && o.encapStatus) s += ",\"encap_status\":" + std::to_string(*o.encapStatus);
    if (answered && o.kind == "Get" && o.generalStatus) s += ",\"reply\":\"" + sim::hex(o.replyData) + "\"";
    if (answered && o.value) s += ",\"value\":" + std::to_string(*o.value);
    if (!o.note.empty()) s += ",\"note\":\"" + o.note + "\"";
    if (!fault.empty()) s += ",\"fault\":\"" + fault + "\"";
    s += "}\n";
    std::fputs(s.c_str(), log_);
    // Flushed per line, so a test can read the entry while the simulator is still running.
    std::fflush(log_);
}

void Server::acceptAll() {
    // Takes connections until the non-blocking accept fails, which normally means the backlog is
    // empty.
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        // An unwanted peer is accepted and closed at once, so it sees its connection end instead
        // of waiting in the backlog.
        if (conns_.size() >= opt_.maxConnections || (loopbackOnly_ && !isLoopback(ntohl(peer.sin_addr.s_addr)))) {
            close(fd);
            continue;
        }
        // Without TCP_NODELAY the kernel could hold back a small write and join it with the next
        // one, which would undo the separate writes that --split, drip and duplicate rely on.
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // With a server bound to all addresses only the accepted socket knows which local address
        // the client used; the device gets it with each request.
        sockaddr_in local{};
        len = sizeof local;
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
        Conn c;
        c.fd = fd;
        c.peer = peerText(peer);
        c.local = ntohl(local.sin_addr.s_addr);
        conns_.push_back(std::move(c));
    }
}

void Server::readUdp() {
    // Reads datagrams until none is left. Each valid one is handled and logged at once, while its
    // answer goes through udpQueue_ even without a delay.
    for (;;) {
        std::uint8_t buf[2048];
        char control[256];
        sockaddr_in peer{};
        iovec iov{buf, sizeof buf};
        msghdr msg{};
        msg.msg_name = &peer;
        msg.msg_namelen = sizeof peer;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(udpFd_, &msg, 0);
        if (n < 0) return;
        // IP_PKTINFO gives the local address for the datagram in ipi_spec_dst. For a broadcast
        // this is an address of the machine, not the broadcast address, so it can serve as the
        // source of the answer.
        std::uint32_t local = 0;
        for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm))
            if (cm->cmsg_level == IPPROTO_IP && cm->cmsg_type == IP_PKTINFO)
                local = ntohl(reinterpret_cast<in_pktinfo*>(CMSG_DATA(cm))->ipi_spec_dst.s_addr);
        // A datagram is one frame; its Length must agree with what arrived.
        if (n < 24 || static_cast<std::size_t>(n) != 24u + static_cast<unsigned>(buf[2] | (buf[3] << 8))) continue;
        // A specific TCP bind address wins, so that the answer names the address a client can then
        // connect to.
        const std::uint32_t from = bindAddr_ ? bindAddr_ : local;
        const bool mute = muteNext();
        auto o = dev_.handle(buf, static_cast<std::size_t>(n), nullptr, from, true, now());
        // A peer outside loopback is still handled and logged, but the log shows it as unanswered
        // and nothing is queued for it.
        const bool allowed = !loopbackOnly_ || isLoopback(ntohl(peer.sin_addr.s_addr));
        logLine(o, "udp", peerText(peer), o.reply.has_value() && allowed && !mute, buf + 12);
        if (!o.reply || !allowed) continue;
        // The delay is drawn once per request, so the copies made by udp-flood share it and leave
        // together.
        double delay = 0;
        if (opt_.udpDelayMaxMs > 0)
            delay = std::uniform_real_distribution<double>(0, opt_.udpDelayMaxMs / 1000.0)(rng_);
        const int copies = opt_.hostile.count("udp-flood") ? 100 : 1;
        for (int i = 0; i < copies; ++i) udpQueue_.emplace(now() + delay, UdpReply{now() + delay, peer, from, *o.reply});
    }
}

void Server::sendUdp(const UdpReply& r) {
    // The buffer is zeroed and sized with CMSG_SPACE, which includes the padding; cmsg_len below
    // takes CMSG_LEN, which does not include the trailing part.
    char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    iovec iov{const_cast<std::uint8_t*>(r.data.data()), r.data.size()};
    msghdr msg{};
    sockaddr_in to = r.to;
    msg.msg_name = &to;
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (r.from) {  // answer from the device's own address, also for a broadcast request
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* cm = CMSG_FIRSTHDR(&msg);
        cm->cmsg_level = IPPROTO_IP;
        cm->cmsg_type = IP_PKTINFO;
        cm->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo pi{};
        pi.ipi_spec_dst.s_addr = htonl(r.from);
        std::memcpy(CMSG_DATA(cm), &pi, sizeof pi);
    }
    sendmsg(udpFd_, &msg, MSG_NOSIGNAL);
}

void Server::readConn(Conn& c) {
    std::uint8_t buf[65536];
    for (;;) {
        const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        // A return of 0 means the peer has closed its side. That and real errors end the
        // connection, and replies still queued are dropped with it. EAGAIN and EINTR just end this
        // round of reading, since poll() reports the socket again if data is left.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            c.dead = true;
            return;
        }
        if (n < 0) break;
        c.in.insert(c.in.end(), buf, buf + n);
        // A read that did not fill the buffer has most likely drained the socket, which saves a
        // further call that would return EAGAIN.
        if (static_cast<std::size_t>(n) < sizeof buf) break;
    }
    // Cuts the stream into frames of a 24-byte header plus the length held little-endian in bytes
    // 2 and 3. Bytes 4 and 0 mean 28 in total. An incomplete frame stays in c.in for the next
    // read, and several frames in one read are handled in turn.
    std::size_t pos = 0;
    while (!c.dead && !c.closeQueued && c.in.size() - pos >= 24) {
        const auto len = static_cast<std::size_t>(c.in[pos + 2] | (c.in[pos + 3] << 8));
        if (len > 4096) {  // no request of this device is near this; the stream is broken
            c.dead = true;
            break;
        }
        if (c.in.size() - pos < 24 + len) break;
        handleFrame(c, c.in.data() + pos, 24 + len);
        pos += 24 + len;
    }
    // Done once after the loop, because handleFrame() gets a pointer into c.in and erasing earlier
    // would shift the bytes under it.
    c.in.erase(c.in.begin(), c.in.begin() + static_cast<long>(pos));
}

// nth is this operation's count on the connection, already including the current request. If
// several delay rules match, the first one on the command line counts.
Faults Server::faultsFor(sim::Op op, long nth) const {
    Faults f;
    auto hits = [&](const FaultRule& r) { return r.op == op && (r.nth == 0 || r.nth == nth); };
    for (const auto& r : opt_.duplicate)
        if (hits(r)) f.duplicate = true;
    for (const auto& r : opt_.delayReply)
        if (hits(r) && !f.delayMs) f.delayMs = r.ms;
    f.swap = opt_.swap.count(op) != 0;
    return f;
}

// Takes one complete request to the device, then logs it, saves changed state, alters the reply as
// the options ask and hands it to the queue. A restart and the end of the connection come last,
// since nothing can follow the closing chunk they queue.
void Server::handleFrame(Conn& c, const std::uint8_t* frame, std::size_t size) {
    const bool mute = muteNext();
    ++c.requests;
    dev_.countIn(size);
    auto o = dev_.handle(frame, size, &c.session, c.local, false, now());
    if (o.reply) dev_.countOut(o.reply->size());
    Faults f;
    // The count goes up before the rules are tested, so the first request is number 1. Requests
    // that get no answer are counted as well.
    if (o.op) f = faultsFor(*o.op, ++c.opRequests[*o.op]);
    // A delayed reply is out of order already; a reply that releases a waiting one waits itself no more.
    if (f.delayMs || c.swapped) f.swap = false;
    // Built only for requests with a reply, so the log does not claim a fault that nobody could
    // observe. Several faults are joined by commas.
    std::string fault;
    if (o.reply) {
        if (f.duplicate) fault = "duplicate";
        if (f.delayMs) fault += fault.empty() ? "delayed" : ",delayed";
        if (f.swap) fault += fault.empty() ? "swapped" : ",swapped";
    }
    // Has to come before the reply is moved out of the outcome further down.
    logLine(o, "tcp", c.peer, o.reply.has_value() && !mute, frame + 12, fault);
    if (!o.note.empty()) {
        std::printf("%s\n", o.note.c_str());
        std::fflush(stdout);
    }
    // The file is written before the reply is queued. A failed write is reported on stderr and the
    // reply still goes out.
    if (o.stateChanged && !opt_.stateFile.empty()) {
        std::string err;
        if (!sim::saveState(opt_.stateFile, dev_.persisted(), err)) std::fprintf(stderr, "encoder-sim: %s\n", err.c_str());
    }
    if (o.reply) {
        Bytes r = std::move(*o.reply);
        if (opt_.context != ContextMode::Echo && r.size() >= 20)
            for (std::size_t i = 0; i < 8; ++i)
                r[12 + i] = opt_.context == ContextMode::Zero ? 0 : static_cast<std::uint8_t>(frame[12 + i] ^ 0x5A);
        // Overwrites the whole frame, header and context included, while keeping its size.
        if (opt_.hostile.count("random-bytes"))
            for (auto& b : r) b = static_cast<std::uint8_t>(rng_());
        // Comes after random-bytes so that the length reads 65535 even when both modes are on.
        if (opt_.hostile.count("absurd-length") && r.size() >= 4) r[2] = r[3] = 0xFF;
        Reply reply{std::move(r), f.duplicate};
        // The earliest time the reply may leave. schedule() moves it later if an earlier reply in
        // order is not due yet.
        const double due = now() + opt_.latencyMs / 1000.0;
        if (f.delayMs) {
            // Later replies go out meanwhile; a reply waiting for this one follows it.
            const double late = std::max(due, c.orderedDue) + *f.delayMs / 1000.0;
            queueReply(c, std::move(reply), late, false);
            if (c.swapped) {
                // The same due time keeps it directly behind the delayed reply: schedule() puts a
                // new reply after those that are due no later.
                queueReply(c, std::move(*c.swapped), late, false);
                c.swapped.reset();
            }
        } else if (f.swap) {
            // At most one reply waits here, since f.swap was cleared above when the slot was
            // taken.
            c.swapped = std::move(reply);
            c.swapDeadline = now() + kSwapWait;
        } else {
            emit(c, std::move(reply), due);
            if (c.swapped) {
                emit(c, std::move(*c.swapped), due);
                c.swapped.reset();
            }
        }
    }
    // The reply is already queued or waiting here, so the closing chunk that beginRestart() adds
    // comes after it.
    if (o.restart) beginRestart(*o.restart);
    if (opt_.hostile.count("flood") && !c.flooding) {
        c.flooding = true;
        c.nextFlood = now();
    }
    // Reset wins when both limits are reached by the same request.
    const bool resetNow = opt_.resetAfter >= 0 && c.requests >= opt_.resetAfter;
    const bool closeNow = resetNow || o.closeConnection || (opt_.closeAfter >= 0 && c.requests >= opt_.closeAfter);
    if (closeNow) queueEnd(c, resetNow);
}

void Server::queueEnd(Conn& c, bool reset) {
    const double due = now() + opt_.latencyMs / 1000.0;
    // The swapped reply goes first because with --coalesce emit() may park it in c.held;
    // flushHeld() then releases it. The other way round it could stay parked behind the closing
    // chunk.
    if (c.swapped) {
        emit(c, std::move(*c.swapped), due);
        c.swapped.reset();
    }
    flushHeld(c, due);
    Chunk ch;
    ch.kind = reset ? Chunk::Reset : Chunk::Close;
    // Takes the due time of the last chunk, so the connection ends as soon as that one has been
    // written and delays or latency are not cut short.
    ch.due = c.queue.empty() ? now() : c.queue.back().due;
    c.queue.push_back(std::move(ch));
    c.closeQueued = true;
}

// The reset's reply goes out, then every connection closes and the device is
// off the network until it has restarted.
void Server::beginRestart(std::uint8_t type) {
    restartType_ = type;
    restartAt_ = now() + opt_.resetDelayMs / 1000.0;
    // Connections that already have an end queued keep it, so a pending RST is not replaced by a
    // normal close.
    for (auto& c : conns_)
        if (!c.closeQueued) queueEnd(c, false);
    close(listenFd_);
    close(udpFd_);
    // poll() must not see the closed numbers, which the system may hand out again for other files.
    listenFd_ = udpFd_ = -1;
    udpQueue_.clear();
    std::printf("restarting\n");
    std::fflush(stdout);
}

void Server::finishRestart() {
    restartAt_.reset();
    // Order matters: the device applies its written configuration or factory settings first, then
    // the result is saved, and the address read afterwards is the new one.
    dev_.restart(restartType_);
    if (!opt_.stateFile.empty()) {
        std::string err;
        if (!sim::saveState(opt_.stateFile, dev_.persisted(), err)) std::fprintf(stderr, "encoder-sim: %s\n", err.c_str());
    }
    const std::uint32_t configured = dev_.currentAddress();
    // The TCP address follows the configuration as at program start. It stays put when bound to
    // all addresses or to loopback, with --keep-bind, or when no address is configured.
    if (bindAddr_ != 0 && !isLoopback(bindAddr_) && !opt_.keepBind && configured != 0) bindAddr_ = configured;
    openSockets();
    std::printf("restarted\naddress %s\n", sim::dotted(configured ? configured : bindAddr_).c_str());
    std::fflush(stdout);
}

// The replies sent in order: coalesced in pairs when asked, then queued.
void Server::emit(Conn& c, Reply reply, double due) {
    // The first reply waits in c.held and nothing is queued yet; the second one joins it and both
    // go out as one chunk. If no partner comes, pump() releases the held reply at its deadline.
    if (opt_.coalesce) {
        if (!c.held) {
            c.held = std::move(reply);
            c.heldDeadline = now() + opt_.coalesceWaitMs / 1000.0;
            return;
        }
        Reply first = std::move(*c.held);
        c.held.reset();
        // Copied only when the bytes are needed again for the duplicate; otherwise the buffer is
        // taken over.
        Bytes both = first.twice ? first.bytes : std::move(first.bytes);
        both.insert(both.end(), reply.bytes.begin(), reply.bytes.end());
        schedule(c, std::move(both), due);
        // Copies follow the write that carried their originals.
        if (first.twice) schedule(c, std::move(first.bytes), due, true, true);
        if (reply.twice) schedule(c, std::move(reply.bytes), due, true, true);
        return;
    }
    queueReply(c, std::move(reply), due, true);
}

void Server::flushHeld(Conn& c, double due) {
    if (!c.held) return;
    queueReply(c, std::move(*c.held), due, true);
    c.held.reset();
}

void Server::queueReply(Conn& c, Reply r, double due, bool inOrder) {
    // The second call marks its chunk ownWrite when the reply is a duplicate, so pump() does not
    // merge the copy into the original's write.
    if (r.twice) schedule(c, r.bytes, due, inOrder);
    schedule(c, std::move(r.bytes), due, inOrder, r.twice);
}

void Server::schedule(Conn& c, Bytes bytes, double due, bool inOrder, bool ownWrite) {
    // If the previous ordered reply is due at 1.2 and this one at 1.0, it is moved to 1.2. Without
    // that, insertion by due time below would let it overtake.
    if (inOrder) due = std::max(due, c.orderedDue);  // keep the order
    std::vector<Chunk> chunks;
    auto push = [&](Bytes b, double when, Chunk::Kind kind = Chunk::Data) {
        Chunk ch;
        ch.kind = kind;
        ch.due = when;
        ch.data = std::move(b);
        chunks.push_back(std::move(ch));
    };
    // The modes exclude each other in this order: drip, reset-mid-frame, split. Drip sends a byte
    // every 50 ms, so the last byte of a 24-byte frame is due 1.15 s after the first.
    if (opt_.hostile.count("drip")) {
        for (std::size_t i = 0; i < bytes.size(); ++i) push(Bytes{bytes[i]}, due + 0.05 * static_cast<double>(i));
    } else if (opt_.hostile.count("reset-mid-frame")) {
        // At least one byte is sent before the reset. A 24-byte frame is cut to 12, and the reset
        // chunk with the same due time follows right behind.
        const std::size_t half = std::max<std::size_t>(1, bytes.size() / 2);
        push(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(half)), due);
        push({}, due, Chunk::Reset);
        c.closeQueued = true;
    } else if (opt_.split && bytes.size() > 1) {
        // A 24-byte reply becomes 10 and 14 bytes. The lower bound of size minus one leaves at
        // least one byte for the second write.
        const std::size_t cut = std::min<std::size_t>(10, bytes.size() - 1);  // inside the header
        push(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(cut)), due);
        push(Bytes(bytes.begin() + static_cast<long>(cut), bytes.end()), due + 0.02);
    } else {
        push(std::move(bytes), due);
    }
    if (chunks.empty()) return;
    chunks.front().start = true;
    chunks.front().ownWrite = ownWrite;
    // The last chunk's time counts, so a reply in order waits until a dripped or split one before
    // it has been sent in full.
    if (inOrder) c.orderedDue = chunks.back().due;
    // Before the queued replies due later (delayed ones), never inside a reply, never before a close.
    auto at = c.queue.end();
    for (auto it = c.queue.end(); it != c.queue.begin();) {
        --it;
        if (it->kind != Chunk::Data || (it->start && it->due <= due)) break;
        if (it->start) at = it;
    }
    c.queue.insert(at, std::make_move_iterator(chunks.begin()), std::make_move_iterator(chunks.end()));
}

// Appends ten frames straight to the output buffer, past the queue and its due times.
void Server::flood(Conn& c) {
    // Unsolicited frames of every kind the client reads, with random contents.
    std::uniform_int_distribution<int> kind(0, 3);
    for (int i = 0; i < 10; ++i) {
        Bytes f;
        const std::uint8_t ctx[8] = {};
        switch (kind(rng_)) {
            case 0: f = dev_.listIdentityReply(ctx, c.local); break;
            case 1:
                f = {0x65, 0, 4, 0};
                // Four random bytes stand at offset 4; the frame is then filled up to the 24-byte
                // header and followed by the four data bytes that its length field announces.
                for (int k = 0; k < 4; ++k) f.push_back(static_cast<std::uint8_t>(rng_()));
                f.resize(24, 0);
                f.insert(f.end(), {1, 0, 0, 0});
                break;
            default: {
                const std::uint8_t svc = kind(rng_) == 2 ? 0x8E : 0x90;
                f.assign(24, 0);
                f[0] = 0x6F;
                // The item length of 8 covers the four bytes starting with svc and the four random
                // ones added next. Together with the 16 bytes before them that makes 24, which
                // goes into the length field at f[2].
                f.insert(f.end(), {0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0xB2, 0, 8, 0, svc, 0, 0, 0});
                for (int k = 0; k < 4; ++k) f.push_back(static_cast<std::uint8_t>(rng_()));
                f[2] = static_cast<std::uint8_t>(f.size() - 24);
                break;
            }
        }
        c.out.insert(c.out.end(), f.begin(), f.end());
    }
}

void Server::pump(Conn& c, double t) {
    // Comes before the check of c.held, because with --coalesce the released reply can pair up
    // with one already waiting there.
    if (c.swapped && t >= c.swapDeadline) {  // no next reply came: it goes alone
        emit(c, std::move(*c.swapped), t + opt_.latencyMs / 1000.0);
        c.swapped.reset();
    }
    if (c.held && t >= c.heldDeadline) flushHeld(c, t + opt_.latencyMs / 1000.0);
    // Ten frames every 10 ms at most. The limit on unsent bytes keeps the buffer from growing
    // without end when the client does not read.
    if (c.flooding && t >= c.nextFlood && c.out.size() - c.outPos < 256 * 1024) {
        flood(c);
        c.nextFlood = t + 0.01;
    }
    for (;;) {
        // Write what is buffered; each due data chunk is one write of its own.
        while (c.outPos < c.out.size()) {
            const ssize_t n = send(c.fd, c.out.data() + c.outPos, c.out.size() - c.outPos, MSG_NOSIGNAL);
            if (n < 0) {
                // A full socket buffer is no failure: outPos remembers how far the write got, and
                // run() asks for POLLOUT while bytes are left.
                if (errno != EAGAIN && errno != EINTR) c.dead = true;
                return;
            }
            c.outPos += static_cast<std::size_t>(n);
        }
        c.out.clear();
        c.outPos = 0;
        // Reached only with an empty output buffer, so a close or reset cannot cut off bytes of
        // the chunk before it.
        if (c.queue.empty() || c.queue.front().due > t) return;
        Chunk ch = std::move(c.queue.front());
        c.queue.pop_front();
        if (ch.kind == Chunk::Data) {
            // --split and drip switch the merging off, since after a late wake-up several pieces
            // may be due at once and would otherwise go out as one write.
            c.out = std::move(ch.data);
            // Merge every further due data chunk unless it has to be a write of its own.
            while (!opt_.split && !opt_.hostile.count("drip") && !c.queue.empty() && c.queue.front().due <= t &&
                   c.queue.front().kind == Chunk::Data && !c.queue.front().ownWrite) {
                c.out.insert(c.out.end(), c.queue.front().data.begin(), c.queue.front().data.end());
                c.queue.pop_front();
            }
        } else {
            if (ch.kind == Chunk::Reset) {
                // A linger time of zero makes the later close() send an RST instead of the normal
                // end of stream.
                linger l{1, 0};
                setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            } else {
                // Sends the end of stream after the data already written; the descriptor itself is
                // closed at the end of the round in run().
                shutdown(c.fd, SHUT_WR);
            }
            c.dead = true;
            return;
        }
    }
}

// Each round waits for input or the nearest due time, reads, then writes what is due, finishes a
// restart and removes dead connections. Reading comes before pumping, so a reply without delay
// leaves in the same round. It returns only when a signal has written to the pipe.
void Server::run() {
    std::vector<pollfd> fds;
    std::vector<Conn*> owners;
    for (;;) {
        const double t = now();
        double next = t + 1.0;
        for (auto& c : conns_) {
            if (!c.queue.empty()) next = std::min(next, c.queue.front().due);
            if (c.held) next = std::min(next, c.heldDeadline);
            if (c.swapped) next = std::min(next, c.swapDeadline);
            if (c.flooding) next = std::min(next, c.nextFlood);
        }
        if (!udpQueue_.empty()) next = std::min(next, udpQueue_.begin()->first);
        if (restartAt_) next = std::min(next, *restartAt_);
        // Rounded up by a millisecond, since poll() counts whole ones: cutting 2.7 down to 2 would
        // wake the loop early and have it spin until the chunk is due.
        const int timeout = next <= t ? 0 : static_cast<int>((next - t) * 1000.0) + 1;

        fds.clear();
        owners.clear();
        // The order is fixed: pipe, listener, UDP, then the connections from slot 3 on, with fds[3
        // + i] belonging to owners[i].
        fds.push_back({sigPipe[0], POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
        fds.push_back({udpFd_, POLLIN, 0});
        for (auto& c : conns_) {
            short ev = POLLIN;
            if (c.outPos < c.out.size()) ev |= POLLOUT;
            fds.push_back({c.fd, ev, 0});
            owners.push_back(&c);
        }
        // A signal interrupts poll(), which is not an error. The byte its handler wrote is then
        // found in the next round.
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) die(std::string("poll: ") + std::strerror(errno));
        if (fds[0].revents) return;
        if (fds[1].revents & POLLIN) acceptAll();
        if (fds[2].revents & POLLIN) readUdp();
        // Covers the connections that were polled; those acceptAll() has just added get their turn
        // in the next round.
        for (std::size_t i = 0; i < owners.size(); ++i) {
            if (fds[3 + i].revents & (POLLIN | POLLHUP | POLLERR)) readConn(*owners[i]);
        }
        // Taken again after reading, so replies queued during this round with no latency already
        // count as due.
        const double t2 = now();
        for (auto& c : conns_)
            if (!c.dead) pump(c, t2);
        // After pump(), so replies and closing chunks that are due get one more chance before the
        // device comes back.
        if (restartAt_ && t2 >= *restartAt_) finishRestart();
        while (!udpQueue_.empty() && udpQueue_.begin()->first <= t2) {
            sendUdp(udpQueue_.begin()->second);
            udpQueue_.erase(udpQueue_.begin());
        }
        // The only place where a connection is closed and removed; erase() returns the next
        // element, so the loop can go on.
        for (auto it = conns_.begin(); it != conns_.end();) {
            if (it->dead) {
                close(it->fd);
                it = conns_.erase(it);
            } else {
                ++it;
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    sim::Config cfg;
    std::string revision, serial, mac;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument and moves i past it, so the loop does not read an option's value
        // as an option.
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) die("missing value for " + a);
            return args[++i];
        };
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--bind") opt.bind = value();
        else if (a == "--udp-bind") opt.udpBind = value();
        else if (a == "--port") opt.port = static_cast<int>(parseNumber(value(), "--port"));
        else if (a == "--keep-bind") opt.keepBind = true;
        else if (a == "--ip") opt.ip = value();
        else if (a == "--mask") opt.mask = value();
        else if (a == "--gateway") opt.gateway = value();
        else if (a == "--vendor") cfg.identity.vendor = static_cast<std::uint16_t>(parseNumber(value(), "--vendor"));
        else if (a == "--device-type") cfg.identity.deviceType = static_cast<std::uint16_t>(parseNumber(value(), "--device-type"));
        else if (a == "--product-code") cfg.identity.productCode = static_cast<std::uint16_t>(parseNumber(value(), "--product-code"));
        else if (a == "--identity-status") cfg.identity.status = static_cast<std::uint16_t>(parseNumber(value(), "--identity-status"));
        else if (a == "--identity-state") cfg.identity.state = static_cast<std::uint8_t>(parseNumber(value(), "--identity-state"));
        else if (a == "--revision") revision = value();
        else if (a == "--serial") serial = value();
        else if (a == "--name") cfg.identity.name = value();
        else if (a == "--mac") mac = value();
        else if (a == "--rpm") cfg.rpm = parseReal(value(), "--rpm");
        else if (a == "--time-step") cfg.timeStepMs = parseReal(value(), "--time-step");
        else if (a == "--state") opt.stateFile = value();
        else if (a == "--log") opt.logFile = value();
        else if (a == "--udp-delay-max") opt.udpDelayMaxMs = parseReal(value(), "--udp-delay-max");
        else if (a == "--latency") opt.latencyMs = parseReal(value(), "--latency");
        else if (a == "--silent-after") opt.silentAfter = parseNumber(value(), "--silent-after");
        else if (a == "--split") opt.split = true;
        else if (a == "--coalesce") opt.coalesce = true;
        else if (a == "--coalesce-wait") opt.coalesceWaitMs = parseReal(value(), "--coalesce-wait");
        else if (a == "--close-after") opt.closeAfter = parseNumber(value(), "--close-after");
        else if (a == "--reset-after") opt.resetAfter = parseNumber(value(), "--reset-after");
        else if (a == "--config-control") {
            const std::string m = value();
            if (m == "static") cfg.factoryControl = 0;
            else if (m == "bootp") cfg.factoryControl = 1;
            else if (m == "dhcp") cfg.factoryControl = 2;
            else die("unknown --config-control mode: " + m + " (static, bootp, dhcp)");
        } else if (a == "--host-name") cfg.hostName = value();
        else if (a == "--link-speed") cfg.linkSpeed = static_cast<std::uint32_t>(parseNumber(value(), "--link-speed"));
        else if (a == "--link-flags") cfg.linkFlags = static_cast<std::uint32_t>(parseNumber(value(), "--link-flags"));
        else if (a == "--reset-delay") opt.resetDelayMs = parseReal(value(), "--reset-delay");
        else if (a == "--truncate") {
            for (const auto& item : splitList(value())) {
                // For "1/7:3" the part before the colon gives class 1 and attribute 7, the part
                // after it the size 3. Without a colon substr() takes the whole item, and the
                // check below stops before the size is read.
                const auto at = item.find(':');
                const auto parts = splitList(item.substr(0, at), '/');
                if (at == std::string::npos || parts.size() != 2) die("bad --truncate item: " + item);
                cfg.truncate[{static_cast<unsigned>(parseNumber(parts[0], "--truncate class")),
                              static_cast<unsigned>(parseNumber(parts[1], "--truncate attribute"))}] =
                    static_cast<std::size_t>(parseNumber(item.substr(at + 1), "--truncate size"));
            }
        } else if (a == "--lack") {
            for (const auto& item : splitList(value())) {
                const auto parts = splitList(item, '/');
                if (parts.empty() || parts.size() > 2) die("bad --lack item: " + item);
                const auto cls = static_cast<unsigned>(parseNumber(parts[0], "--lack class"));
                // A class alone marks the object as lacking, a class with an attribute only that
                // attribute: "0xF6" against "1/7".
                if (parts.size() == 1) cfg.lacks.objects.insert(cls);
                else cfg.lacks.attributes.insert({cls, static_cast<unsigned>(parseNumber(parts[1], "--lack attribute"))});
            }
        }
        else if (a == "--max-connections") opt.maxConnections = static_cast<unsigned>(parseNumber(value(), "--max-connections"));
        else if (a == "--seed") opt.seed = static_cast<unsigned>(parseNumber(value(), "--seed"));
        else if (a == "--refuse") {
            for (const auto& item : splitList(value())) {
                const auto parts = splitList(item, ':');
                const auto op = sim::opFromName(parts.empty() ? "" : parts[0]);
                // ListIdentity is not accepted here, though it can be silenced. A repeated
                // operation replaces its earlier entry, so the last status given counts.
                if (!op || *op == sim::Op::ListIdentity || parts.size() > 3) die("bad --refuse item: " + item);
                sim::Refusal r;
                switch (*op) {
                    case sim::Op::SetParams: r.generalStatus = 0x09; break;
                    case sim::Op::RegisterSession: r.generalStatus = 0x02; break;
                    default: r.generalStatus = 0x08; break;
                }
                if (parts.size() >= 2) r.generalStatus = static_cast<std::uint8_t>(parseNumber(parts[1], "--refuse status"));
                if (parts.size() == 3) r.extStatus = static_cast<std::uint16_t>(parseNumber(parts[2], "--refuse extended status"));
                cfg.refuse[*op] = r;
            }
        } else if (a == "--silent") {
            for (const auto& item : splitList(value())) {
                if (item == "all") {
                    // Relies on Other being the last enumerator; an operation added after it would
                    // not be covered by "all".
                    for (int k = 0; k <= static_cast<int>(sim::Op::Other); ++k) cfg.silent.insert(static_cast<sim::Op>(k));
                    continue;
                }
                const auto op = sim::opFromName(item);
                if (!op) die("bad --silent item: " + item);
                cfg.silent.insert(*op);
            }
        } else if (a == "--duplicate") {
            for (const auto& item : splitList(value())) {
                const auto parts = splitList(item, ':');
                const auto op = sim::opFromName(parts.empty() ? "" : parts[0]);
                if (!op || parts.size() > 2) die("bad --duplicate item: " + item);
                FaultRule r{*op};
                if (parts.size() == 2) r.nth = parseNth(parts[1], "--duplicate");
                opt.duplicate.push_back(r);
            }
        } else if (a == "--delay-reply") {
            for (const auto& item : splitList(value())) {
                const auto parts = splitList(item, ':');
                const auto op = sim::opFromName(parts.empty() ? "" : parts[0]);
                if (!op || parts.size() < 2 || parts.size() > 3) die("bad --delay-reply item: " + item);
                // Unlike --duplicate, the default is the first request alone. "get-position:300"
                // delays one reply per connection, "get-position:300:all" each of them.
                FaultRule r{*op, 1, parseReal(parts[1], "--delay-reply")};
                if (r.ms < 0) die("bad --delay-reply item: " + item);
                if (parts.size() == 3) r.nth = parts[2] == "all" ? 0 : parseNth(parts[2], "--delay-reply");
                opt.delayReply.push_back(r);
            }
        } else if (a == "--swap") {
            for (const auto& item : splitList(value())) {
                const auto op = sim::opFromName(item);
                if (!op) die("bad --swap item: " + item);
                opt.swap.insert(*op);
            }
        } else if (a == "--context") {
            const std::string m = value();
            if (m == "echo") opt.context = ContextMode::Echo;
            else if (m == "zero") opt.context = ContextMode::Zero;
            else if (m == "garble") opt.context = ContextMode::Garble;
            else die("unknown --context mode: " + m);
        } else if (a == "--hostile") {
            for (const auto& m : splitList(value())) {
                if (!kHostileModes.count(m)) die("unknown --hostile mode: " + m);
                opt.hostile.insert(m);
            }
        } else {
            usage(stderr);
            die("unknown option " + a);
        }
    }
    // This mode is passed on to the device configuration; the other hostile modes are applied by
    // the server.
    cfg.badNameLength = opt.hostile.count("bad-name-length") != 0;
    if (!revision.empty()) {
        // The extra %c catches trailing text: "1.7" converts two fields and passes, "1.7x"
        // converts three and is refused. The serial number and MAC checks work the same way.
        unsigned maj, min;
        char tail;
        if (std::sscanf(revision.c_str(), "%u.%u%c", &maj, &min, &tail) != 2 || maj > 255 || min > 255)
            die("bad --revision: " + revision);
        cfg.identity.revMajor = static_cast<std::uint8_t>(maj);
        cfg.identity.revMinor = static_cast<std::uint8_t>(min);
    }
    if (!serial.empty()) {
        unsigned v[4];
        char tail;
        // The length is checked as well because %2x also accepts a single digit. "12345678"
        // becomes the bytes 0x12, 0x34, 0x56, 0x78.
        if (serial.size() != 8 ||
            std::sscanf(serial.c_str(), "%2x%2x%2x%2x%c", &v[0], &v[1], &v[2], &v[3], &tail) != 4)
            die("bad --serial (8 hex digits): " + serial);
        for (std::size_t k = 0; k < 4; ++k) cfg.identity.serial[k] = static_cast<std::uint8_t>(v[k]);
    }
    if (!mac.empty()) {
        unsigned v[6];
        char tail;
        if (std::sscanf(mac.c_str(), "%x:%x:%x:%x:%x:%x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6)
            die("bad --mac: " + mac);
        for (std::size_t k = 0; k < 6; ++k) cfg.mac[k] = static_cast<std::uint8_t>(v[k]);
    }
    if (cfg.identity.name.size() > 255) die("--name longer than 255 characters");

    std::uint32_t bindAddr = addrOrDie(opt.bind, "--bind");

    sim::Persisted persisted;
    if (!opt.stateFile.empty()) {
        std::string err;
        if (!sim::loadState(opt.stateFile, persisted, err)) die(opt.stateFile + ": " + err);
        // Saved at once, so the file no longer lists the configuration as pending. If it cannot be
        // saved the program stops before it opens a socket.
        if (persisted.pendingIp) {  // power cycle: the written configuration takes effect
            persisted.ip = persisted.pendingIp;
            persisted.ipStored = true;
            persisted.pendingIp.reset();
            if (!sim::saveState(opt.stateFile, persisted, err)) die(err);
        }
    }
    sim::IpConfig ipc;  // the factory configuration
    // Uses the --bind address from the command line. This has to come before bindAddr may be
    // replaced by the stored address, or a factory reset would go back to the stored one.
    ipc.ip = opt.ip.empty() ? bindAddr : addrOrDie(opt.ip, "--ip");
    ipc.mask = addrOrDie(opt.mask, "--mask");
    // Without --gateway the first host of the network is taken: with the default mask a last octet
    // of 50 becomes 1. No address gives no gateway.
    ipc.gateway = opt.gateway.empty() ? (ipc.ip ? ((ipc.ip & ipc.mask) | 1) : 0) : addrOrDie(opt.gateway, "--gateway");
    cfg.factoryIp = ipc;
    if (!persisted.ip) {
        persisted.ip = ipc;
    } else if (bindAddr != 0 && !isLoopback(bindAddr) && !opt.keepBind) {
        bindAddr = persisted.ip->ip;  // the device now lives at its stored address
    }
    // Worked out from the final bindAddr. Outside loopback UDP listens on all addresses, because a
    // socket bound to a single one would not receive broadcast requests.
    const std::uint32_t udpBindAddr =
        !opt.udpBind.empty() ? addrOrDie(opt.udpBind, "--udp-bind") : (isLoopback(bindAddr) ? bindAddr : 0);

    FILE* log = nullptr;
    if (!opt.logFile.empty()) {
        log = std::fopen(opt.logFile.c_str(), "a");
        if (!log) die("cannot open log " + opt.logFile);
    }

    // The pipe has to exist before the handlers are installed, since a signal may arrive right
    // after.
    if (pipe2(sigPipe, O_CLOEXEC | O_NONBLOCK) != 0) die("pipe");
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // A write to a connection the peer has closed then returns an error, which pump() handles,
    // instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    // Fixes the zero point of the clock at start-up.
    now();

    // Port 0 is a placeholder: the real number is known only after openSockets() and is set before
    // run() handles any request.
    sim::Device device(cfg, persisted, 0);
    Server server(opt, device, bindAddr, udpBindAddr, log);
    const int port = server.openSockets();
    device.setPort(static_cast<std::uint16_t>(port));
    const std::uint32_t shown = persisted.ip->ip ? persisted.ip->ip : bindAddr;
    std::printf("address %s\n", sim::dotted(shown).c_str());
    std::printf("port %d\n", port);
    // Printed once both sockets are bound, so a script that waits for this line can connect. The
    // flush is needed because stdout to a pipe is buffered in blocks.
    std::printf("listening\n");
    std::fflush(stdout);
    server.run();
    if (log) std::fclose(log);
    return 0;
}
