// set-ip: a new IP configuration, checked as the window checks it.
#include <QJsonObject>

#include "cli/args.hpp"
#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "rules/ipconfig.hpp"

namespace cli {

namespace {

int setIp(const Invocation& inv) {
    const std::string addr = onlyAddress(inv);
    for (const char* o : {"ip", "mask", "gateway"})
        if (!inv.has(o)) throw UsageError(std::string("missing --") + o);
    const rules::IpFields f{parseOctets(*inv.value("ip"), "--ip"), parseOctets(*inv.value("mask"), "--mask"),
                            parseOctets(*inv.value("gateway"), "--gateway")};
    if (auto problem = rules::ipConfigurationProblem(f)) throw UsageError(*problem);
    Device d(addr);
    if (!d.open()) return failed(d);
    if (!d.writeIpConfiguration(rules::interfaceConfiguration(f.ip, f.mask, f.gw))) return failed(d);
    QJsonObject o;
    o.insert(QStringLiteral("address"), QString::fromStdString(addr));
    o.insert(QStringLiteral("ip"), QString::fromStdString(dotted(f.ip)));
    o.insert(QStringLiteral("mask"), QString::fromStdString(dotted(f.mask)));
    o.insert(QStringLiteral("gateway"), QString::fromStdString(dotted(f.gw)));
    return reportTaken(d, inv, o);
}

}  // namespace

Command setIpCommand() {
    return {QStringLiteral("set-ip"),
            QStringLiteral("write a new IP configuration"),
            QStringLiteral("Checks the new configuration as the window does (nothing is sent when a check\n"
                           "fails), then writes it. It takes effect when the device's power is cycled."),
            {addressArgument()},
            {valueOption("ip", "A", "the new IP address"), valueOption("mask", "M", "the new subnet mask"),
             valueOption("gateway", "G", "the new default gateway"), jsonOption()},
            {{{QStringLiteral("ip"), QStringLiteral("mask"), QStringLiteral("gateway")}, {QStringLiteral("json")}}},
            setIp};
}

}  // namespace cli
