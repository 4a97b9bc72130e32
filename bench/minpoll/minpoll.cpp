// The floor of the polling benchmark: the program's poll with nothing else.
// One TCP connection, RegisterSession, then a 10 ms tick that sends one
// Get_Attribute_Single of the position (0x23/1/10) or the velocity (0x23/1/24),
// alternating, one request at a time: a tick that finds a reply outstanding
// sends nothing and, like the program, is held and goes out as soon as the
// reply is in (--no-hold drops it instead). The frames are byte for byte the
// program's. Plain POSIX: timerfd, poll(), non-blocking reads.
//
//   minpoll ADDR [--port N] [--seconds S] [--interval-ms MS] [--no-hold] [--wait-go]
//
// Prints one JSON object on stdout: requests sent, replies, bad replies, wall
// time, CPU time of the poll (CLOCK_PROCESS_CPUTIME_ID, and getrusage user and
// system), the median and 90th percentile round trip. With --wait-go it prints
// {"registered":true} once the session is open and starts polling when a line
// arrives on stdin (so a profiler can attach first).
//
// Run it only against loopback or inside the lab's namespaces.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// As the program builds them: RegisterSession, and the Get template with the
// sender context "Morvanta"; bytes 4..7 take the session handle, 43/45/47 the path.
const std::uint8_t kRegister[28] = {0x65, 0x00, 0x04, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
const std::uint8_t kGet[48] = {0x6F, 0x00, 0x18, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0,
                               'M',  'o',  'r',  'v',  'a',  'n',  't',  'a',  0,    0,    0,    0,
                               0,    0,    0,    0,    0x00, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0xB2, 0x00, 0x08, 0x00, 0x0E, 0x03, 0x20, 0x23, 0x24, 0x01, 0x30, 0x00};

double now(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double tv(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "minpoll: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: minpoll ADDR [--port N] [--seconds S] [--interval-ms MS] [--no-hold] [--wait-go]\n");
    std::exit(2);
}

void sendAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd w{fd, POLLOUT, 0};
                ::poll(&w, 1, 1000);
                continue;
            }
            die("send");
        }
        p += k;
        n -= static_cast<std::size_t>(k);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) usage();
    const char* addr = argv[1];
    int port = 44818;
    double seconds = 4.0;
    int intervalMs = 10;
    bool hold = true;
    bool waitGo = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) port = std::atoi(argv[++i]);
        else if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
        else if (a == "--interval-ms" && i + 1 < argc) intervalMs = std::atoi(argv[++i]);
        else if (a == "--no-hold") hold = false;
        else if (a == "--wait-go") waitGo = true;
        else usage();
    }
    if (port <= 0 || port > 65535 || seconds <= 0 || intervalMs <= 0) usage();

    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, addr, &sa.sin_addr) != 1) usage();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) die("socket");
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) die("connect");
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // as the program does

    // The session, read blocking.
    sendAll(fd, kRegister, sizeof kRegister);
    std::uint8_t reg[28];
    for (std::size_t got = 0; got < sizeof reg;) {
        const ssize_t k = ::recv(fd, reg + got, sizeof reg - got, 0);
        if (k <= 0) die("RegisterSession reply");
        got += static_cast<std::size_t>(k);
    }
    if (reg[0] != 0x65 || reg[8] || reg[9] || reg[10] || reg[11]) {
        std::fprintf(stderr, "minpoll: RegisterSession refused\n");
        return 1;
    }
    std::uint8_t get[48];
    std::memcpy(get, kGet, sizeof get);
    std::memcpy(get + 4, reg + 4, 4);

    if (waitGo) {
        std::printf("{\"registered\":true}\n");
        std::fflush(stdout);
        char line[64];
        if (!std::fgets(line, sizeof line, stdin)) return 1;
    }

    const int tfd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK);
    if (tfd < 0) die("timerfd_create");
    itimerspec its{};
    its.it_interval.tv_sec = intervalMs / 1000;
    its.it_interval.tv_nsec = static_cast<long>(intervalMs % 1000) * 1000000L;
    its.it_value = its.it_interval;

    rusage ru0{};
    getrusage(RUSAGE_SELF, &ru0);
    const double cpu0 = now(CLOCK_PROCESS_CPUTIME_ID);
    const double t0 = now(CLOCK_MONOTONIC);
    if (timerfd_settime(tfd, 0, &its, nullptr) != 0) die("timerfd_settime");

    long sent = 0, replies = 0, bad = 0, held = 0;
    std::uint32_t tick = 0;
    bool outstanding = false, tickHeld = false, closed = false;
    double sentAt = 0;
    std::vector<double> rtts;
    rtts.reserve(static_cast<std::size_t>(seconds * 1000.0 / intervalMs) + 16);
    std::vector<std::uint8_t> in;
    in.reserve(4096);
    std::uint8_t buf[4096];

    auto sendGet = [&] {
        ++tick;
        get[47] = (tick % 2 != 0) ? 10 : 24;
        sentAt = now(CLOCK_MONOTONIC);
        sendAll(fd, get, sizeof get);
        outstanding = true;
        ++sent;
    };

    const double end = t0 + seconds;
    while (!closed) {
        const double t = now(CLOCK_MONOTONIC);
        const bool polling = t < end;
        if (!polling && !outstanding) break;
        if (!polling && t > end + 1.0) break;  // a reply that never comes
        pollfd fds[2] = {{fd, POLLIN, 0}, {tfd, POLLIN, 0}};
        if (::poll(fds, polling ? 2 : 1, polling ? -1 : 100) < 0) {
            if (errno == EINTR) continue;
            die("poll");
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t k = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (k == 0) closed = true;
            else if (k < 0 && errno != EAGAIN && errno != EINTR) die("recv");
            else if (k > 0) in.insert(in.end(), buf, buf + k);
            // Frames cut by the encapsulation Length field.
            std::size_t off = 0;
            while (in.size() - off >= 24) {
                const std::size_t len = 24u + static_cast<unsigned>(in[off + 2] | (in[off + 3] << 8));
                if (in.size() - off < len) break;
                const std::uint8_t* f = in.data() + off;
                const bool ok = f[0] == 0x6F && len >= 44 && !f[8] && !f[9] && !f[10] && !f[11] &&
                                std::memcmp(f + 12, "Morvanta", 8) == 0 && f[40] == (0x0E | 0x80) && f[42] == 0;
                if (!ok) ++bad;
                if (outstanding) {
                    outstanding = false;
                    ++replies;
                    rtts.push_back(now(CLOCK_MONOTONIC) - sentAt);
                }
                off += len;
            }
            in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(off));
            if (tickHeld && !outstanding && now(CLOCK_MONOTONIC) < end) {
                tickHeld = false;
                sendGet();
            }
        }
        if (polling && (fds[1].revents & POLLIN)) {
            std::uint64_t n = 0;
            if (::read(tfd, &n, sizeof n) == static_cast<ssize_t>(sizeof n)) {
                if (!outstanding) sendGet();
                else if (hold) {
                    tickHeld = true;
                    ++held;
                }
            }
        }
    }

    const double wall = now(CLOCK_MONOTONIC) - t0;
    const double cpu = now(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    rusage ru1{};
    getrusage(RUSAGE_SELF, &ru1);
    std::sort(rtts.begin(), rtts.end());
    auto pct = [&](double p) {
        return rtts.empty() ? 0.0 : rtts[std::min(rtts.size() - 1, static_cast<std::size_t>(p * static_cast<double>(rtts.size())))];
    };
    std::printf(
        "{\"sent\":%ld,\"replies\":%ld,\"bad_replies\":%ld,\"held_ticks\":%ld,\"closed\":%s,"
        "\"seconds\":%.6f,\"cpu_s\":%.6f,\"user_s\":%.6f,\"sys_s\":%.6f,"
        "\"rtt_median_ms\":%.4f,\"rtt_p90_ms\":%.4f,\"maxrss_kib\":%ld}\n",
        sent, replies, bad, held, closed ? "true" : "false", wall, cpu, tv(ru1.ru_utime) - tv(ru0.ru_utime),
        tv(ru1.ru_stime) - tv(ru0.ru_stime), 1000.0 * pct(0.5), 1000.0 * pct(0.9), ru1.ru_maxrss);
    ::close(tfd);
    ::close(fd);
    return 0;
}
