// ClientSocket over a non-blocking OS socket, whichever loop watches it: the
// window's (Qt) or odrim's (poll). A subclass gives the loop's two services.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/client_socket.hpp"

namespace platform {

// One connect is one attempt, and a reset by the peer is an error (unlike
// QTcpSocket, which tries every address twice and reads a reset as an
// orderly close).
class OsClientSocket : public ClientSocket {
public:
    // An attempt still pending after connectTimeoutMs fails as timed out. The
    // default is what a Windows stack allows a connect (three SYNs, about
    // 21 s); Linux alone would wait over two minutes.
    static constexpr int kConnectTimeoutMs = 21000;
    explicit OsClientSocket(int connectTimeoutMs);
    ~OsClientSocket() override;

    void setHost(const std::string& host) override { host_ = host; }
    void setPort(std::uint16_t port) override { port_ = port; }
    void open() override;
    void close() override;
    bool connected() const override { return state_ == State::Connected; }
    std::size_t receiveLength() const override { return in_.size() - inPos_; }
    std::size_t receive(std::uint8_t* buffer, std::size_t max) override;
    void send(const std::uint8_t* data, std::size_t size) override;

protected:
    // Watches fd (-1: none) for reading and writing, calling readable() and
    // writable() from the loop while it is ready.
    virtual void watch(std::intptr_t fd, bool read, bool write) = 0;
    // fn from the loop after ms, unless the socket has gone by then.
    virtual void later(int ms, std::function<void()> fn) = 0;
    void readable();
    void writable();
    // For the subclass's destructor: the connection dropped without any
    // notification, while the watch can still be taken away.
    void shutDown();

private:
    enum class State { Closed, Connecting, Connected };

    void startAttempt(unsigned attempt);
    void connectFinished();
    void flushPending();
    void handleConnected();
    void brokenBySend(int errnoValue);
    void failConnection(int errnoValue);
    void reportError(client_socket::SocketError error);
    void drop();
    void setWatch(bool read, bool write);

    std::intptr_t fd_ = -1;  // the OS socket, or -1
    bool reading_ = false, writing_ = false;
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
