// The scan's UDP socket: broadcast allowed, bound on first use to the
// wildcard address and a port the system chooses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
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
    // The same datagram to each address (first octet most significant) in
    // turn, going on past a refused one: how many the stack refused, the
    // last refusal's text in `why`. A sweep's pace, so one call per batch.
    virtual std::size_t sendEach(std::span<const std::uint32_t> addresses, std::uint16_t port,
                                 const std::uint8_t* data, std::size_t size, std::string& why) {
        std::size_t refused = 0;
        for (const std::uint32_t a : addresses) {
            try {
                send(std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 0xFF) + '.' +
                         std::to_string((a >> 8) & 0xFF) + '.' + std::to_string(a & 0xFF),
                     port, data, size);
            } catch (const std::runtime_error& e) {
                ++refused;
                why = e.what();
            }
        }
        return refused;
    }

    // Each datagram, on the UI thread, with the sender's dotted address.
    std::function<void(const std::uint8_t* data, std::size_t size, const std::string& peer)> onRead;
};

}  // namespace platform
