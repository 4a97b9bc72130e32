// ClientSocket over a non-blocking BSD socket watched by Qt's event loop.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/client_socket.hpp"

class QObject;
class QSocketNotifier;

namespace platform {

// Not QTcpSocket: it tries every address twice (an absent device costs two
// address resolutions before the error) and reads a reset by the peer as an
// orderly close. Here one connect is one attempt, and a reset is an error.
class QtClientSocket : public ClientSocket {
public:
    // An attempt still pending after connectTimeoutMs fails as timed out. The
    // default is what a Windows stack allows a connect (three SYNs, about
    // 21 s); Linux alone would wait over two minutes.
    static constexpr int kConnectTimeoutMs = 21000;
    explicit QtClientSocket(int connectTimeoutMs = kConnectTimeoutMs);
    // Drops an open connection without any notification.
    ~QtClientSocket() override;

    void setHost(const std::string& host) override { host_ = host; }
    void setPort(std::uint16_t port) override { port_ = port; }
    void open() override;
    void close() override;
    bool connected() const override { return state_ == State::Connected; }
    std::size_t receiveLength() const override { return in_.size() - inPos_; }
    std::size_t receive(std::uint8_t* buffer, std::size_t max) override;
    void send(const std::uint8_t* data, std::size_t size) override;

    // The host text as a dotted IPv4 address: four decimal parts of 0..255,
    // leading zeros allowed ("010.020.0.1" is 10.20.0.1). Names are never
    // looked up.
    static std::optional<std::uint32_t> parseDotted(const std::string& text);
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
    static int errorCode(SocketError error);
    // What a failed connect, receive or send (its errno) is reported as.
    static SocketError errorOf(int errnoValue);

private:
    enum class State { Closed, Connecting, Connected };

    void startAttempt(unsigned attempt);
    void connectFinished();
    void readable();
    void writable();
    void flushPending();
    void handleConnected();
    void brokenBySend(int errnoValue);
    void failConnection(int errnoValue);
    void reportError(SocketError error);
    void drop();

    // Context of the notifiers and of every delayed step: going with it,
    // they can no longer reach a destroyed socket.
    std::unique_ptr<QObject> context_;
    QSocketNotifier* readNotifier_;
    QSocketNotifier* writeNotifier_;
    std::intptr_t fd_ = -1;  // the OS socket, or -1
    State state_ = State::Closed;
    // Bumped by open(), close() and every end of a connection, so a delayed
    // step of an abandoned attempt does nothing.
    unsigned attempt_ = 0;
    std::string host_;
    std::uint16_t port_ = 0;
    int connectTimeoutMs_;
    // Received and not yet taken: in_[inPos_..].
    std::vector<std::uint8_t> in_;
    std::size_t inPos_ = 0;
    // What the kernel would not take at once, sent when it is writable.
    std::vector<std::uint8_t> out_;
    // The errno of a send that found the connection broken; 0 while sound.
    int sendError_ = 0;
};

}  // namespace platform
