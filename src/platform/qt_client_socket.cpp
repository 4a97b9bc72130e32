#include "platform/qt_client_socket.hpp"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

namespace platform {

QtClientSocket::QtClientSocket(int connectTimeoutMs)
    : socket_(std::make_unique<QTcpSocket>()), connectTimeoutMs_(connectTimeoutMs) {
    QTcpSocket* s = socket_.get();
    connections_[0] = QObject::connect(s, &QTcpSocket::connected, s, [this] { handleConnected(); });
    connections_[1] = QObject::connect(s, &QTcpSocket::disconnected, s, [this] { handleDisconnected(); });
    connections_[2] = QObject::connect(s, &QTcpSocket::errorOccurred, s,
                                       [this](QAbstractSocket::SocketError e) { handleError(e); });
    // Queued: Qt does not emit readyRead again while a slot of it runs, and a
    // reply handler may hold a modal box open; replies must go on arriving.
    connections_[3] = QObject::connect(
        s, &QTcpSocket::readyRead, s,
        [this] {
            if (state_ == State::Connected && onRead) onRead();
        },
        Qt::QueuedConnection);
}

QtClientSocket::~QtClientSocket() {
    // Nothing may reach the handlers while the owner is going away.
    state_ = State::Closed;
    for (const auto& c : connections_) QObject::disconnect(c);
    socket_->abort();
}

std::optional<std::uint32_t> QtClientSocket::parseDotted(const std::string& text) {
    std::uint32_t value = 0;
    int parts = 0;
    std::size_t i = 0;
    while (true) {
        std::uint32_t part = 0;
        std::size_t digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            part = part * 10 + static_cast<std::uint32_t>(text[i] - '0');
            if (part > 255) return std::nullopt;
            ++i;
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        value = (value << 8) | part;
        if (++parts == 4) break;
        if (i >= text.size() || text[i] != '.') return std::nullopt;
        ++i;
    }
    if (i != text.size()) return std::nullopt;
    return value;
}

int QtClientSocket::errorCode(QAbstractSocket::SocketError error) {
    // Qt counts from 0 (connection refused) and has -1 for unknown.
    const int e = static_cast<int>(error);
    return e < 0 ? 1000 : e + 1;
}

void QtClientSocket::open() {
    if (state_ != State::Closed) return;
    state_ = State::Connecting;
    const unsigned attempt = ++attempt_;
    // The attempt starts from the event loop, so no notification runs inside
    // the caller's handler (it still has its own steps to finish).
    QTimer::singleShot(0, socket_.get(), [this, attempt] { startAttempt(attempt); });
}

void QtClientSocket::startAttempt(unsigned attempt) {
    if (attempt != attempt_ || state_ != State::Connecting) return;
    const auto address = parseDotted(host_);
    if (!address) {
        reportError(QAbstractSocket::HostNotFoundError);
        return;
    }
    if (onConnecting) onConnecting();
    if (attempt != attempt_ || state_ != State::Connecting) return;  // closed meanwhile
    socket_->abort();  // leftovers of an earlier connection
    socket_->connectToHost(QHostAddress(*address), port_);
    QTimer::singleShot(connectTimeoutMs_, socket_.get(), [this, attempt] {
        if (attempt != attempt_ || state_ != State::Connecting) return;
        state_ = State::Closed;
        ++attempt_;
        socket_->abort();
        int code = errorCode(QAbstractSocket::SocketTimeoutError);
        if (onError) onError(code);
    });
}

void QtClientSocket::close() {
    const State was = state_;
    state_ = State::Closed;
    ++attempt_;
    if (was == State::Closed) return;
    socket_->abort();  // its disconnected signal finds us closed already
    if (was == State::Connected && onDisconnect) onDisconnect();
}

std::size_t QtClientSocket::receiveLength() const {
    const qint64 n = socket_->bytesAvailable();
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t QtClientSocket::receive(std::uint8_t* buffer, std::size_t max) {
    if (max == 0) return 0;
    const qint64 n = socket_->read(reinterpret_cast<char*>(buffer), static_cast<qint64>(max));
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void QtClientSocket::send(const std::uint8_t* data, std::size_t size) {
    if (state_ != State::Connected || size == 0) return;
    // Some devices drop a request split over two segments: one write, pushed
    // out at once, Nagle off (set on connect).
    socket_->write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    socket_->flush();
}

void QtClientSocket::handleConnected() {
    if (state_ != State::Connecting) return;
    state_ = State::Connected;
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (onConnect) onConnect();
}

void QtClientSocket::handleDisconnected() {
    if (state_ != State::Connected) return;
    state_ = State::Closed;
    ++attempt_;
    if (onDisconnect) onDisconnect();
}

void QtClientSocket::handleError(QAbstractSocket::SocketError error) {
    if (state_ == State::Closed) return;  // a stale report of an abandoned socket
    if (error == QAbstractSocket::RemoteHostClosedError) {
        // A device ending the connection is a disconnection, not a failure.
        if (state_ == State::Connected) handleDisconnected();
        return;
    }
    reportError(error);
}

void QtClientSocket::reportError(QAbstractSocket::SocketError error) {
    const unsigned attempt = attempt_;
    int code = errorCode(error);
    if (onError) onError(code);
    // A failed attempt is over; the handler may have closed or reopened.
    if (attempt == attempt_ && state_ == State::Connecting &&
        socket_->state() == QAbstractSocket::UnconnectedState)
        state_ = State::Closed;
}

}  // namespace platform
