// The scan's UDP socket: broadcast allowed, bound on first use to the
// wildcard address and a port the system chooses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

class UdpServer {
public:
    virtual ~UdpServer() = default;
    // Binds on first activation; activating an active socket does nothing.
    virtual void setActive(bool on) = 0;
    virtual bool active() const = 0;
    // Raises std::runtime_error when the network stack refuses the send.
    virtual void send(const std::string& host, std::uint16_t port, const std::uint8_t* data, std::size_t size) = 0;

    // Each datagram, on the UI thread, with the sender's dotted address.
    std::function<void(const std::uint8_t* data, std::size_t size, const std::string& peer)> onRead;
};

}  // namespace platform
