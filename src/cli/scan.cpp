// scan: the window's ListIdentity broadcast, every answer within the wait;
// or a paced sweep of address ranges (unicast, or over TCP), and directed
// broadcasts into remote subnets.
#include "cli/args.hpp"
#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "cli/device.hpp"
#include "cli/output.hpp"
#include "cli/sweep.hpp"
#include "discovery/scan.hpp"
#include "enip/frames.hpp"
#include "platform/adapters.hpp"
#include "platform/poll_parts.hpp"
#include "rules/messages.hpp"

namespace cli {

namespace {

int localScan(const Invocation& inv, int wait) {
    platform::AdapterQuery query = platform::queryAdapters();
    using Status = platform::AdapterQuery::Status;
    switch (query.status) {
        case Status::NoAdapters: error(rules::msg::kNoAdapters); return kDeviceFailed;
        case Status::AllocationFailed: error(rules::msg::kAdapterAllocationFailed); return kDeviceFailed;
        case Status::QueryFailed: error(rules::msg::kAdapterQueryFailed); return kDeviceFailed;
        case Status::Ok: break;
    }
    discovery::Scan scan(discovery::broadcastTargets(query.adapters));
    const std::vector<std::string>& targets = scan.targets();

    auto server = std::make_unique<platform::PollUdpServer>();
    bool open = true;
    server->onRead = [&](const std::uint8_t* data, std::size_t size, const std::string& peer) {
        if (open) scan.take(std::span<const std::uint8_t>(data, size), peer);
    };
    server->setActive(true);
    for (const std::string& target : targets)
        server->send(target, enip::kPort, scan.request().data(), scan.request().size());
    const bool longWait = wait > kProgressAfterMs;
    if (longWait)
        progress("scan: waiting " + std::to_string(wait) + " ms for answers to " + std::to_string(targets.size()) +
                 " subnet(s)...");
    runUntil([] { return false; }, wait);
    open = false;
    server->setActive(false);
    if (interrupted()) return kInterrupted;

    const std::vector<discovery::Device> devices = scan.devices();
    printDevices(devices, inv.has("json"));
    if (longWait) progress("scan: " + std::to_string(devices.size()) + " device(s)");
    return kOk;
}

int scan(const Invocation& inv) {
    if (!inv.positional().empty()) throw UsageError("unexpected argument '" + inv.positional().front() + "'");
    if (!sweepAsked(inv)) return localScan(inv, waitMs(inv));
    const SweepOptions o = sweepOptions(inv);
    const SweepResult r = runSweep(o);
    // Interrupted or not: what was found is listed.
    printDevices(r.devices, inv.has("json"));
    if (r.refused) {
        error("the network refused " + std::to_string(r.refused) + " of the requests (last: " + r.refusal + ")");
        if (r.devices.empty()) return kDeviceFailed;
    }
    return interrupted() ? kInterrupted : kOk;
}

}  // namespace

Command scanCommand() {
    std::vector<Option> options = {waitOption()};
    for (Option& o : sweepOptionList()) options.push_back(std::move(o));
    options.push_back(jsonOption());
    return {"scan",
            "list the devices answering on every local subnet, or in address ranges",
            "Sends the window's ListIdentity broadcast to every local subnet and waits for\n"
            "the answers (devices delay theirs up to 2000 ms). One line per answering device:\n"
            "address, product name, revision, serial number and product code, tab-separated;\n"
            "a second answer from one address with another serial number is listed too,\n"
            "both flagged \"address conflict\".\n"
            "With --range it asks every address of the ranges instead, across routers, one\n"
            "datagram each, paced at --rate a second (default 100, safe for a plant\n"
            "network), then waits --wait for the last answers: a /16 takes about 11\n"
            "minutes. At most 16777216 addresses (a /8). --broadcast sends the broadcast\n"
            "into a remote subnet (its router must forward directed broadcasts). --tcp asks\n"
            "over TCP 44818 instead, at most 64 connections at once, 1000 ms each to\n"
            "connect, for devices that answer no datagram. Progress on a terminal; Ctrl+C\n"
            "ends the sweep and lists what was found (exit 130).\n"
            "JSON: one object per device: address, product_name, revision, serial,\n"
            "product_code, conflict.",
            {},
            options,
            {},
            scan};
}

}  // namespace cli
