#include "cli/probe.hpp"


#include "cli/device.hpp"
#include "discovery/scan.hpp"
#include "enip/frames.hpp"
#include "platform/neighbour.hpp"
#include "platform/adapters.hpp"
#include "platform/poll_parts.hpp"
#include "rules/plan.hpp"

namespace cli {

std::optional<ProbeAnswer> probeAddress(const std::string& address, int waitMs) {
    auto server = std::make_unique<platform::PollUdpServer>();
    discovery::Scan scan({address});
    std::optional<ProbeAnswer> got;
    server->onRead = [&](const std::uint8_t* data, std::size_t size, const std::string& peer) {
        if (got || peer != address) return;
        if (const auto a = scan.take(std::span<const std::uint8_t>(data, size), peer)) {
            got = ProbeAnswer{a->row.serial, "a device answers there (serial " + a->row.serial + ")"};
            wake();
        }
    };
    server->setActive(true);
    // Twice, half the wait apart: one lost datagram must not make an address
    // in use look free, nor a device at its address look absent.
    for (int round = 0; round < 2 && !got && !interrupted(); ++round) {
        server->send(address, enip::kPort, scan.request().data(), scan.request().size());
        runUntil([&] { return got.has_value(); }, waitMs / 2);
    }
    // The datagram made the system resolve the address: an answer to that is
    // something on the link using it, EtherNet/IP or not. While the system
    // still asks, the datagram waits with it, and so does the probe.
    const auto o = rules::parseDotted(address);
    const std::uint32_t value = o ? rules::addressValue(*o) : 0;
    Stopwatch resolving;
    resolving.start();
    auto state = platform::Neighbour::Unknown;
    while (o && !got && !interrupted()) {
        state = platform::neighbourState(value, waitMs + static_cast<int>(resolving.elapsed()) + 500);
        if (state != platform::Neighbour::Resolving || resolving.elapsed() >= kResolvingMs) break;
        runUntil([&] { return got.has_value(); }, 100);
    }
    server->setActive(false);
    if (got || interrupted()) return got;
    if (state == platform::Neighbour::Answered) return ProbeAnswer{"", "something answers there (address resolution)"};
    return std::nullopt;
}

std::vector<std::string> ownAddresses() {
    std::vector<std::string> out;
    for (const auto& adapter : platform::queryAdapters().adapters)
        for (const auto& e : adapter.entries)
            if (e.address != "0.0.0.0") out.push_back(e.address);
    return out;
}

}  // namespace cli
