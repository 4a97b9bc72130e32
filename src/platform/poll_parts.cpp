#include "platform/poll_parts.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "platform/udp_os.hpp"

namespace platform {

using client_socket::SocketError;
using client_socket::errorCode;
using client_socket::errorOf;

// ---- PollClientSocket ----

PollClientSocket::PollClientSocket(int connectTimeoutMs) : connectTimeoutMs_(connectTimeoutMs) {
    watch_.onReadable = [this] { readable(); };
    watch_.onWritable = [this] { writable(); };
}

PollClientSocket::~PollClientSocket() {
    // Nothing may reach the handlers while the owner is going away.
    state_ = State::Closed;
    ++attempt_;
    drop();
}

void PollClientSocket::later(int ms, std::function<void()> fn) {
    PollLoop::instance().after(ms, [alive = std::weak_ptr<char>(alive_), fn = std::move(fn)] {
        if (alive.lock()) fn();
    });
}

void PollClientSocket::open() {
    if (state_ != State::Closed) return;
    state_ = State::Connecting;
    const unsigned attempt = ++attempt_;
    // The attempt starts from the loop, so no notification runs inside the
    // caller's handler (it still has its own steps to finish).
    later(0, [this, attempt] { startAttempt(attempt); });
}

void PollClientSocket::startAttempt(unsigned attempt) {
    if (attempt != attempt_ || state_ != State::Connecting) return;
    const auto address = client_socket::parseDotted(host_);
    if (!address) {
        reportError(SocketError::HostNotFoundError);
        return;
    }
    if (onConnecting) onConnecting();
    if (attempt != attempt_ || state_ != State::Connecting) return;  // closed meanwhile
    drop();  // leftovers of an earlier connection
    int error = 0;
    fd_ = os::openTcp(error);
    if (fd_ == os::kNoSocket) {
        reportError(errorOf(error));
        return;
    }
    // One connect, one attempt: a failure is reported, never retried.
    const int started = os::startConnect(fd_, *address, port_);
    if (started == 0) {
        handleConnected();
        return;
    }
    if (started != os::kInProgress) {
        drop();
        reportError(errorOf(started));
        return;
    }
    watch_.setSocket(fd_);
    watch_.setWrite(true);
    later(connectTimeoutMs_, [this, attempt] {
        if (attempt != attempt_ || state_ != State::Connecting) return;
        state_ = State::Closed;
        ++attempt_;
        drop();
        int code = errorCode(SocketError::SocketTimeoutError);
        if (onError) onError(code);
    });
}

void PollClientSocket::connectFinished() {
    watch_.setWrite(false);
    const int error = os::pendingError(fd_);
    if (error == 0) {
        handleConnected();
        return;
    }
    drop();
    reportError(errorOf(error));
}

void PollClientSocket::handleConnected() {
    state_ = State::Connected;
    // Some devices drop a request split over two segments: Nagle off, so
    // each request leaves at once as one segment.
    os::noDelay(fd_);
    watch_.setSocket(fd_);
    watch_.setRead(true);
    if (onConnect) onConnect();
}

void PollClientSocket::close() {
    const State was = state_;
    state_ = State::Closed;
    ++attempt_;
    if (was == State::Closed) return;
    drop();
    if (was == State::Connected && onDisconnect) onDisconnect();
}

void PollClientSocket::drop() {
    watch_.setRead(false);
    watch_.setWrite(false);
    watch_.setSocket(os::kNoSocket);
    os::closeSocket(fd_);
    fd_ = os::kNoSocket;
    in_.clear();
    inPos_ = 0;
    out_.clear();
    sendError_ = 0;
}

std::size_t PollClientSocket::receive(std::uint8_t* buffer, std::size_t max) {
    const std::size_t n = std::min(max, receiveLength());
    if (n == 0) return 0;
    std::memcpy(buffer, in_.data() + inPos_, n);
    inPos_ += n;
    if (inPos_ == in_.size()) {
        in_.clear();
        inPos_ = 0;
    }
    return n;
}

void PollClientSocket::readable() {
    if (state_ != State::Connected) return;
    std::uint8_t chunk[16384];
    int error = 0;
    const std::ptrdiff_t n = os::receiveSome(fd_, chunk, sizeof chunk, error);
    if (n > 0) {
        // A full chunk leaves the rest to the next pass.
        in_.insert(in_.end(), chunk, chunk + n);
        if (onRead) onRead();
        return;  // the handler may have closed or reopened meanwhile
    }
    if (n < 0 && os::wouldBlock(error)) return;
    if (n == 0 && sendError_ != 0) {
        failConnection(sendError_);
        return;
    }
    if (n == 0) {
        // The device ended the connection in order: a disconnection.
        close();
        return;
    }
    failConnection(error);  // reset, or the connection timed out
}

void PollClientSocket::send(const std::uint8_t* data, std::size_t size) {
    if (state_ != State::Connected || size == 0 || sendError_ != 0) return;
    if (!out_.empty()) {
        // Behind what is waiting already, to keep the order.
        out_.insert(out_.end(), data, data + size);
        return;
    }
    // One write for the whole request; the kernel nearly always takes it.
    int error = 0;
    const std::ptrdiff_t n = os::sendSome(fd_, data, size, error);
    if (n == static_cast<std::ptrdiff_t>(size)) return;
    if (n < 0 && !os::wouldBlock(error)) {
        brokenBySend(error);
        return;
    }
    const std::size_t sent = n > 0 ? static_cast<std::size_t>(n) : 0;
    out_.assign(data + sent, data + size);
    watch_.setWrite(true);
}

void PollClientSocket::brokenBySend(int errnoValue) {
    // The send took the socket's error (a reset, say), so a receive will read
    // an end of stream: the error is kept for it. The broken socket reads as
    // ready, so what arrived before the break is still taken first, and the
    // report comes from the loop, not inside the sender's handler.
    sendError_ = errnoValue;
    watch_.setWrite(false);
}

void PollClientSocket::writable() {
    if (state_ == State::Connecting) {
        connectFinished();
        return;
    }
    if (state_ == State::Connected) flushPending();
}

void PollClientSocket::flushPending() {
    int error = 0;
    const std::ptrdiff_t n = out_.empty() ? 0 : os::sendSome(fd_, out_.data(), out_.size(), error);
    if (n < 0) {
        if (!os::wouldBlock(error)) brokenBySend(error);
        return;
    }
    out_.erase(out_.begin(), out_.begin() + n);
    if (out_.empty()) watch_.setWrite(false);
}

void PollClientSocket::failConnection(int errnoValue) {
    // A broken connection goes the error road; as with any other error the
    // handler's close then delivers the disconnection.
    const unsigned attempt = attempt_;
    watch_.setRead(false);  // the dead socket stays quiet meanwhile
    watch_.setWrite(false);
    int code = errorCode(errorOf(errnoValue));
    if (onError) onError(code);
    if (attempt == attempt_ && state_ == State::Connected) close();
}

void PollClientSocket::reportError(SocketError error) {
    const unsigned attempt = attempt_;
    int code = errorCode(error);
    if (onError) onError(code);
    // A failed attempt is over; the handler may have closed or reopened.
    if (attempt == attempt_ && state_ == State::Connecting) {
        state_ = State::Closed;
        ++attempt_;
        drop();
    }
}

// ---- PollTimer ----

PollTimer::~PollTimer() {
    if (pending_) PollLoop::instance().cancel(pending_);
}

void PollTimer::setInterval(int ms) {
    if (ms == interval_) return;
    interval_ = ms;
    apply();
}

void PollTimer::setEnabled(bool on) {
    // Enabling a running timer keeps its schedule.
    if (on == enabled_) return;
    enabled_ = on;
    apply();
}

void PollTimer::apply() {
    if (pending_) PollLoop::instance().cancel(pending_);
    pending_ = 0;
    // An interval of 0 or less never ticks.
    if (enabled_ && interval_ > 0) arm(PollLoop::Clock::now() + std::chrono::milliseconds(interval_));
}

void PollTimer::arm(PollLoop::Clock::time_point when) {
    due_ = when;
    pending_ = PollLoop::instance().at(when, [this] { fire(); });
}

void PollTimer::fire() {
    pending_ = 0;
    // The next tick first, so the handler may stop or change the timer.
    const auto now = PollLoop::Clock::now();
    auto next = due_ + std::chrono::milliseconds(interval_);
    if (next <= now) next = now + std::chrono::milliseconds(interval_);  // late: ticks lost, not bunched
    arm(next);
    if (onTimer) onTimer();
}

// ---- PollUdpServer ----

namespace {

// Four decimal parts of 0..255 without leading zeros, as inet_pton takes
// them; names are never looked up.
std::optional<std::uint32_t> parseIpv4(const std::string& text) {
    std::uint32_t value = 0;
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && (i >= text.size() || text[i++] != '.')) return std::nullopt;
        const std::size_t start = i;
        std::uint32_t octet = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3)
            octet = octet * 10 + std::uint32_t(text[i++] - '0');
        if (i == start || octet > 255 || (text[start] == '0' && i - start > 1)) return std::nullopt;
        value = (value << 8) | octet;
    }
    if (i != text.size()) return std::nullopt;
    return value;
}

std::string dotted(std::uint32_t a) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
    return text;
}

// Datagrams taken in one pass at most, so a flood cannot hold the loop.
constexpr int kReadsPerPass = 256;

}  // namespace

PollUdpServer::PollUdpServer() {
    watch_.onReadable = [this] { readable(); };
}

PollUdpServer::~PollUdpServer() { setActive(false); }

void PollUdpServer::setActive(bool on) {
    if (on == active()) return;
    if (!on) {
        watch_.setRead(false);
        watch_.setSocket(os::kNoSocket);
        os::closeSocket(socket_);
        socket_ = os::kNoSocket;
        port_ = 0;
        return;
    }
    int error = 0;
    const os::Socket socket = os::openUdp(error);
    if (socket == os::kNoSocket)
        throw std::runtime_error("Could not open the scan's UDP socket: " + os::errorText(error));
    os::setReceiveBuffer(socket, kReceiveBuffer);
    os::nonBlocking(socket);
    port_ = os::localPort(socket);
    socket_ = socket;
    watch_.setSocket(socket_);
    watch_.setRead(true);
}

void PollUdpServer::readable() {
    for (int i = 0; i < kReadsPerPass && active(); ++i) {
        std::uint32_t from = 0;
        int error = 0;
        const std::ptrdiff_t size = os::receiveFrom(socket_, buffer_.data(), buffer_.size(), from, error);
        if (size < 0) {
            // An ICMP error of an earlier send (Windows reports them here):
            // the next datagram is read as usual.
            if (error == ECONNRESET || error == ECONNREFUSED) continue;
            // A socket that fails at every call is given up, not spun on.
            if (!os::wouldBlock(error) && ++failures_ >= 100) watch_.setRead(false);
            return;
        }
        failures_ = 0;
        // The handler may stop the socket; what it read is its own copy.
        const std::vector<std::uint8_t> data(buffer_.begin(), buffer_.begin() + size);
        if (onRead) onRead(data.data(), data.size(), dotted(from));
        // Not gathering: each datagram is a batch of its own.
        if (active() && onBatchEnd) onBatchEnd();
    }
}

void PollUdpServer::send(const std::string& host, std::uint16_t port, const std::uint8_t* data, std::size_t size) {
    setActive(true);
    const auto to = parseIpv4(host);
    if (!to) throw std::runtime_error("Cannot send the scan request to \"" + host + "\": not an IPv4 address");
    int error = 0;
    const std::ptrdiff_t sent = os::sendTo(socket_, *to, port, data, size, error);
    if (sent != static_cast<std::ptrdiff_t>(size))
        throw std::runtime_error("Cannot send the scan request to " + host + ": " +
                                 (sent < 0 ? os::errorText(error) : std::string("cut short")));
}

std::size_t PollUdpServer::sendEach(std::span<const std::uint32_t> addresses, std::uint16_t port,
                                    const std::uint8_t* data, std::size_t size, std::string& why) {
    setActive(true);
    std::size_t refused = 0;
    int last = 0;
    for (const std::uint32_t a : addresses) {
        int error = 0;
        if (os::sendTo(socket_, a, port, data, size, error) == static_cast<std::ptrdiff_t>(size)) continue;
        ++refused;
        last = error;
    }
    if (refused) {
        switch (last) {
            case ENETUNREACH: why = "no route to the address"; break;
            case EACCES: why = "not allowed (a broadcast address?)"; break;
            case ENOBUFS:
            case EAGAIN: why = "the system's send buffer is full"; break;
            default: why = last ? os::errorText(last) : "cut short"; break;
        }
    }
    return refused;
}

// ---- PollInterfaceUdp ----

PollInterfaceUdp::PollInterfaceUdp(const std::string& interfaceName, std::uint32_t interfaceAddress,
                                   std::uint16_t port) {
    int error = 0;
    const char* step = "";
    socket_ = os::openInterfaceUdp(interfaceName, interfaceAddress, port, error, step);
    if (socket_ == os::kNoSocket)
        throw std::runtime_error("cannot listen on UDP port " + std::to_string(port) + " of " + interfaceName + " (" +
                                 step + "): " + os::errorText(error));
    watch_.setSocket(socket_);
    watch_.setRead(true);
    watch_.onReadable = [this] { readable(); };
}

PollInterfaceUdp::~PollInterfaceUdp() { os::closeSocket(socket_); }

void PollInterfaceUdp::readable() {
    // Everything waiting, a bounded number per pass so a flood cannot hold
    // the loop; the next pass takes the rest.
    std::vector<std::uint8_t> buffer(2048);
    for (int i = 0; i < 64; ++i) {
        std::uint32_t peer = 0;
        int error = 0;
        const std::ptrdiff_t n = os::receiveFrom(socket_, buffer.data(), buffer.size(), peer, error);
        if (n < 0) return;
        if (onRead) onRead(buffer.data(), static_cast<std::size_t>(n), peer);
    }
}

bool PollInterfaceUdp::sendTo(std::uint32_t address, std::uint16_t port, const std::uint8_t* data, std::size_t size,
                              std::string& why) {
    int error = 0;
    if (os::sendTo(socket_, address, port, data, size, error) == static_cast<std::ptrdiff_t>(size)) return true;
    why = os::errorText(error);
    return false;
}

}  // namespace platform
