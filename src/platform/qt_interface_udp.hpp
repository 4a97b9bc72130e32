// A UDP socket serving one interface, read on the event loop: the BOOTP
// and DHCP server's, on port 67 (and 68, to hear other servers' replies).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/tcp_os.hpp"

class QSocketNotifier;

namespace platform {

class QtInterfaceUdp {
public:
    // Raises std::runtime_error, saying why, when the socket cannot be had.
    QtInterfaceUdp(const std::string& interfaceName, std::uint32_t interfaceAddress, std::uint16_t port);
    ~QtInterfaceUdp();
    QtInterfaceUdp(const QtInterfaceUdp&) = delete;
    QtInterfaceUdp& operator=(const QtInterfaceUdp&) = delete;

    // False, with the reason in `why`, when the stack refuses it.
    bool sendTo(std::uint32_t address, std::uint16_t port, const std::uint8_t* data, std::size_t size,
                std::string& why);
    bool broadcast(std::uint16_t port, const std::uint8_t* data, std::size_t size, std::string& why) {
        return sendTo(0xFFFFFFFFu, port, data, size, why);
    }

    // Each datagram, on the event loop's thread, with its sender.
    std::function<void(const std::uint8_t* data, std::size_t size, std::uint32_t peer)> onRead;

private:
    void readable();

    os::Socket socket_ = os::kNoSocket;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace platform
