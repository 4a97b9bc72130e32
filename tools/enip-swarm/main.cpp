// enip-swarm: one process answering ListIdentity for many device addresses,
// over UDP (after a random delay, as real devices answer a broadcast) and
// over TCP 44818 (at once). The sweep's tests and benchmark run it inside
// lab namespaces only.
//
//   enip-swarm --devices FILE [--delay-max MS] [--seed N] [--tcp-only]
//              [--log FILE] [--port P]
//
// FILE: one device a line, "ADDR/PREFIX SERIAL PRODUCT_CODE NAME [FLAGS]"
// (SERIAL eight hex digits as the scan shows them, NAME without blanks;
// flags "tcp-only", "mute" (takes connections, answers nothing) and
// "rev=MAJOR.MINOR", default 1.2; '#' starts a comment). A datagram to a device's address is answered by
// that device; one to a broadcast address by every device whose subnet's
// broadcast it is (255.255.255.255: all). "tcp-only" devices (or all, with
// --tcp-only) answer no datagram. Prints "listening" when ready; --log
// writes one JSON line per answer sent.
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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <queue>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The address and mask are kept in host order, so subnet arithmetic is plain bit operations; they
// are converted only where they enter or leave a socket structure. The serial stays as raw bytes
// in the order written in the device file.
struct Device {
    std::uint32_t address = 0;  // host order
    std::uint32_t mask = 0;
    std::uint8_t serial[4] = {};
    std::uint16_t productCode = 20;
    std::string name;
    bool tcpOnly = false;
    bool mute = false;
    std::uint8_t major = 1;
    std::uint8_t minor = 2;
};

// An answer waiting for its delay to run out. It holds an index into the device list, not a copy,
// so that list must not change once the loop runs.
struct Pending {
    double due;
    std::size_t device;
    sockaddr_in to;
    // Used through std::greater, this turns the priority queue into a min-heap: top() is the
    // answer due soonest.
    bool operator>(const Pending& o) const { return due > o.due; }
};

struct Connection {
    int fd = -1;
    std::size_t device = 0;
    // Bytes received but not yet consumed; a request may arrive split over several reads, or
    // several requests in one.
    Bytes in;
};

volatile sig_atomic_t g_stop = 0;
// The handler only sets a flag, which is all that is needed: the main loop tests it on each pass
// and then closes down normally.
void onSignal(int) { g_stop = 1; }

// Seconds on the steady clock, so setting the system time neither delays nor hastens queued
// answers.
double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string dotted(std::uint32_t a) {
    return std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 0xFF) + '.' + std::to_string((a >> 8) & 0xFF) +
           '.' + std::to_string(a & 0xFF);
}

// Low byte first: 44818 (0xAF12) becomes 12 AF. put16be writes AF 12.
void put16(Bytes& f, std::uint16_t v) {
    f.push_back(static_cast<std::uint8_t>(v & 0xFF));
    f.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put16be(Bytes& f, std::uint16_t v) {
    f.push_back(static_cast<std::uint8_t>(v >> 8));
    f.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

// The context must point at 8 readable bytes, which are copied into the header. The header is 24
// bytes: 12 fixed, 8 of context, 4 zero.
Bytes identityReply(const Device& d, std::uint16_t port, const std::uint8_t* context) {
    Bytes f = {0x63, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    f.insert(f.end(), context, context + 8);
    f.insert(f.end(), 4, 0);
    put16(f, 1);
    put16(f, 0x0C);
    // The 34 is everything after this field except the name: 18 bytes of version and socket
    // address, 14 from vendor to serial, one name length byte and one state byte.
    put16(f, static_cast<std::uint16_t>(34 + d.name.size()));
    put16(f, 1);  // encapsulation version
    // The embedded socket address is in network byte order, unlike the little-endian fields around
    // it.
    put16be(f, 2);
    put16be(f, port);
    for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<std::uint8_t>(d.address >> s));
    f.insert(f.end(), 8, 0);
    put16(f, 1);   // vendor
    put16(f, 34);  // device type: position sensor
    put16(f, d.productCode);
    f.push_back(d.major);
    f.push_back(d.minor);
    put16(f, 0);  // status
    f.insert(f.end(), d.serial, d.serial + 4);
    f.push_back(static_cast<std::uint8_t>(d.name.size()));
    f.insert(f.end(), d.name.begin(), d.name.end());
    f.push_back(3);  // state: operational
    // The length counts what follows the 24-byte header and is known only now, so bytes 2 and 3
    // are patched. A 10-character name gives 6 + 34 + 10 = 50, in a frame of 74 bytes.
    const auto length = static_cast<std::uint16_t>(f.size() - 24);
    f[2] = static_cast<std::uint8_t>(length & 0xFF);
    f[3] = static_cast<std::uint8_t>(length >> 8);
    return f;
}

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "enip-swarm: %s\n", why.c_str());
    std::exit(2);
}

// Returns the devices in file order; the first malformed line it detects ends the program instead
// of being skipped.
std::vector<Device> readDevices(const std::string& path) {
    std::ifstream in(path);
    if (!in) die("cannot read " + path);
    std::vector<Device> devices;
    std::string line;
    while (std::getline(in, line)) {
        // The comment is cut before the line is split, so a '#' ends the line even in the middle
        // of a name.
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string where, serial, flag;
        unsigned code = 0;
        Device d;
        if (!(words >> where)) continue;
        if (!(words >> serial >> code >> d.name) || serial.size() != 8) die("bad device line: " + line);
        while (words >> flag) {
            if (flag == "tcp-only") {
                d.tcpOnly = true;
            } else if (flag == "mute") {
                d.mute = true;
            } else if (flag.rfind("rev=", 0) == 0 && flag.find('.') != std::string::npos) {
                // stoi stops at the dot, so "rev=2.11" gives major 2 here, and the text after the
                // dot gives minor 11.
                d.major = static_cast<std::uint8_t>(std::stoi(flag.substr(4)));
                d.minor = static_cast<std::uint8_t>(std::stoi(flag.substr(flag.find('.') + 1)));
            } else {
                die("bad flag in: " + line);
            }
        }
        const auto slash = where.find('/');
        // Without a slash the prefix is 24, and the substr below then takes the whole word as the
        // address.
        const int prefix = slash == std::string::npos ? 24 : std::atoi(where.c_str() + slash + 1);
        in_addr a{};
        if (inet_pton(AF_INET, where.substr(0, slash).c_str(), &a) != 1 || prefix < 0 || prefix > 32)
            die("bad device address: " + where);
        d.address = ntohl(a.s_addr);
        // Prefix 24 gives 0xFFFFFF00. Zero is handled apart because shifting a 32-bit value by 32
        // is undefined.
        d.mask = prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - prefix);
        // Two hex digits a byte, left to right: "0012ABCD" becomes 00 12 AB CD.
        for (int i = 0; i < 4; ++i) d.serial[i] = static_cast<std::uint8_t>(std::stoul(serial.substr(2 * std::size_t(i), 2), nullptr, 16));
        d.productCode = static_cast<std::uint16_t>(code);
        devices.push_back(d);
    }
    return devices;
}

}  // namespace

int main(int argc, char** argv) {
    std::string devicesPath, logPath;
    int delayMax = 0;
    unsigned seed = std::random_device{}();
    bool tcpOnly = false;
    std::uint16_t port = 44818;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument and advances i, so the loop does not read the value as an
        // option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) die(a + " needs a value");
            return argv[++i];
        };
        if (a == "--devices") devicesPath = value();
        else if (a == "--delay-max") delayMax = std::stoi(value());
        else if (a == "--seed") seed = static_cast<unsigned>(std::stoul(value()));
        else if (a == "--tcp-only") tcpOnly = true;
        else if (a == "--log") logPath = value();
        else if (a == "--port") port = static_cast<std::uint16_t>(std::stoi(value()));
        else die("unknown option " + a);
    }
    if (devicesPath.empty()) die("--devices FILE is needed");
    const std::vector<Device> devices = readDevices(devicesPath);
    std::unordered_map<std::uint32_t, std::size_t> byAddress;
    // emplace keeps the first entry, so when two lines share an address the earlier one answers
    // unicast datagrams and connections.
    for (std::size_t i = 0; i < devices.size(); ++i) byAddress.emplace(devices[i].address, i);
    std::FILE* log = logPath.empty() ? nullptr : std::fopen(logPath.c_str(), "a");
    if (!logPath.empty() && !log) die("cannot write " + logPath);
    std::mt19937 random(seed);
    // With the default maximum of 0 every delay is 0. A fixed seed repeats the sequence of delays,
    // which are handed out in the order answers are queued.
    std::uniform_real_distribution<double> delay(0.0, delayMax / 1000.0);
    signal(SIGTERM, onSignal);
    signal(SIGINT, onSignal);
    signal(SIGPIPE, SIG_IGN);

    const int one = 1;
    const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    setsockopt(udp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(udp, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    // One wildcard socket serves all devices, so the kernel must report with each datagram which
    // address it was sent to.
    setsockopt(udp, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    const int big = 4 << 20;
    setsockopt(udp, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(udp, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) die(std::string("udp bind: ") + std::strerror(errno));
    const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(tcp, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || listen(tcp, 512) != 0)
        die(std::string("tcp listen: ") + std::strerror(errno));
    // Printed only once both sockets are bound, so whoever waits for it can send at once; the
    // flush matters when stdout is a pipe.
    std::printf("listening\n");
    std::fflush(stdout);

    constexpr std::size_t kMaxPending = 200000;
    constexpr std::size_t kMaxConnections = 1000;
    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> pending;
    std::vector<Connection> connections;
    const double start = now();
    // Times are seconds since start. Each line is flushed, so the log can be read while the
    // process runs.
    auto note = [&](const Device& d, const char* via, std::uint32_t to) {
        if (!log) return;
        std::fprintf(log, "{\"t\":%.4f,\"device\":\"%s\",\"via\":\"%s\",\"to\":\"%s\"}\n", now() - start,
                     dotted(d.address).c_str(), via, dotted(to).c_str());
        std::fflush(log);
    };
    std::uint8_t buffer[2048];
    // Each pass sends the answers that are due, waits, then drains datagrams, new connections and
    // requests. The sockets are non-blocking, so each step can be tried whatever poll reported.
    while (!g_stop) {
        const double t = now();
        while (!pending.empty() && pending.top().due <= t) {
            const Pending p = pending.top();
            pending.pop();
            const Device& d = devices[p.device];
            // Only the sender's address was queued, so UDP answers carry a zero context, while TCP
            // answers echo the request's.
            static const std::uint8_t zero[8] = {};
            const Bytes reply = identityReply(d, port, zero);
            // From the device's own address.
            char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
            iovec iov{const_cast<std::uint8_t*>(reply.data()), reply.size()};
            msghdr msg{};
            sockaddr_in to = p.to;
            msg.msg_name = &to;
            msg.msg_namelen = sizeof to;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = IPPROTO_IP;
            c->cmsg_type = IP_PKTINFO;
            c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
            in_pktinfo info{};
            // Sets the source address of the answer. Otherwise the kernel would choose one by
            // route, and answers from different devices could appear to come from the same host.
            info.ipi_spec_dst.s_addr = htonl(d.address);
            std::memcpy(CMSG_DATA(c), &info, sizeof info);
            // Only sent answers are logged; a failed one is dropped without a retry.
            if (sendmsg(udp, &msg, 0) >= 0) note(d, "udp", ntohl(p.to.sin_addr.s_addr));
        }
        std::vector<pollfd> fds = {{udp, POLLIN, 0}, {tcp, POLLIN, 0}};
        for (const Connection& c : connections) fds.push_back({c.fd, POLLIN, 0});
        int timeout = 200;
        // The cast truncates, so 1 ms is added to avoid waking early and spinning: an answer due
        // in 3.4 ms waits 4. One overdue gives 0.
        if (!pending.empty()) timeout = std::max(0, static_cast<int>((pending.top().due - now()) * 1000.0) + 1);
        // The 200 ms cap bounds how long a stop signal arriving just before poll can go unnoticed.
        // An interrupted poll carries on to the loop's test.
        if (poll(fds.data(), fds.size(), std::min(timeout, 200)) < 0 && errno != EINTR) break;
        // Datagrams: every one waiting.
        for (;;) {
            sockaddr_in from{};
            char control[256];
            iovec iov{buffer, sizeof buffer};
            // Rebuilt for every datagram because recvmsg overwrites the name and control lengths.
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = recvmsg(udp, &msg, 0);
            if (n < 0) break;
            // Shorter than a header or another command: ignored, and draining goes on.
            if (n < 24 || buffer[0] != 0x63 || buffer[1] != 0) continue;
            std::uint32_t dst = 0;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info{};
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    // ipi_addr is the destination in the packet's header, so a broadcast address
                    // is still recognisable here.
                    dst = ntohl(info.ipi_addr.s_addr);
                }
            std::vector<std::size_t> answering;
            if (auto it = byAddress.find(dst); it != byAddress.end()) {
                answering.push_back(it->second);
            } else {
                for (std::size_t i = 0; i < devices.size(); ++i)
                    if (dst == 0xFFFFFFFFu || ((devices[i].address | ~devices[i].mask) == dst && devices[i].mask != ~0u))
                        answering.push_back(i);
            }
            for (const std::size_t i : answering) {
                // Tested per device, so a full queue can cut a broadcast's answers short.
                if (tcpOnly || devices[i].tcpOnly || devices[i].mute || pending.size() >= kMaxPending) continue;
                // Each device draws its own delay, which spreads the answers to one broadcast.
                pending.push({now() + delay(random), i, from});
            }
        }
        // Connections: new ones, then requests.
        for (;;) {
            const int fd = accept4(tcp, nullptr, nullptr, SOCK_NONBLOCK);
            if (fd < 0) break;
            sockaddr_in local{};
            socklen_t len = sizeof local;
            // The listener is bound to the wildcard, so the accepted socket's local address tells
            // which device was dialled.
            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
            auto it = byAddress.find(ntohl(local.sin_addr.s_addr));
            if (it == byAddress.end() || connections.size() >= kMaxConnections) {
                close(fd);
                continue;
            }
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            connections.push_back({fd, it->second, {}});
        }
        // k advances only when a connection is kept; after an erase the next one has moved into
        // slot k.
        for (std::size_t k = 0; k < connections.size();) {
            Connection& c = connections[k];
            const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
            // No data yet is the normal case and keeps the connection. The backlog is tested
            // before the new bytes are added, so it can exceed 4096 until the next pass.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || c.in.size() > 4096) {
                close(c.fd);
                connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(k));
                continue;
            }
            if (n > 0) c.in.insert(c.in.end(), buffer, buffer + n);
            // Handles every complete request in the buffer and leaves a partial one for later
            // reads.
            while (c.in.size() >= 24) {
                // Little-endian payload length: bytes 04 00 mean 4, so the frame is complete at 28
                // bytes.
                const std::size_t length = c.in[2] | (std::size_t(c.in[3]) << 8);
                if (c.in.size() < 24 + length) break;
                if (c.in[0] == 0x63 && c.in[1] == 0 && !devices[c.device].mute) {
                    sockaddr_in peer{};
                    socklen_t plen = sizeof peer;
                    getpeername(c.fd, reinterpret_cast<sockaddr*>(&peer), &plen);
                    // The context sits at bytes 12 to 19 of the request header.
                    const Bytes reply = identityReply(devices[c.device], port, c.in.data() + 12);
                    if (send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL) >= 0)
                        note(devices[c.device], "tcp", ntohl(peer.sin_addr.s_addr));
                }
                // Consumed whether answered or not, so unknown commands and requests to mute
                // devices do not hold up those behind them.
                c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(24 + length));
            }
            ++k;
        }
    }
    // Answers still queued at this point are discarded.
    for (const Connection& c : connections) close(c.fd);
    if (log) std::fclose(log);
    return 0;
}
