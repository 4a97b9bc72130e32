// switch: the device's protocol, where the window offers Device setup.

#include "cli/args.hpp"
#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "cli/output.hpp"
#include "rules/format.hpp"
#include "rules/identity.hpp"

namespace cli {

namespace {

// Switches a device between Modbus TCP and EtherNet/IP after confirming that its identity permits
// it. The arguments are settled before any connection, so a mistyped protocol costs no traffic.
// The identity is available only once the device is open, which is why the product and revision
// test sits between open and the switch. A refusal there returns kDeviceFailed with the product
// code and revision in the message.
int switchProtocol(const Invocation& inv) {
    // Exactly one argument means the address came without a protocol; having none at all is left
    // to onlyAddress.
    if (inv.positional().size() == 1) throw UsageError("missing protocol (modbus or ethernetip)");
    const std::string addr = onlyAddress(inv, 1);
    const std::string target = inv.positional()[1];
    session::Protocol protocol;
    if (target == "modbus") protocol = session::Protocol::ModbusTcp;
    else if (target == "ethernetip") protocol = session::Protocol::EtherNetIp;
    else throw UsageError("unknown protocol '" + target + "' (modbus or ethernetip)");
    Device d(addr);
    if (!d.open()) return failed(d);
    const rules::Identity& id = d.identity();
    if (!rules::deviceSetupAllowed(id.productLow, id.productHigh, id.major, id.minor)) {
        return failure(addr,
                       "the window offers no Device setup for the device at " + addr + " (product code " +
                           std::to_string(id.productCode()) + ", revision " + rules::revisionText(id.major, id.minor) +
                           "); nothing sent",
                       kDeviceFailed, "unsupported");
    }
    if (!d.switchProtocol(protocol)) return failed(d);
    JsonObject o;
    o.insert("address", addr);
    // Reports the word as typed, which by now can only be modbus or ethernetip.
    o.insert("protocol", target);
    return reportTaken(d, inv, o);
}

}  // namespace

Command switchCommand() {
    return {"switch",
            "switch the device's protocol",
            "Switches the device's protocol, only where the window offers Device setup;\n"
            "any other device is refused and nothing is sent.",
            {addressArgument(), {"modbus|ethernetip", "the protocol to switch to"}},
            {jsonOption(), timeoutOption()},
            {},
            switchProtocol};
}

}  // namespace cli
