// UdpServer over QUdpSocket.
#pragma once

#include <QUdpSocket>

#include "platform/udp_server.hpp"

namespace platform {

class QtUdpServer : public UdpServer {
public:
    // Replies of a full /24 answer at once (about 250 datagrams); the
    // default socket buffer drops some of them.
    static constexpr int kReceiveBuffer = 1 << 20;

    QtUdpServer();

    void setActive(bool on) override;
    bool active() const override { return active_; }
    void send(const std::string& host, std::uint16_t port, const std::uint8_t* data, std::size_t size) override;

    // The bound port (0 while inactive) and the receive buffer the system
    // granted, for checks.
    std::uint16_t localPort() const { return socket_.localPort(); }
    int receiveBufferSize() const;

private:
    void bindSocket();
    void readPending();

    QUdpSocket socket_;
    bool active_ = false;
};

}  // namespace platform
