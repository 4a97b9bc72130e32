// set-ip: a new IP configuration, checked as the window checks it.
#include <QJsonObject>

#include "cli/args.hpp"
#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "cli/device.hpp"
#include "cli/output.hpp"
#include "discovery/scan.hpp"
#include "enip/frames.hpp"
#include "platform/qt_factories.hpp"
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
    const std::string ip = dotted(f.ip);
    if (ip != addr && !inv.has("force") && answersAt(ip)) {
        if (interrupted()) return kInterrupted;
        error(ip + " is in use: a device answers there. Nothing was sent to " + addr +
              " (--force gives it the address all the same).");
        return kDeviceFailed;
    }
    if (interrupted()) return kInterrupted;
    Device d(addr);
    if (!d.open()) return failed(d);
    std::optional<Device::StaticChange> madeStatic;
    if (inv.has("static")) {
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
    QJsonObject o;
    if (madeStatic) {
        o.insert(QStringLiteral("made_static"), *madeStatic == Device::StaticChange::MadeStatic);
        o.insert(QStringLiteral("configuration_method"),
                 d.staticWas().empty() ? QJsonValue() : QJsonValue(QString::fromStdString(d.staticWas())));
    }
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
                           "fails), asks whether a device answers at the new address already (then it\n"
                           "stops, unless --force), then writes it. It takes effect when the device's\n"
                           "power is cycled. With --static it first makes the device's Configuration\n"
                           "Control static when it takes its address from BOOTP or DHCP (a device that\n"
                           "does refuses a new configuration), and says so."),
            {addressArgument()},
            {valueOption("ip", "A", "the new IP address"), valueOption("mask", "M", "the new subnet mask"),
             valueOption("gateway", "G", "the new default gateway"),
             QCommandLineOption(QStringLiteral("force"), QStringLiteral("write it even when a device answers at the new address")),
             QCommandLineOption(QStringLiteral("static"),
                                QStringLiteral("make Configuration Control static first when it is BOOTP or DHCP")),
             jsonOption()},
            {{{QStringLiteral("ip"), QStringLiteral("mask"), QStringLiteral("gateway")},
              {QStringLiteral("static"), QStringLiteral("force"), QStringLiteral("json")}}},
            setIp};
}

}  // namespace cli
