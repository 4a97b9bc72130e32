#include "platform/qt_udp_server.hpp"

#include <QHostAddress>
#include <QMetaObject>
#include <QThread>
#include <QUdpSocket>
#include <QVariant>
#include <cstdio>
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

std::string dotted(const QHostAddress& address) {
    const quint32 a = address.toIPv4Address();
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
    return text;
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
    auto thread = std::make_unique<QThread>();
    thread->setObjectName(QStringLiteral("scan reader"));
    auto* socket = new QUdpSocket;
    socket->moveToThread(thread.get());
    // Deleted on its own thread as that thread ends.
    QObject::connect(thread.get(), &QThread::finished, socket, &QObject::deleteLater);
    thread->start();
    QString failure;
    quint16 port = 0;
    int buffer = 0;
    QMetaObject::invokeMethod(
        socket,
        [&, socket] {
            // Qt allows broadcast on every UDP socket it opens.
            if (!socket->bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
                failure = socket->errorString();
                return;
            }
            // Capped by the system's limit; the reader thread is what keeps up.
            socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveBuffer);
            port = socket->localPort();
            buffer = socket->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt();
            QObject::connect(socket, &QUdpSocket::readyRead, socket, [this, socket] { readPending(*socket); });
        },
        Qt::BlockingQueuedConnection);
    if (!failure.isEmpty()) {
        thread->quit();
        thread->wait();
        throw std::runtime_error("Could not open the scan's UDP socket: " + failure.toStdString());
    }
    {
        std::lock_guard lock(mutex_);
        dropped_ = 0;
    }
    port_ = port;
    receiveBuffer_ = buffer;
    socket_ = socket;
    thread_ = std::move(thread);
}

void QtUdpServer::closeSocket() {
    if (!socket_) return;
    thread_->quit();
    thread_->wait();
    thread_.reset();
    socket_ = nullptr;
    port_ = 0;
    receiveBuffer_ = 0;
    std::lock_guard lock(mutex_);
    queue_.clear();
    queuedBytes_ = 0;
}

void QtUdpServer::readPending(QUdpSocket& socket) {
    // One datagram per notification: the socket notifies again at once while
    // more wait, and asking whether any wait would cost a call of its own.
    QHostAddress from;
    const qint64 size =
        socket.readDatagram(reinterpret_cast<char*>(readBuffer_.data()), qint64(readBuffer_.size()), &from);
    if (size < 0) return;  // an error the next notification reports again
    const std::size_t charge = std::size_t(size) + kQueuedOverhead;
    std::lock_guard lock(mutex_);
    if (queuedBytes_ + charge > kMaxQueuedBytes) {
        ++dropped_;  // full: this one goes, the queued ones stay
        return;
    }
    queuedBytes_ += charge;
    queue_.push_back({std::vector<std::uint8_t>(readBuffer_.begin(), readBuffer_.begin() + size), dotted(from)});
    if (!deliveryPosted_) {
        deliveryPosted_ = true;
        QMetaObject::invokeMethod(&context_, [this] { deliver(); }, Qt::QueuedConnection);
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
    const auto to = parseIpv4(host);
    if (!to) throw std::runtime_error("Cannot send the scan request to \"" + host + "\": not an IPv4 address");
    // The socket belongs to the reader's thread; the send waits for it there.
    qint64 sent = -1;
    QString why;
    QMetaObject::invokeMethod(
        socket_,
        [&, socket = socket_] {
            sent = socket->writeDatagram(reinterpret_cast<const char*>(data), qint64(size), QHostAddress(*to), port);
            if (sent != qint64(size)) why = socket->errorString();
        },
        Qt::BlockingQueuedConnection);
    if (sent != qint64(size))
        throw std::runtime_error("Cannot send the scan request to " + host + ": " + why.toStdString());
}

std::size_t QtUdpServer::sendEach(std::span<const std::uint32_t> addresses, std::uint16_t port,
                                  const std::uint8_t* data, std::size_t size, std::string& why) {
    setActive(true);
    // One trip to the reader's thread for the whole batch.
    std::size_t refused = 0;
    QString last;
    QMetaObject::invokeMethod(
        socket_,
        [&, socket = socket_] {
            for (const std::uint32_t a : addresses) {
                const qint64 sent =
                    socket->writeDatagram(reinterpret_cast<const char*>(data), qint64(size), QHostAddress(a), port);
                if (sent != qint64(size)) {
                    ++refused;
                    // Qt says "Unable to send a message" for most; the kind says more.
                    switch (socket->error()) {
                        case QAbstractSocket::NetworkError: last = QStringLiteral("no route to the address"); break;
                        case QAbstractSocket::SocketAccessError:
                            last = QStringLiteral("not allowed (a broadcast address?)");
                            break;
                        case QAbstractSocket::TemporaryError:
                            last = QStringLiteral("the system's send buffer is full");
                            break;
                        default: last = socket->errorString(); break;
                    }
                }
            }
        },
        Qt::BlockingQueuedConnection);
    if (refused) why = last.toStdString();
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
