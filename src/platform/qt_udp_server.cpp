#include "platform/qt_udp_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QMetaObject>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/qt_factories.hpp"

namespace platform {

QtUdpServer::QtUdpServer() = default;

QtUdpServer::~QtUdpServer() { closeSocket(); }

void QtUdpServer::setActive(bool on) {
    if (on == active()) return;
    if (on)
        bindSocket();
    else
        closeSocket();
}

void QtUdpServer::bindSocket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("Could not open the scan's UDP socket: ") + std::strerror(errno));
    const int yes = 1;
    const int buffer = kReceiveBuffer;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = 0;  // the system chooses
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        const std::string why = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("Could not open the scan's UDP socket: " + why);
    }
    // Capped by the system's limit; the reader thread is what keeps up.
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
        ::close(fd);
        throw std::runtime_error("Could not open the scan's UDP socket: no event descriptor");
    }
    fd_ = fd;
    wakeFd_ = wake;
    {
        std::lock_guard lock(mutex_);
        dropped_ = 0;
    }
    reader_ = std::thread([this] { readLoop(); });
}

void QtUdpServer::closeSocket() {
    if (fd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto w = ::write(wakeFd_, &one, sizeof one);
    reader_.join();
    ::close(fd_);
    ::close(wakeFd_);
    fd_ = wakeFd_ = -1;
    std::lock_guard lock(mutex_);
    queue_.clear();
    queuedBytes_ = 0;
}

void QtUdpServer::readLoop() {
    // Datagrams are taken in batches, as large as a datagram is read, and
    // queued under one lock, so the socket is drained faster than answers come.
    constexpr unsigned kBatch = 64;
    std::vector<std::uint8_t> buffers(kBatch * kDatagramSize);
    std::array<iovec, kBatch> iov{};
    std::array<sockaddr_in, kBatch> from{};
    std::array<mmsghdr, kBatch> msgs{};
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        for (;;) {
            for (unsigned i = 0; i < kBatch; ++i) {
                iov[i] = {buffers.data() + i * kDatagramSize, kDatagramSize};
                msgs[i] = {};
                msgs[i].msg_hdr.msg_iov = &iov[i];
                msgs[i].msg_hdr.msg_iovlen = 1;
                msgs[i].msg_hdr.msg_name = &from[i];
                msgs[i].msg_hdr.msg_namelen = sizeof from[i];
            }
            const int n = ::recvmmsg(fd_, msgs.data(), kBatch, MSG_DONTWAIT, nullptr);
            if (n <= 0) break;  // drained (or an error the next poll reports again)
            std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
                const std::size_t size = msgs[i].msg_len;
                if (queuedBytes_ + size + kQueuedOverhead > kMaxQueuedBytes) {
                    ++dropped_;  // full: this one goes, the queued ones stay
                    continue;
                }
                char peer[INET_ADDRSTRLEN] = {};
                ::inet_ntop(AF_INET, &from[i].sin_addr, peer, sizeof peer);
                const std::uint8_t* data = buffers.data() + i * kDatagramSize;
                queue_.push_back({std::vector<std::uint8_t>(data, data + size), peer});
                queuedBytes_ += size + kQueuedOverhead;
            }
            if (!deliveryPosted_ && !queue_.empty()) {
                deliveryPosted_ = true;
                QMetaObject::invokeMethod(&context_, [this] { deliver(); }, Qt::QueuedConnection);
            }
            if (n < static_cast<int>(kBatch)) break;
        }
    }
}

void QtUdpServer::deliver() {
    // One datagram at a time, in arrival order, each handled to completion;
    // a box opened by a handler may run this again, and it goes on in order.
    for (;;) {
        Datagram d;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                deliveryPosted_ = false;
                return;
            }
            d = std::move(queue_.front());
            queue_.pop_front();
            queuedBytes_ -= d.data.size() + kQueuedOverhead;
        }
        if (active() && onRead) onRead(d.data.data(), d.data.size(), d.peer);
    }
}

void QtUdpServer::send(const std::string& host, std::uint16_t port, const std::uint8_t* data, std::size_t size) {
    setActive(true);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1)
        throw std::runtime_error("Cannot send the scan request to \"" + host + "\": not an IPv4 address");
    const ssize_t sent = ::sendto(fd_, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent != static_cast<ssize_t>(size))
        throw std::runtime_error("Cannot send the scan request to " + host + ": " + std::strerror(errno));
}

std::uint16_t QtUdpServer::localPort() const {
    if (fd_ < 0) return 0;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
}

int QtUdpServer::receiveBufferSize() const {
    int bytes = 0;
    socklen_t length = sizeof bytes;
    if (fd_ < 0 || ::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, &length) != 0) return 0;
    return bytes;
}

std::size_t QtUdpServer::queuedDatagrams() {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::size_t QtUdpServer::droppedDatagrams() {
    std::lock_guard lock(mutex_);
    return dropped_;
}

std::unique_ptr<UdpServer> makeQtUdpServer() { return std::make_unique<QtUdpServer>(); }

}  // namespace platform
