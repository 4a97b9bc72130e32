#include "platform/os_client_socket.hpp"

#include <algorithm>
#include <cstring>

#include "platform/tcp_os.hpp"

namespace platform {

using client_socket::errorCode;
using client_socket::errorOf;

OsClientSocket::OsClientSocket(int connectTimeoutMs) : connectTimeoutMs_(connectTimeoutMs) {}

OsClientSocket::~OsClientSocket() {
    // The subclass has taken its watch away (shutDown); only the socket is left.
    os::closeSocket(fd_);
}

void OsClientSocket::shutDown() {
    // Nothing may reach the handlers while the owner is going away.
    state_ = State::Closed;
    ++attempt_;
    drop();
}

void OsClientSocket::setWatch(bool read, bool write) {
    if (read == reading_ && write == writing_) return;
    reading_ = read;
    writing_ = write;
    watch(fd_, read, write);
}

void OsClientSocket::open() {
    if (state_ != State::Closed) return;
    state_ = State::Connecting;
    const unsigned attempt = ++attempt_;
    // The attempt starts from the event loop, so no notification runs inside
    // the caller's handler (it still has its own steps to finish).
    later(0, [this, attempt] { startAttempt(attempt); });
}

void OsClientSocket::startAttempt(unsigned attempt) {
    if (attempt != attempt_ || state_ != State::Connecting) return;
    const auto address = client_socket::parseDotted(host_);
    if (!address) {
        reportError(client_socket::SocketError::HostNotFoundError);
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
    setWatch(false, true);
    later(connectTimeoutMs_, [this, attempt] {
        if (attempt != attempt_ || state_ != State::Connecting) return;
        state_ = State::Closed;
        ++attempt_;
        drop();
        int code = errorCode(client_socket::SocketError::SocketTimeoutError);
        if (onError) onError(code);
    });
}

void OsClientSocket::connectFinished() {
    setWatch(false, false);
    const int error = os::pendingError(fd_);
    if (error == 0) {
        handleConnected();
        return;
    }
    drop();
    reportError(errorOf(error));
}

void OsClientSocket::handleConnected() {
    state_ = State::Connected;
    // Some devices drop a request split over two segments: Nagle off, so
    // each request leaves at once as one segment.
    os::noDelay(fd_);
    setWatch(true, false);
    if (onConnect) onConnect();
}

void OsClientSocket::close() {
    const State was = state_;
    state_ = State::Closed;
    ++attempt_;
    if (was == State::Closed) return;
    drop();
    if (was == State::Connected && onDisconnect) onDisconnect();
}

void OsClientSocket::drop() {
    reading_ = writing_ = false;
    watch(os::kNoSocket, false, false);
    os::closeSocket(fd_);
    fd_ = os::kNoSocket;
    in_.clear();
    inPos_ = 0;
    out_.clear();
    sendError_ = 0;
}

std::size_t OsClientSocket::receive(std::uint8_t* buffer, std::size_t max) {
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

void OsClientSocket::readable() {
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

void OsClientSocket::send(const std::uint8_t* data, std::size_t size) {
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
    setWatch(reading_, true);
}

void OsClientSocket::brokenBySend(int errnoValue) {
    // The send took the socket's error (a reset, say), so a receive will read
    // an end of stream: the error is kept for it. The broken socket reads as
    // ready, so what arrived before the break is still taken first, and the
    // report comes from the loop, not inside the sender's handler.
    sendError_ = errnoValue;
    setWatch(reading_, false);
}

void OsClientSocket::writable() {
    if (state_ == State::Connecting) {
        connectFinished();
        return;
    }
    if (state_ == State::Connected) flushPending();
}

void OsClientSocket::flushPending() {
    int error = 0;
    const std::ptrdiff_t n = out_.empty() ? 0 : os::sendSome(fd_, out_.data(), out_.size(), error);
    if (n < 0) {
        if (!os::wouldBlock(error)) brokenBySend(error);
        return;
    }
    out_.erase(out_.begin(), out_.begin() + n);
    if (out_.empty()) setWatch(reading_, false);
}

void OsClientSocket::failConnection(int errnoValue) {
    // A broken connection goes the error road; as with any other error the
    // handler's close then delivers the disconnection.
    const unsigned attempt = attempt_;
    setWatch(false, false);  // the dead socket stays quiet meanwhile
    int code = errorCode(errorOf(errnoValue));
    if (onError) onError(code);
    if (attempt == attempt_ && state_ == State::Connected) close();
}

void OsClientSocket::reportError(client_socket::SocketError error) {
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
