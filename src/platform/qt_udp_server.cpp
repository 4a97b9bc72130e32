#include "platform/qt_udp_server.hpp"

#include <QMetaObject>
#include <QThread>
#include <algorithm>

#include <cerrno>
#include <optional>
#include <stdexcept>

#include "platform/qt_factories.hpp"
#include "platform/udp_os.hpp"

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
    int error = 0;
    const os::Socket socket = os::openUdp(error);
    if (socket == os::kNoSocket)
        throw std::runtime_error("Could not open the scan's UDP socket: " + os::errorText(error));
    // Capped by the system's limit; the reader thread is what keeps up.
    receiveBuffer_ = os::setReceiveBuffer(socket, kReceiveBuffer);
    port_ = os::localPort(socket);
    {
        std::lock_guard lock(mutex_);
        dropped_ = 0;
    }
    socket_ = socket;
    stopping_ = false;
    thread_.reset(QThread::create([this] { readLoop(); }));
    thread_->setObjectName(QStringLiteral("scan reader"));
    thread_->start();
}

void QtUdpServer::closeSocket() {
    if (socket_ == os::kNoSocket) return;
    stopping_ = true;
    os::unblockReceive(socket_);
    thread_->wait();
    thread_.reset();
    os::closeUnblocked(socket_);
    socket_ = os::kNoSocket;
    port_ = 0;
    receiveBuffer_ = 0;
    std::lock_guard lock(mutex_);
    queue_.clear();
    queuedBytes_ = 0;
}

void QtUdpServer::readLoop() {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    int failures = 0;
    // Gathering: when the batch began (long ago at first), when the last
    // datagram came, and whether some wait for their hand-over.
    auto now = Clock::now();  // as of the last wake: near enough for a deadline in whole ms
    auto batchStart = now - std::chrono::hours(1);
    auto last = batchStart;
    bool held = false;
    while (!stopping_) {
        std::uint32_t from = 0;
        int error = 0;
        if (!gathering_ && !held) {
            const std::ptrdiff_t size = os::receiveFrom(socket_, readBuffer_.data(), readBuffer_.size(), from, error);
            if (stopping_) return;
            if (size < 0) {
                // An ICMP error of an earlier send (Windows reports them here), an
                // interrupted call: the next datagram is read as usual. A socket
                // that fails at every call is given up instead of spun on.
                if (error == EINTR || error == ECONNRESET || error == ECONNREFUSED || ++failures < 100) continue;
                return;
            }
            failures = 0;
            take(size, from, true);
            continue;
        }
        int wait = -1;
        if (held) {
            const auto due = std::min(batchStart + milliseconds(kGatherMs), last + milliseconds(kGatherQuietMs));
            wait = static_cast<int>(std::max<std::int64_t>(
                0, std::chrono::ceil<milliseconds>(due - now).count()));
        }
        const int ready = os::waitReadable(socket_, wait, error);
        if (stopping_) return;
        if (ready < 0 && error != EINTR && ++failures >= 100) return;
        now = Clock::now();
        // Every datagram there: the first after a quiet spell goes at once.
        while (ready > 0) {
            const std::ptrdiff_t size =
                os::receiveFromNow(socket_, readBuffer_.data(), readBuffer_.size(), from, error);
            if (stopping_) return;
            if (size < 0) {
                if (os::wouldBlock(error) || ++failures >= 100) break;
                continue;  // as above: an earlier send's ICMP error
            }
            failures = 0;
            const bool quiet = !held && now - batchStart >= milliseconds(kGatherMs);
            take(size, from, quiet);
            if (quiet) batchStart = now;
            else held = true;
            last = now;
        }
        if (held && (now >= batchStart + milliseconds(kGatherMs) || now >= last + milliseconds(kGatherQuietMs))) {
            std::lock_guard lock(mutex_);
            handOver();
            held = false;
            batchStart = now;
        }
    }
}

void QtUdpServer::take(std::ptrdiff_t size, std::uint32_t from, bool post) {
    const std::size_t charge = std::size_t(size) + kQueuedOverhead;
    std::lock_guard lock(mutex_);
    if (queuedBytes_ + charge > kMaxQueuedBytes) {
        ++dropped_;  // full: this one goes, the queued ones stay
    } else {
        queuedBytes_ += charge;
        queue_.push_back(
            {std::vector<std::uint8_t>(readBuffer_.begin(), readBuffer_.begin() + size), os::dottedText(from)});
    }
    if (post) handOver();
}

void QtUdpServer::handOver() {
    if (deliveryPosted_ || queue_.empty()) return;
    deliveryPosted_ = true;
    QMetaObject::invokeMethod(&context_, [this] { deliver(); }, Qt::QueuedConnection);
}

void QtUdpServer::deliver() {
    // One datagram at a time, in arrival order, each handled to completion;
    // a box opened by a handler may run this again, and it goes on in order.
    bool any = false;
    for (;;) {
        Datagram d;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                deliveryPosted_ = false;
                break;
            }
            d = std::move(queue_.front());
            queue_.pop_front();
            queuedBytes_ -= d.data.size() + kQueuedOverhead;
        }
        if (!active()) continue;
        any = true;
        if (onRead) onRead(d.data.data(), d.data.size(), d.peer);
    }
    if (any && active() && onBatchEnd) onBatchEnd();
}

void QtUdpServer::send(const std::string& host, std::uint16_t port, const std::uint8_t* data, std::size_t size) {
    setActive(true);
    os::sendScanRequest(socket_, host, port, data, size);
}

std::size_t QtUdpServer::sendEach(std::span<const std::uint32_t> addresses, std::uint16_t port,
                                  const std::uint8_t* data, std::size_t size, std::string& why) {
    setActive(true);
    return os::sendToEach(socket_, addresses, port, data, size, why);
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
