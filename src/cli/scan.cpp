// scan: the window's ListIdentity broadcast, every answer within the wait.
#include <QJsonObject>
#include <cstdio>
#include <map>

#include "cli/args.hpp"
#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "cli/device.hpp"
#include "cli/output.hpp"
#include "discovery/scan.hpp"
#include "enip/frames.hpp"
#include "platform/qt_factories.hpp"
#include "rules/identity.hpp"
#include "rules/messages.hpp"

namespace cli {

namespace {

int scan(const Invocation& inv) {
    if (!inv.positional().empty()) throw UsageError("unexpected argument '" + inv.positional().front() + "'");
    int waitMs = discovery::kRetryMs;
    if (auto w = inv.value("wait")) {
        try {
            std::size_t used = 0;
            waitMs = std::stoi(*w, &used);
            if (used != w->size() || waitMs < 0 || waitMs > 600000) throw std::invalid_argument("");
        } catch (const std::exception&) {
            throw UsageError("--wait must be a number of milliseconds, 0 to 600000");
        }
    }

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

    auto server = platform::makeQtUdpServer();
    bool open = true;
    server->onRead = [&](const std::uint8_t* data, std::size_t size, const std::string& peer) {
        if (open) scan.take(std::span<const std::uint8_t>(data, size), peer);
    };
    server->setActive(true);
    for (const std::string& target : targets)
        server->send(target, enip::kPort, scan.request().data(), scan.request().size());
    const bool longWait = waitMs > kProgressAfterMs;
    if (longWait)
        progress("scan: waiting " + std::to_string(waitMs) + " ms for answers to " + std::to_string(targets.size()) +
                 " subnet(s)...");
    runUntil([] { return false; }, waitMs);
    open = false;
    server->setActive(false);
    if (interrupted()) return kInterrupted;

    const std::vector<discovery::Device> devices = scan.devices();
    for (const auto& [d, conflict] : devices) {
        if (inv.has("json")) {
            QJsonObject o;
            o.insert(QStringLiteral("address"), QString::fromStdString(d.address));
            o.insert(QStringLiteral("product_name"), jsonText(d.row.name));
            o.insert(QStringLiteral("revision"), QString::fromStdString(d.row.revision));
            o.insert(QStringLiteral("serial"), QString::fromStdString(d.row.serial));
            o.insert(QStringLiteral("product_code"), d.productCode);
            o.insert(QStringLiteral("conflict"), conflict);
            printJson(o);
        } else {
            printLine(d.address + '\t' + printable(d.row.name) + '\t' + d.row.revision + '\t' + d.row.serial + '\t' +
                      std::to_string(d.productCode) + (conflict ? "\taddress conflict" : ""));
        }
    }
    if (longWait) progress("scan: " + std::to_string(devices.size()) + " device(s)");
    return kOk;
}

}  // namespace

Command scanCommand() {
    return {QStringLiteral("scan"),
            QStringLiteral("list the devices answering on every local subnet"),
            QStringLiteral("Sends the window's ListIdentity broadcast to every local subnet and waits for\n"
                           "the answers (devices delay theirs up to 2000 ms). One line per answering device:\n"
                           "address, product name, revision, serial number and product code, tab-separated;\n"
                           "a second answer from one address with another serial number is listed too,\n"
                           "both flagged \"address conflict\".\n"
                           "JSON: one object per device: address, product_name, revision, serial,\n"
                           "product_code, conflict."),
            {},
            {QCommandLineOption(QStringLiteral("wait"),
                                QStringLiteral("wait MS milliseconds for answers, 0 to 600000 (default %1)")
                                    .arg(discovery::kRetryMs),
                                QStringLiteral("MS")),
             jsonOption()},
            {},
            scan};
}

}  // namespace cli
