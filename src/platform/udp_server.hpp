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

    // Gathering: datagrams that come close together are handed to the UI
    // thread together, so that it wakes once per batch rather than once per
    // datagram. The first after a quiet spell goes at once; those after it
    // wait until kGatherMs have passed since the batch began, or until none
    // has come for kGatherQuietMs, whichever is first. Each hand-over costs
    // the UI thread a wake-up, a relayout and a paint, more than a handful
    // of rows: a batch may grow for a quarter of a second, while the pause
    // that lets the last of a pass go is short enough for its row to be on
    // the screen within 50 ms. Off (the default), each goes as it comes; a
    // server that cannot gather says so.
    static constexpr int kGatherMs = 250;
    static constexpr int kGatherQuietMs = 25;
    virtual void setGathering(bool on) { (void)on; }
    virtual bool gathering() const { return false; }

    // Each datagram, on the UI thread, with the sender's dotted address.
    std::function<void(const std::uint8_t* data, std::size_t size, const std::string& peer)> onRead;
    // After the datagrams handed over together (each on its own when not
    // gathering): what was read so far has all been through onRead.
    std::function<void()> onBatchEnd;
};

}  // namespace platform
