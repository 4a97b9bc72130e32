#include "platform/qt_udp_server.hpp"

#include <QMetaObject>
#include <QThread>
#include <algorithm>

#include <cerrno>
#include <optional>
#include <stdexcept>

#include "platform/qt_factories.hpp"

namespace platform {

namespace {

// Four decimal parts of 0..255 without leading zeros, as inet_pton takes
// them; names are never looked up.
std::optional<quint32> parseIpv4(const std::string& text) {
    quint32 value = 0;
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && (i >= text.size() || text[i++] != '.')) return std::nullopt;
        const std::size_t start = i;
        quint32 octet = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3)
            octet = octet * 10 + quint32(text[i++] - '0');
        if (i == start || octet > 255 || (text[start] == '0' && i - start > 1)) return std::nullopt;
        value = (value << 8) | octet;
    }
    if (i != text.size()) return std::nullopt;
    return value;
}

// By hand: the reader does this for every datagram, and a formatted print
// costs more than the rest of its work on one.
std::string dotted(std::uint32_t a) {
    char text[16];
    char* p = text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned octet = (a >> shift) & 0xFF;
        if (octet >= 100) *p++ = char('0' + octet / 100);
        if (octet >= 10) *p++ = char('0' + octet / 10 % 10);
        *p++ = char('0' + octet % 10);
        if (shift) *p++ = '.';
    }
    return std::string(text, p);
}

}  // namespace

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
            {std::vector<std::uint8_t>(readBuffer_.begin(), readBuffer_.begin() + size), dotted(from)});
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
    const auto to = parseIpv4(host);
    if (!to) throw std::runtime_error("Cannot send the scan request to \"" + host + "\": not an IPv4 address");
    int error = 0;
    const std::ptrdiff_t sent = os::sendTo(socket_, *to, port, data, size, error);
    if (sent != static_cast<std::ptrdiff_t>(size))
        throw std::runtime_error("Cannot send the scan request to " + host + ": " +
                                 (sent < 0 ? os::errorText(error) : std::string("cut short")));
}

std::size_t QtUdpServer::sendEach(std::span<const std::uint32_t> addresses, std::uint16_t port,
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
