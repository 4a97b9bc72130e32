#include "platform/qt_udp_server.hpp"

#include <sys/socket.h>

#include <QNetworkDatagram>
#include <QVariant>
#include <QtGlobal>
#include <stdexcept>

#include "platform/qt_factories.hpp"

namespace platform {

QtUdpServer::QtUdpServer() {
    QObject::connect(&socket_, &QUdpSocket::readyRead, &socket_, [this] { readPending(); });
}

void QtUdpServer::setActive(bool on) {
    if (on == active_) return;
    if (on) {
        bindSocket();
    } else {
        socket_.close();
    }
    active_ = on;
}

void QtUdpServer::bindSocket() {
    if (!socket_.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::ShareAddress))
        throw std::runtime_error("Could not open the scan's UDP socket: " + socket_.errorString().toStdString());

    // Qt enables broadcast on UDP sockets itself; set it explicitly so the
    // directed broadcasts never depend on that.
    const int fd = static_cast<int>(socket_.socketDescriptor());
    const int yes = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes) != 0) {
        socket_.close();
        throw std::runtime_error("Could not allow broadcasts on the scan's UDP socket");
    }

    socket_.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveBuffer);
    if (receiveBufferSize() < kReceiveBuffer)
        qWarning("scan: UDP receive buffer is %d bytes (asked for %d); replies of a large subnet may be lost",
                 receiveBufferSize(), kReceiveBuffer);
}

int QtUdpServer::receiveBufferSize() const {
    int bytes = 0;
    socklen_t len = sizeof bytes;
    if (socket_.socketDescriptor() < 0 ||
        ::getsockopt(static_cast<int>(socket_.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &bytes, &len) != 0)
        return 0;
    return bytes;
}

void QtUdpServer::send(const std::string& host, std::uint16_t port, const std::uint8_t* data, std::size_t size) {
    setActive(true);
    const QHostAddress address(QString::fromStdString(host));
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        throw std::runtime_error("Cannot send the scan request to \"" + host + "\": not an IPv4 address");
    const qint64 sent =
        socket_.writeDatagram(reinterpret_cast<const char*>(data), static_cast<qint64>(size), address, port);
    if (sent != static_cast<qint64>(size))
        throw std::runtime_error("Cannot send the scan request to " + host + ": " +
                                 socket_.errorString().toStdString());
}

void QtUdpServer::readPending() {
    // One datagram at a time, each handled to completion before the next is
    // read. Qt does not re-emit readyRead while this runs, so datagrams that
    // arrive during a modal box in a handler are picked up by this loop.
    while (active_ && socket_.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket_.receiveDatagram();
        if (!datagram.isValid()) break;
        bool isV4 = false;
        const quint32 v4 = datagram.senderAddress().toIPv4Address(&isV4);  // also unwraps ::ffff:a.b.c.d
        const std::string peer =
            isV4 ? QHostAddress(v4).toString().toStdString() : datagram.senderAddress().toString().toStdString();
        const QByteArray bytes = datagram.data();
        if (onRead)
            onRead(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()),
                   peer);
    }
}

std::unique_ptr<UdpServer> makeQtUdpServer() { return std::make_unique<QtUdpServer>(); }

}  // namespace platform
