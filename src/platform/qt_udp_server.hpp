// The scan's UDP socket: a native socket read by a thread of its own.
//
// Answers are taken off the socket as they arrive, whatever the window is
// doing, and handed to the UI thread in arrival order; so a burst of answers
// is not left to the kernel's receive buffer (on a stock system about 400 KB,
// which a few hundred answers can fill).
#pragma once

#include <QObject>
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/udp_server.hpp"

namespace platform {

class QtUdpServer : public UdpServer {
public:
    // Asked of the kernel as well, for what the reader has not yet taken.
    static constexpr int kReceiveBuffer = 1 << 20;
    // Datagrams waiting for the UI thread; more are dropped (a flood).
    static constexpr std::size_t kMaxQueued = 65536;

    QtUdpServer();
    ~QtUdpServer() override;

    void setActive(bool on) override;
    bool active() const override { return fd_ >= 0; }
    void send(const std::string& host, std::uint16_t port, const std::uint8_t* data, std::size_t size) override;

    // The bound port (0 while inactive) and the receive buffer the system
    // granted, for checks.
    std::uint16_t localPort() const;
    int receiveBufferSize() const;

private:
    struct Datagram {
        std::vector<std::uint8_t> data;
        std::string peer;
    };

    void bindSocket();
    void closeSocket();
    void readLoop();
    void deliver();

    int fd_ = -1;
    int wakeFd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::deque<Datagram> queue_;
    bool deliveryPosted_ = false;
    // Lives on the UI thread: the reader posts deliveries to it.
    QObject context_;
};

}  // namespace platform
