// inventory: a sweep's devices kept in a file, and what changed between two
// such files.
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include "cli/args.hpp"
#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "cli/device.hpp"
#include "cli/output.hpp"
#include "cli/sweep.hpp"
#include "discovery/inventory.hpp"

namespace cli {

namespace {

// Files as large as a /8 full of devices could hold are not read whole.
constexpr qint64 kMaxInventoryBytes = qint64(256) << 20;
constexpr int kFormat = 1;

QJsonObject deviceJson(const discovery::InventoryDevice& d) {
    QJsonObject o;
    o.insert(QStringLiteral("address"), QString::fromStdString(d.address));
    o.insert(QStringLiteral("product_name"), jsonText(d.name));
    o.insert(QStringLiteral("revision"), QString::fromStdString(d.revision));
    o.insert(QStringLiteral("serial"), QString::fromStdString(d.serial));
    o.insert(QStringLiteral("product_code"), d.productCode);
    return o;
}

std::vector<discovery::InventoryDevice> readInventory(const std::string& path) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly))
        throw UsageError("cannot read the inventory " + path + ": " + f.errorString().toStdString());
    if (f.size() > kMaxInventoryBytes) throw UsageError("the inventory " + path + " is too large to be one");
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
    const QJsonObject top = doc.object();
    if (err.error != QJsonParseError::NoError || !doc.isObject() ||
        top.value(QStringLiteral("odrim_inventory")).toInt() != kFormat || !top.value(QStringLiteral("devices")).isArray())
        throw UsageError("the file " + path + " is no odrim inventory");
    std::vector<discovery::InventoryDevice> out;
    int n = 0;
    for (const QJsonValue& v : top.value(QStringLiteral("devices")).toArray()) {
        ++n;
        const QJsonObject o = v.toObject();
        discovery::InventoryDevice d;
        d.address = o.value(QStringLiteral("address")).toString().toStdString();
        d.name = o.value(QStringLiteral("product_name")).toString().toLatin1().toStdString();
        d.revision = o.value(QStringLiteral("revision")).toString().toStdString();
        d.serial = o.value(QStringLiteral("serial")).toString().toStdString();
        const int code = o.value(QStringLiteral("product_code")).toInt(-1);
        if (!discovery::parseDotted(d.address) || d.serial.size() != 8 || code < 0 || code > 0xFFFF)
            throw UsageError("the inventory " + path + ": device " + std::to_string(n) +
                             " has no address, serial number or product code");
        d.productCode = static_cast<std::uint16_t>(code);
        out.push_back(std::move(d));
    }
    return out;
}

int inventory(const Invocation& inv) {
    if (!inv.positional().empty()) throw UsageError("unexpected argument '" + inv.positional().front() + "'");
    if (!inv.value("range") && !inv.value("broadcast")) throw UsageError("inventory needs --range (or --broadcast)");
    const auto out = inv.value("out");
    if (!out) throw UsageError("inventory needs --out FILE.json");
    const SweepOptions o = sweepOptions(inv);
    // The file is written at the end only, so it can be had before the sweep.
    QSaveFile file(QString::fromStdString(*out));
    if (!file.open(QIODevice::WriteOnly))
        throw UsageError("cannot write the inventory " + *out + ": " + file.errorString().toStdString());

    const QString started = QDateTime::currentDateTime().toString(Qt::ISODate);
    const SweepResult r = runSweep(o);
    printDevices(r.devices, inv.has("json"));
    if (r.refused)
        error("the network refused " + std::to_string(r.refused) + " of the requests (last: " + r.refusal + ")");
    if (interrupted()) {
        // A sweep cut short is no inventory: an old file stays as it was.
        file.cancelWriting();
        error("interrupted: the inventory " + *out + " is not written");
        return kInterrupted;
    }
    QJsonArray devices;
    const bool withInfo = !inv.has("no-info");
    std::size_t n = 0;
    for (const auto& [a, conflict] : r.devices) {
        discovery::InventoryDevice d{a.address, a.row.name, a.row.revision, a.row.serial, a.productCode};
        QJsonObject j = deviceJson(d);
        j.insert(QStringLiteral("conflict"), conflict);
        if (withInfo && !interrupted()) {
            // One device at a time, each step bounded by the connection's own limits.
            progress("inventory: info " + std::to_string(++n) + "/" + std::to_string(r.devices.size()) + ": " +
                     a.address);
            Device dev(a.address);
            QJsonObject info;
            std::vector<std::string> text;
            if (dev.open() && readInfo(dev, info, text)) {
                if (dev.macKnown()) j.insert(QStringLiteral("mac"), QString::fromStdString(dev.macText()));
                j.insert(QStringLiteral("info"), info);
            } else {
                j.insert(QStringLiteral("info"), QJsonValue());
                j.insert(QStringLiteral("reason"), QString::fromStdString(dev.failure().message));
            }
            dev.close();
        }
        devices.append(j);
    }
    if (interrupted()) {
        file.cancelWriting();
        error("interrupted: the inventory " + *out + " is not written");
        return kInterrupted;
    }
    QJsonObject top;
    top.insert(QStringLiteral("odrim_inventory"), kFormat);
    top.insert(QStringLiteral("time"), started);
    top.insert(QStringLiteral("range"), QString::fromStdString(inv.value("range").value_or("")));
    top.insert(QStringLiteral("broadcast"), QString::fromStdString(inv.value("broadcast").value_or("")));
    top.insert(QStringLiteral("devices"), devices);
    if (file.write(QJsonDocument(top).toJson(QJsonDocument::Indented)) < 0 || !file.commit())
        throw std::runtime_error("cannot write the inventory " + *out + ": " + file.errorString().toStdString());
    if (r.refused && r.devices.empty()) return kDeviceFailed;
    return kOk;
}

int inventoryDiff(const Invocation& inv) {
    const auto& p = inv.positional();
    if (p.size() != 2) throw UsageError(p.size() < 2 ? "inventory diff needs OLD and NEW" : "unexpected argument '" + p[2] + "'");
    const auto changes = discovery::diff(readInventory(p[0]), readInventory(p[1]));
    for (const discovery::Change& c : changes) {
        const discovery::InventoryDevice& d = c.device;
        const char* word = discovery::changeWord(c.kind);
        if (inv.has("json")) {
            QJsonObject o = deviceJson(d);
            o.insert(QStringLiteral("change"), QString::fromLatin1(word));
            if (c.kind == discovery::Change::Kind::Moved)
                o.insert(QStringLiteral("old_address"), QString::fromStdString(c.oldAddress));
            if (c.kind == discovery::Change::Kind::Revision)
                o.insert(QStringLiteral("old_revision"), QString::fromStdString(c.oldRevision));
            if (c.kind == discovery::Change::Kind::Serial)
                o.insert(QStringLiteral("old_serial"), QString::fromStdString(c.oldSerial));
            printJson(o);
            continue;
        }
        std::string what;
        switch (c.kind) {
            case discovery::Change::Kind::Moved: what = "from " + c.oldAddress; break;
            case discovery::Change::Kind::Revision: what = "revision " + c.oldRevision + " -> " + d.revision; break;
            case discovery::Change::Kind::Serial: what = "replaces " + c.oldSerial; break;
            default: break;
        }
        printLine(std::string(word) + '\t' + d.address + '\t' + printable(d.name) + '\t' + d.revision + '\t' +
                  d.serial + (what.empty() ? "" : '\t' + what));
    }
    // As diff(1): 1 when anything changed.
    return changes.empty() ? kOk : 1;
}

}  // namespace

Command inventoryCommand() {
    QList<QCommandLineOption> options = sweepOptionList();
    options += waitOption();
    options += valueOption("out", "FILE.json", "write the inventory there (when the sweep has ended)");
    options += QCommandLineOption(QStringLiteral("no-info"),
                                  QStringLiteral("identity alone: ask the devices found nothing more"));
    options += jsonOption();
    return {QStringLiteral("inventory"),
            QStringLiteral("sweep address ranges and keep every device found in a file"),
            QStringLiteral("The sweep of odrim scan --range (the same options and pace), its devices listed\n"
                           "as scan lists them; then what odrim info reads of each device found, one device\n"
                           "at a time (its MAC address too), unless --no-info. All of it is written to\n"
                           "FILE.json with the time and the ranges, when everything has ended; an\n"
                           "interrupted run leaves an earlier file as it was. Compare two with odrim\n"
                           "inventory diff."),
            {},
            options,
            {{{QStringLiteral("range"), QStringLiteral("out")},
              {QStringLiteral("rate"), QStringLiteral("broadcast"), QStringLiteral("tcp"), QStringLiteral("wait"),
               QStringLiteral("no-info"), QStringLiteral("json")}}},
            inventory};
}

Command inventoryDiffCommand() {
    return {QStringLiteral("inventory diff"),
            QStringLiteral("what changed between two inventories"),
            QStringLiteral("One line per change, ordered by address: new, gone, moved (the same serial\n"
                           "number at another address), revision (changed at its address) or serial (another\n"
                           "device at an address whose device is gone: replaced), with the device's address,\n"
                           "product name, revision and serial number. Exit status 0 when nothing changed,\n"
                           "1 when something did.\n"
                           "JSON: one object per change: change, address, product_name, revision, serial,\n"
                           "product_code, and old_address, old_revision or old_serial."),
            {{QStringLiteral("OLD"), QStringLiteral("the earlier inventory")},
             {QStringLiteral("NEW"), QStringLiteral("the later one")}},
            {jsonOption()},
            {},
            inventoryDiff};
}

}  // namespace cli
