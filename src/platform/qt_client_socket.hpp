// ClientSocket over a non-blocking BSD socket watched by Qt's event loop.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/os_client_socket.hpp"

class QObject;
class QSocketNotifier;

namespace platform {

// Watched by QSocketNotifiers, its delayed steps on QTimers.
class QtClientSocket : public OsClientSocket {
public:
    explicit QtClientSocket(int connectTimeoutMs = kConnectTimeoutMs);
    // Drops an open connection without any notification.
    ~QtClientSocket() override;

    // The host text as a dotted IPv4 address (client_socket::parseDotted).
    static std::optional<std::uint32_t> parseDotted(const std::string& text);
    // The kinds of failure, numbered as QAbstractSocket::SocketError numbers
    // them (the codes below come from those numbers), without QtNetwork.
    using SocketError = client_socket::SocketError;
    // The code handed to onError; never 0, which means "handled".
    static int errorCode(SocketError error);
    // What a failed connect, receive or send (its errno) is reported as.
    static SocketError errorOf(int errnoValue);

protected:
    void watch(std::intptr_t fd, bool read, bool write) override;
    void later(int ms, std::function<void()> fn) override;

private:
    // Context of the notifiers and of every delayed step: going with it,
    // they can no longer reach a destroyed socket.
    std::unique_ptr<QObject> context_;
    QSocketNotifier* readNotifier_;
    QSocketNotifier* writeNotifier_;
    std::intptr_t watched_ = -1;
};

}  // namespace platform
