#include "cli/probe.hpp"

#include "cli/device.hpp"
#include "discovery/scan.hpp"
#include "enip/frames.hpp"
#include "platform/neighbour.hpp"
#include "platform/qt_factories.hpp"
#include "rules/plan.hpp"

namespace cli {

std::optional<ProbeAnswer> probeAddress(const std::string& address, int waitMs) {
    auto server = platform::makeQtUdpServer();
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
    server->send(address, enip::kPort, scan.request().data(), scan.request().size());
    runUntil([&] { return got.has_value(); }, waitMs);
    server->setActive(false);
    if (got || interrupted()) return got;
    // The datagram made the system resolve the address: an answer to that
    // is something on the link using it, EtherNet/IP or not.
    const auto o = rules::parseDotted(address);
    if (o && platform::neighbourAnsweredLately(rules::addressValue(*o), waitMs + 500))
        return ProbeAnswer{"", "something answers there (address resolution)"};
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
