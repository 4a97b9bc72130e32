#include "platform/poll_parts.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "platform/udp_os.hpp"

namespace platform {

using client_socket::SocketError;
using client_socket::errorCode;
using client_socket::errorOf;

// ---- PollClientSocket ----

PollClientSocket::PollClientSocket(int connectTimeoutMs) : OsClientSocket(connectTimeoutMs) {
    watch_.onReadable = [this] { readable(); };
    watch_.onWritable = [this] { writable(); };
}

PollClientSocket::~PollClientSocket() { shutDown(); }

void PollClientSocket::watch(std::intptr_t fd, bool read, bool write) {
    watch_.setRead(false);
    watch_.setWrite(false);
    watch_.setSocket(fd);
    if (fd == os::kNoSocket) return;
    watch_.setRead(read);
    watch_.setWrite(write);
}

void PollClientSocket::later(int ms, std::function<void()> fn) {
    PollLoop::instance().after(ms, [alive = std::weak_ptr<char>(alive_), fn = std::move(fn)] {
        if (alive.lock()) fn();
    });
}

// ---- PollTimer ----

PollTimer::~PollTimer() {
    if (pending_) PollLoop::instance().cancel(pending_);
}

void PollTimer::apply() {
    if (pending_) PollLoop::instance().cancel(pending_);
    pending_ = 0;
    // An interval of 0 or less never ticks.
    if (enabled() && interval() > 0) arm(PollLoop::Clock::now() + std::chrono::milliseconds(interval()));
}

void PollTimer::arm(PollLoop::Clock::time_point when) {
    due_ = when;
    pending_ = PollLoop::instance().at(when, [this] { fire(); });
}

void PollTimer::fire() {
    pending_ = 0;
    // The next tick first, so the handler may stop or change the timer.
    const auto now = PollLoop::Clock::now();
    const std::chrono::milliseconds period(interval());
    auto next = due_ + period;
    if (next <= now) next = now + period;  // late: ticks lost, not bunched
    arm(next);
    if (onTimer) onTimer();
}

// ---- PollUdpServer ----

namespace {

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
        if (onRead) onRead(data.data(), data.size(), os::dottedText(from));
        // Not gathering: each datagram is a batch of its own.
        if (active() && onBatchEnd) onBatchEnd();
    }
}

void PollUdpServer::send(const std::string& host, std::uint16_t port, const std::uint8_t* data, std::size_t size) {
    setActive(true);
    os::sendScanRequest(socket_, host, port, data, size);
}

std::size_t PollUdpServer::sendEach(std::span<const std::uint32_t> addresses, std::uint16_t port,
                                    const std::uint8_t* data, std::size_t size, std::string& why) {
    setActive(true);
    return os::sendToEach(socket_, addresses, port, data, size, why);
}

// ---- PollInterfaceUdp ----

PollInterfaceUdp::PollInterfaceUdp(const std::string& interfaceName, std::uint32_t interfaceAddress,
                                   std::uint16_t port)
    : socket_(os::openInterfaceUdpOrThrow(interfaceName, interfaceAddress, port)) {
    watch_.setSocket(socket_);
    watch_.setRead(true);
    watch_.onReadable = [this] { readable(); };
}

PollInterfaceUdp::~PollInterfaceUdp() { os::closeSocket(socket_); }

void PollInterfaceUdp::readable() { os::receiveEach(socket_, onRead); }

bool PollInterfaceUdp::sendTo(std::uint32_t address, std::uint16_t port, const std::uint8_t* data, std::size_t size,
                              std::string& why) {
    return os::sendDatagram(socket_, address, port, data, size, why);
}

}  // namespace platform
