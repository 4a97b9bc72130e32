// set-ip: a new IP configuration, checked as the window checks it.
#include <algorithm>

#include "cli/args.hpp"
#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "cli/device.hpp"
#include "cli/output.hpp"
#include "cli/probe.hpp"
#include "rules/ipconfig.hpp"

namespace cli {

namespace {

// Validates a requested IP configuration, makes sure the new address is free, and writes it to the
// device through one Device session. The checks run from cheapest to most intrusive: option syntax
// and rules first, then this PC's own addresses, then a probe of the new address, and only then
// the connection. Usage mistakes leave by UsageError, while device trouble returns an exit code
// through failure or failed. The order matters because nothing may reach the device until the
// earlier checks have passed. The command table at the end hands setIp to the command line.
int setIp(const Invocation& inv) {
    const std::string addr = onlyAddress(inv);
    for (const char* o : {"ip", "gateway"})
        if (!inv.has(o)) throw UsageError(std::string("missing --") + o);
    const IpWithMask given = ipWithMask(*inv.value("ip"), inv.value("mask"));
    const rules::IpFields f{given.ip, given.mask, parseOctets(*inv.value("gateway"), "--gateway")};
    if (auto problem = rules::ipConfigurationProblem(f)) throw UsageError(*problem);
    const std::string ip = dotted(f.ip);
    // The comparison is between texts, so it uses the address as dotted() writes it, not as the
    // operator typed it.
    if (const auto own = ownAddresses(); std::find(own.begin(), own.end(), ip) != own.end())
        throw UsageError(ip + " is an address of this PC; nothing was sent");
    // When the new address is the one the device already has, the device itself would answer the
    // probe and look like a conflict, so only a changed address is probed.
    if (ip != addr && !inv.has("force")) {
        const auto answer = probeAddress(ip);
        // An interrupted probe proves nothing about the address, so this comes before the answer
        // is looked at.
        if (interrupted()) return kInterrupted;
        if (answer)
            return failure(addr, ip + " is in use: " + answer->what + ". Nothing was sent to " + addr +
                                     " (--force gives it the address all the same).",
                           kDeviceFailed, "in use");
    }
    // Last exit before the device is contacted; it also covers the path where no probe was made.
    if (interrupted()) return kInterrupted;
    Device d(addr);
    if (!d.open()) return failed(d);
    std::optional<Device::StaticChange> madeStatic;
    if (inv.has("static")) {
        // Has to precede the write below, since a device still on BOOTP or DHCP refuses the new
        // configuration.
        madeStatic = d.ensureStatic();
        if (!madeStatic) return failed(d);
        if (!inv.has("json")) {
            if (*madeStatic == Device::StaticChange::MadeStatic)
                printLine("Configuration Control was " + d.staticWas() + ": now static.");
            else if (*madeStatic == Device::StaticChange::AlreadyStatic)
                printLine("Configuration Control is static already.");
            else
                printLine("The device has no Configuration Control: nothing to make static.");
        }
    }
    if (!d.writeIpConfiguration(rules::interfaceConfiguration(f.ip, f.mask, f.gw))) return failed(d);
    JsonObject o;
    // Both keys appear only with --static; an empty staticWas() becomes a JSON null, not an empty
    // string.
    if (madeStatic) {
        o.insert("made_static", *madeStatic == Device::StaticChange::MadeStatic);
        o.insert("configuration_method",
                 d.staticWas().empty() ? JsonValue() : JsonValue(d.staticWas()));
    }
    o.insert("address", addr);
    o.insert("ip", dotted(f.ip));
    o.insert("mask", dotted(f.mask));
    o.insert("gateway", dotted(f.gw));
    return reportTaken(d, inv, o);
}

}  // namespace

// The option names here must match the strings setIp passes to has() and value().
Command setIpCommand() {
    return {"set-ip",
            "write a new IP configuration",
            "Checks the new configuration as the window does (nothing is sent when a check\n"
            "fails), asks whether anything answers at the new address already (a unicast\n"
            "ListIdentity and an address resolution; then it stops, unless --force), then\n"
            "writes it. It takes effect when the device's power is cycled. With --static it\n"
            "first makes the device's Configuration Control static when it takes its address\n"
            "from BOOTP or DHCP (a device that does refuses a new configuration), and says so.",
            {addressArgument()},
            {valueOption("ip", "A", "the new IP address (A/N: with the mask as a prefix length)"),
             valueOption("mask", "M", "the new subnet mask (or a prefix with --ip)"),
             valueOption("gateway", "G", "the new default gateway"),
             Option("force", "write it even when a device answers at the new address"),
             Option("static", "make Configuration Control static first when it is BOOTP or DHCP"),
             jsonOption(), timeoutOption()},
            {{{"ip", "gateway"},
              {"mask", "static", "force", "json",
               "timeout"}}},
            setIp};
}

}  // namespace cli
