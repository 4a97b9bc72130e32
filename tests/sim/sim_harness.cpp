/*
 * Starts the simulator as a child process, reads its standard output through a pipe and talks to
 * it over loopback TCP and UDP. Constructing the process returns once "listening" is printed; the
 * port learnt there is then used by the TCP client and the UDP exchange. Frames are put together
 * by hand: a 24-byte header, and for object requests a 16-byte wrapper before the message. The
 * client gathers received bytes in one buffer shared by its reading methods, so what one call
 * leaves behind the next one finds. Object requests carry the handle that registering the session
 * returned.
 */
#include "sim_harness.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#ifndef ENCODER_SIM_PATH
#error ENCODER_SIM_PATH must name the simulator binary
#endif

namespace simtest {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Also true when the peer has closed or reset, because poll reports hang-up and error as events;
// the read that follows then tells which.
bool waitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0;
}

// Length counts the bytes the caller appends after these 24 and is stored low byte first: 26
// becomes 1A 00. A session or context shorter than its field leaves zeros.
Bytes header(std::uint8_t cmd, std::size_t length, const Bytes& session, const Bytes& context) {
    Bytes h(24, 0);
    h[0] = cmd;
    h[2] = static_cast<std::uint8_t>(length);
    h[3] = static_cast<std::uint8_t>(length >> 8);
    for (std::size_t i = 0; i < 4 && i < session.size(); ++i) h[4 + i] = session[i];
    for (std::size_t i = 0; i < 8 && i < context.size(); ++i) h[12 + i] = context[i];
    return h;
}

// The 16 is the size of cpf, so an 8-byte message gives Length 24 and a frame of 48 bytes. The
// message therefore starts at offset 40, where mrReply cuts replies too.
Bytes rr(const Bytes& session, const Bytes& mr) {
    const Bytes ctx = {'M', 'o', 'r', 'v', 'a', 'n', 't', 'a'};
    Bytes f = header(0x6F, 16 + mr.size(), session, ctx);
    const Bytes cpf = {0, 0, 0, 0, 0x00, 0x04, 2, 0, 0, 0, 0, 0, 0xB2, 0,
                       static_cast<std::uint8_t>(mr.size()), static_cast<std::uint8_t>(mr.size() >> 8)};
    f.insert(f.end(), cpf.begin(), cpf.end());
    f.insert(f.end(), mr.begin(), mr.end());
    return f;
}

}  // namespace

// Port 0 lets the system choose a free port, so tests can run side by side. The chosen number is
// known only from the child's output.
SimProcess::SimProcess(std::vector<std::string> args) {
    int pipeFd[2];
    if (pipe(pipeFd) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> full = {ENCODER_SIM_PATH, "--bind", "127.0.0.1", "--port", "0"};
    full.insert(full.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
        dup2(pipeFd[1], 1);
        close(pipeFd[0]);
        close(pipeFd[1]);
        std::vector<char*> argv;
        for (auto& s : full) argv.push_back(s.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // _exit skips the exit handlers and buffered output copied from the parent by fork; it is
        // reached only if execv failed.
        _exit(127);
    }
    // While the parent held this write end open, the pipe would never report end of file after the
    // child's death.
    close(pipeFd[1]);
    out_ = pipeFd[0];
    // Wait for "listening"; the simulator prints address and port before it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        drainStdout(100);
        for (const auto& l : lines_)
            if (l == "listening") {
                // Port and address already stand in lines_ here. If a prefix occurs twice, the
                // last line wins.
                for (const auto& m : lines_) {
                    if (m.rfind("port ", 0) == 0) port_ = std::stoi(m.substr(5));
                    if (m.rfind("address ", 0) == 0) address_ = m.substr(8);
                }
                return;
            }
        int status;
        // A child that died early, for example over a bad option, fails at once instead of after
        // five seconds. It has been reaped here, so pid_ is cleared.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("encoder-sim exited before listening");
        }
    }
    throw std::runtime_error("encoder-sim did not report listening");
}

// Waits up to waitMs for the first piece only, then takes what is already there. An unfinished
// line stays in partial_: "port 12" followed by "34" and a newline becomes one line, "port 1234".
void SimProcess::drainStdout(int waitMs) {
    while (waitReadable(out_, waitMs)) {
        char buf[4096];
        const ssize_t n = read(out_, buf, sizeof buf);
        // At end of file poll keeps reporting the pipe readable, so without this return the loop
        // would spin.
        if (n <= 0) return;
        partial_.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = partial_.find('\n')) != std::string::npos) {
            lines_.push_back(partial_.substr(0, nl));
            partial_.erase(0, nl + 1);
        }
        waitMs = 0;
    }
}

// Clearing pid_ keeps the destructor from signalling a process already reaped, and makes a second
// call return -1.
int SimProcess::stop() {
    if (pid_ < 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// SIGKILL cannot be held up by the child, so a failed test still ends; waitpid then removes the
// zombie.
SimProcess::~SimProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
}

Client::Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    auto a = loopback(port);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    // Without Nagle's delay a small write leaves at once, which tests that send a request in
    // pieces depend on.
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Client::~Client() {
    if (fd_ >= 0) close(fd_);
}

void Client::send(const Bytes& b) {
    // MSG_NOSIGNAL makes a closed peer an error to throw on instead of a SIGPIPE that ends the
    // test program.
    if (::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(b.size()))
        throw std::runtime_error("send");
}

// The deadline covers the whole frame, not each recv. Bytes behind the frame, or an unfinished
// frame at timeout, stay in buffer_ for the next call.
std::optional<Bytes> Client::frame(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (buffer_.size() >= 24) {
            // With Length bytes 1A 00 the total is 24 + 26 = 50.
            const auto total = static_cast<std::size_t>(24 + (buffer_[2] | (buffer_[3] << 8)));
            if (buffer_.size() >= total) {
                Bytes f(buffer_.begin(), buffer_.begin() + static_cast<long>(total));
                buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(total));
                return f;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || !waitReadable(fd_, static_cast<int>(left))) return std::nullopt;
        std::uint8_t buf[4096];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return std::nullopt;
        buffer_.insert(buffer_.end(), buf, buf + n);
    }
}

Bytes Client::recvSome(int timeoutMs) {
    // Bytes left by an earlier frame or closedWithin come first, without touching the socket.
    if (!buffer_.empty()) {
        Bytes b;
        b.swap(buffer_);
        return b;
    }
    if (!waitReadable(fd_, timeoutMs)) return {};
    std::uint8_t buf[65536];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return {};
    return Bytes(buf, buf + n);
}

bool Client::closedWithin(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || !waitReadable(fd_, static_cast<int>(left))) return false;
        std::uint8_t buf[4096];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
        // Data that arrives before the close is kept, so frame can still return it.
        if (n > 0) buffer_.insert(buffer_.end(), buf, buf + n);
    }
}

Bytes Client::registerSession() {
    send(registerSessionRequest());
    auto r = frame();
    // 28 is the header plus four data bytes.
    if (!r || r->size() != 28) throw std::runtime_error("no RegisterSession reply");
    return Bytes(r->begin() + 4, r->begin() + 8);
}

std::optional<Bytes> udpExchange(int port, const Bytes& request, int timeoutMs) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    auto a = loopback(port);
    sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    std::optional<Bytes> out;
    if (waitReadable(fd, timeoutMs)) {
        std::uint8_t buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        // The answer must come from the device's own address and port.
        if (n > 0 && from.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && ntohs(from.sin_port) == port)
            out = Bytes(buf, buf + n);
    }
    close(fd);
    return out;
}

Bytes listIdentity(const Bytes& context) { return header(0x63, 0, {}, context); }

Bytes registerSessionRequest() {
    Bytes f = header(0x65, 4, {}, {});
    f.insert(f.end(), {1, 0, 0, 0});
    return f;
}

Bytes serviceRequest(const Bytes& session, unsigned service, unsigned cls, unsigned inst, unsigned attr) {
    // The 3 is the path length in 16-bit words; 0x20, 0x24 and 0x30 introduce an 8-bit class,
    // instance and attribute. Larger numbers lose their high bits.
    return rr(session, {static_cast<std::uint8_t>(service), 3, 0x20, static_cast<std::uint8_t>(cls), 0x24,
                        static_cast<std::uint8_t>(inst), 0x30, static_cast<std::uint8_t>(attr)});
}

Bytes getRequest(const Bytes& session, unsigned cls, unsigned inst, unsigned attr) {
    return serviceRequest(session, 0x0E, cls, inst, attr);
}

Bytes setRequest(const Bytes& session, unsigned cls, unsigned inst, unsigned attr, const Bytes& data) {
    Bytes mr = {0x10, 3, 0x20, static_cast<std::uint8_t>(cls), 0x24, static_cast<std::uint8_t>(inst), 0x30,
                static_cast<std::uint8_t>(attr)};
    mr.insert(mr.end(), data.begin(), data.end());
    return rr(session, mr);
}

Bytes saveRequest(const Bytes& session, unsigned cls, unsigned inst) {
    // No attribute segment, so the path is two words long.
    return rr(session, {0x16, 2, 0x20, static_cast<std::uint8_t>(cls), 0x24, static_cast<std::uint8_t>(inst)});
}

Bytes mrReply(const Bytes& frame) {
    // A reply that is a header alone, as for an unknown session, gives an empty result.
    if (frame.size() < 40) return {};
    return Bytes(frame.begin() + 40, frame.end());
}

std::string hex(const Bytes& b) {
    std::string s;
    char buf[4];
    for (auto c : b) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        s += buf;
    }
    return s;
}

// Blanks are dropped first, then digits are taken in pairs; an odd last digit is ignored, so "0A
// 1" gives the single byte 0A.
Bytes unhex(const std::string& s) {
    Bytes b;
    std::string digits;
    for (char c : s)
        if (c != ' ') digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        b.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return b;
}

std::string tempPath(const std::string& name) {
    // mkdtemp makes a new directory for each call, so equal names in different tests do not
    // collide.
    char tmpl[] = "/tmp/encoder-sim-test-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    return std::string(dir ? dir : "/tmp") + "/" + name;
}

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string l;
    while (std::getline(in, l)) lines.push_back(l);
    return lines;
}

}  // namespace simtest
