// The window's TCP client and its five notifications.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {

class ClientSocket {
public:
    virtual ~ClientSocket() = default;

    virtual void setHost(const std::string& host) = 0;
    virtual void setPort(std::uint16_t port) = 0;
    // Connects asynchronously; the outcome comes through the notifications.
    virtual void open() = 0;
    // Delivers onDisconnect (synchronously) when the socket was connected; a
    // pending attempt is abandoned; a closed socket does nothing.
    virtual void close() = 0;
    virtual bool connected() const = 0;
    // Bytes received and not yet taken.
    virtual std::size_t receiveLength() const = 0;
    virtual std::size_t receive(std::uint8_t* buffer, std::size_t max) = 0;
    // Hands the whole buffer over in one write. Nothing is sent when not connected.
    virtual void send(const std::uint8_t* data, std::size_t size) = 0;

    std::function<void()> onConnecting;
    std::function<void()> onConnect;
    std::function<void()> onDisconnect;
    std::function<void()> onRead;
    // The handler may set the code to 0 so the socket reports nothing further.
    std::function<void(int& errorCode)> onError;
};

// What the program's client sockets share (the Qt one and the poll loop's).
namespace client_socket {
// The host text as a dotted IPv4 address: four decimal parts of 0..255,
// leading zeros allowed ("010.020.0.1" is 10.20.0.1). Names are never
// looked up.
std::optional<std::uint32_t> parseDotted(const std::string& text);
// The kinds of failure, numbered as QAbstractSocket::SocketError numbers
// them (the codes below come from those numbers), without QtNetwork.
enum class SocketError {
    UnknownSocketError = -1,
    ConnectionRefusedError = 0,
    HostNotFoundError = 2,
    SocketAccessError = 3,
    SocketResourceError = 4,
    SocketTimeoutError = 5,
    NetworkError = 7,
};
// The code handed to onError; never 0, which means "handled".
int errorCode(SocketError error);
// What a failed connect, receive or send (its errno) is reported as.
SocketError errorOf(int errnoValue);
}  // namespace client_socket

}  // namespace platform
