// The poll loop's parts: the client socket, the timer, the scan's UDP socket
// and the BOOTP server's, each delivering from PollLoop as Qt's adapters
// deliver from Qt's loop (the same contract, tests/unit/test_poll_loop.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/os_client_socket.hpp"
#include "platform/poll_loop.hpp"
#include "platform/tcp_os.hpp"
#include "platform/timer.hpp"
#include "platform/udp_server.hpp"

namespace platform {

// Watched by the poll loop, its delayed steps on the loop's deadlines.
class PollClientSocket : public OsClientSocket {
public:
    explicit PollClientSocket(int connectTimeoutMs = kConnectTimeoutMs);
    // Drops an open connection without any notification.
    ~PollClientSocket() override;

protected:
    void watch(std::intptr_t fd, bool read, bool write) override;
    void later(int ms, std::function<void()> fn) override;

private:
    PollLoop::Watch watch_;
    // Lent to every delayed step: gone with the socket, so they do nothing.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

// Ticks keep their schedule: one that comes late does not delay the next.
class PollTimer : public TimerState {
public:
    PollTimer() = default;
    ~PollTimer() override;

private:
    void apply() override;
    void arm(PollLoop::Clock::time_point when);
    void fire();

    std::uint64_t pending_ = 0;  // the loop's deadline, 0 when none
    PollLoop::Clock::time_point due_{};
};

// The scan's socket, read on the loop (a bounded number of datagrams a pass);
// it does not gather (each datagram is its own batch).
class PollUdpServer : public UdpServer {
public:
    // Asked of the kernel: it holds what the loop has not yet taken.
    static constexpr int kReceiveBuffer = 1 << 20;
    static constexpr std::size_t kDatagramSize = 8192;

    PollUdpServer();
    ~PollUdpServer() override;

    void setActive(bool on) override;
    bool active() const override { return socket_ != os::kNoSocket; }
    void send(const std::string& host, std::uint16_t port, const std::uint8_t* data, std::size_t size) override;
    std::size_t sendEach(std::span<const std::uint32_t> addresses, std::uint16_t port, const std::uint8_t* data,
                         std::size_t size, std::string& why) override;
    std::uint16_t localPort() const { return port_; }

private:
    void readable();

    PollLoop::Watch watch_;
    os::Socket socket_ = os::kNoSocket;
    std::uint16_t port_ = 0;
    int failures_ = 0;  // receive calls failed in a row
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kDatagramSize);
};

// A UDP socket serving one interface: the BOOTP and DHCP server's, on port
// 67 (and 68, to hear other servers' replies).
class PollInterfaceUdp {
public:
    // Raises std::runtime_error, saying why, when the socket cannot be had.
    PollInterfaceUdp(const std::string& interfaceName, std::uint32_t interfaceAddress, std::uint16_t port);
    ~PollInterfaceUdp();
    PollInterfaceUdp(const PollInterfaceUdp&) = delete;
    PollInterfaceUdp& operator=(const PollInterfaceUdp&) = delete;

    // False, with the reason in `why`, when the stack refuses it.
    bool sendTo(std::uint32_t address, std::uint16_t port, const std::uint8_t* data, std::size_t size,
                std::string& why);
    bool broadcast(std::uint16_t port, const std::uint8_t* data, std::size_t size, std::string& why) {
        return sendTo(0xFFFFFFFFu, port, data, size, why);
    }

    // Each datagram, from the loop, with its sender.
    std::function<void(const std::uint8_t* data, std::size_t size, std::uint32_t peer)> onRead;

private:
    void readable();

    PollLoop::Watch watch_;
    os::Socket socket_ = os::kNoSocket;
};

}  // namespace platform
