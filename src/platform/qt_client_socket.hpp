// ClientSocket over QTcpSocket.
#pragma once

#include <QAbstractSocket>
#include <QMetaObject>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/client_socket.hpp"

class QTcpSocket;

namespace platform {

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
    std::size_t receiveLength() const override;
    std::size_t receive(std::uint8_t* buffer, std::size_t max) override;
    void send(const std::uint8_t* data, std::size_t size) override;

    // The host text as a dotted IPv4 address: four decimal parts of 0..255,
    // leading zeros allowed ("010.020.0.1" is 10.20.0.1). Names are never
    // looked up.
    static std::optional<std::uint32_t> parseDotted(const std::string& text);
    // The code handed to onError; never 0, which means "handled".
    static int errorCode(QAbstractSocket::SocketError error);

private:
    enum class State { Closed, Connecting, Connected };

    void startAttempt(unsigned attempt);
    void handleConnected();
    void handleDisconnected();
    void handleError(QAbstractSocket::SocketError error);
    void reportError(QAbstractSocket::SocketError error);

    std::unique_ptr<QTcpSocket> socket_;
    std::array<QMetaObject::Connection, 4> connections_;
    State state_ = State::Closed;
    // Bumped by open() and close(), so a queued start of an abandoned
    // attempt does nothing.
    unsigned attempt_ = 0;
    std::string host_;
    std::uint16_t port_ = 0;
    int connectTimeoutMs_;
};

}  // namespace platform
