#include "platform/qt_client_socket.hpp"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstring>

#include "platform/tcp_os.hpp"

namespace platform {

QtClientSocket::QtClientSocket(int connectTimeoutMs)
    : context_(std::make_unique<QObject>()),
      readNotifier_(new QSocketNotifier(QSocketNotifier::Read, context_.get())),
      writeNotifier_(new QSocketNotifier(QSocketNotifier::Write, context_.get())),
      connectTimeoutMs_(connectTimeoutMs) {
    // Delivered straight from the loop, so a reply handler that holds a modal
    // box open still gets the replies read meanwhile (a nested call).
    QObject::connect(readNotifier_, &QSocketNotifier::activated, context_.get(), [this] { readable(); });
    QObject::connect(writeNotifier_, &QSocketNotifier::activated, context_.get(), [this] { writable(); });
}

QtClientSocket::~QtClientSocket() {
    // Nothing may reach the handlers while the owner is going away.
    state_ = State::Closed;
    ++attempt_;
    drop();
}

std::optional<std::uint32_t> QtClientSocket::parseDotted(const std::string& text) {
    return client_socket::parseDotted(text);
}

int QtClientSocket::errorCode(SocketError error) {
    return client_socket::errorCode(static_cast<client_socket::SocketError>(error));
}

QtClientSocket::SocketError QtClientSocket::errorOf(int errnoValue) {
    return static_cast<SocketError>(client_socket::errorOf(errnoValue));
}

void QtClientSocket::open() {
    if (state_ != State::Closed) return;
    state_ = State::Connecting;
    const unsigned attempt = ++attempt_;
    // The attempt starts from the event loop, so no notification runs inside
    // the caller's handler (it still has its own steps to finish).
    QTimer::singleShot(0, context_.get(), [this, attempt] { startAttempt(attempt); });
}

void QtClientSocket::startAttempt(unsigned attempt) {
    if (attempt != attempt_ || state_ != State::Connecting) return;
    const auto address = parseDotted(host_);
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
    writeNotifier_->setSocket(fd_);
    writeNotifier_->setEnabled(true);
    QTimer::singleShot(connectTimeoutMs_, context_.get(), [this, attempt] {
        if (attempt != attempt_ || state_ != State::Connecting) return;
        state_ = State::Closed;
        ++attempt_;
        drop();
        int code = errorCode(SocketError::SocketTimeoutError);
        if (onError) onError(code);
    });
}

void QtClientSocket::connectFinished() {
    writeNotifier_->setEnabled(false);
    const int error = os::pendingError(fd_);
    if (error == 0) {
        handleConnected();
        return;
    }
    drop();
    reportError(errorOf(error));
}

void QtClientSocket::handleConnected() {
    state_ = State::Connected;
    // Some devices drop a request split over two segments: Nagle off, so
    // each request leaves at once as one segment.
    os::noDelay(fd_);
    readNotifier_->setSocket(fd_);
    readNotifier_->setEnabled(true);
    if (onConnect) onConnect();
}

void QtClientSocket::close() {
    const State was = state_;
    state_ = State::Closed;
    ++attempt_;
    if (was == State::Closed) return;
    drop();
    if (was == State::Connected && onDisconnect) onDisconnect();
}

void QtClientSocket::drop() {
    readNotifier_->setEnabled(false);
    writeNotifier_->setEnabled(false);
    os::closeSocket(fd_);
    fd_ = os::kNoSocket;
    in_.clear();
    inPos_ = 0;
    out_.clear();
    sendError_ = 0;
}

std::size_t QtClientSocket::receive(std::uint8_t* buffer, std::size_t max) {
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

void QtClientSocket::readable() {
    if (state_ != State::Connected) return;
    std::uint8_t chunk[16384];
    int error = 0;
    const std::ptrdiff_t n = os::receiveSome(fd_, chunk, sizeof chunk, error);
    if (n > 0) {
        // A full chunk leaves the rest to the next notification.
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

void QtClientSocket::send(const std::uint8_t* data, std::size_t size) {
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
    writeNotifier_->setSocket(fd_);
    writeNotifier_->setEnabled(true);
}

void QtClientSocket::brokenBySend(int errnoValue) {
    // The send took the socket's error (a reset, say), so a receive will read
    // an end of stream: the error is kept for it. The broken socket reads as
    // ready, so what arrived before the break is still taken first, and the
    // report comes from the loop, not inside the sender's handler.
    sendError_ = errnoValue;
    writeNotifier_->setEnabled(false);
}

void QtClientSocket::writable() {
    if (state_ == State::Connecting) {
        connectFinished();
        return;
    }
    if (state_ == State::Connected) flushPending();
}

void QtClientSocket::flushPending() {
    int error = 0;
    const std::ptrdiff_t n = out_.empty() ? 0 : os::sendSome(fd_, out_.data(), out_.size(), error);
    if (n < 0) {
        if (!os::wouldBlock(error)) brokenBySend(error);
        return;
    }
    out_.erase(out_.begin(), out_.begin() + n);
    if (out_.empty()) writeNotifier_->setEnabled(false);
}

void QtClientSocket::failConnection(int errnoValue) {
    // A broken connection goes the error road; as with any other error the
    // handler's close then delivers the disconnection.
    const unsigned attempt = attempt_;
    readNotifier_->setEnabled(false);  // the dead socket stays quiet meanwhile
    writeNotifier_->setEnabled(false);
    int code = errorCode(errorOf(errnoValue));
    if (onError) onError(code);
    if (attempt == attempt_ && state_ == State::Connected) close();
}

void QtClientSocket::reportError(SocketError error) {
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

}  // namespace platform
