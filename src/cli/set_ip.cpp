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

// Devices delay a unicast ListIdentity answer little; this is ample.
constexpr int kProbeWaitMs = 400;

// True when any EtherNet/IP device answers at `address`: giving that address
// to another device would put two devices on one address.
bool answersAt(const std::string& address) {
    auto server = platform::makeQtUdpServer();
    discovery::Scan scan({address});
    bool answered = false;
    server->onRead = [&](const std::uint8_t* data, std::size_t size, const std::string& peer) {
        if (peer == address && scan.take(std::span<const std::uint8_t>(data, size), peer)) {
            answered = true;
            wake();
        }
    };
    server->setActive(true);
    server->send(address, enip::kPort, scan.request().data(), scan.request().size());
    runUntil([&] { return answered; }, kProbeWaitMs);
    server->setActive(false);
    return answered;
}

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
                           "fails), asks whether a device answers at the new address already (then it\n"
                           "stops, unless --force), then writes it. It takes effect when the device's\n"
                           "power is cycled."),
            {addressArgument()},
            {valueOption("ip", "A", "the new IP address"), valueOption("mask", "M", "the new subnet mask"),
             valueOption("gateway", "G", "the new default gateway"),
             QCommandLineOption(QStringLiteral("force"), QStringLiteral("write it even when a device answers at the new address")),
             jsonOption()},
            {{{QStringLiteral("ip"), QStringLiteral("mask"), QStringLiteral("gateway")},
              {QStringLiteral("force"), QStringLiteral("json")}}},
            setIp};
}

}  // namespace cli
