// commission: one device after another at the factory address, each given
// the profile and the next free address of a range, every step in a log
// that makes the run safe to stop and start again.
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <cstdio>
#include <fstream>
#include <set>

#include "cli/args.hpp"
#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "cli/device.hpp"
#include "cli/output.hpp"
#include "discovery/scan.hpp"
#include "enip/frames.hpp"
#include "platform/qt_factories.hpp"
#include "platform/terminal.hpp"
#include "rules/csv.hpp"
#include "rules/format.hpp"
#include "rules/identity.hpp"

namespace cli {

namespace {

constexpr const char* kHeader =
    "time,serial,mac,product,revision,old_address,new_address,direction,scaling,units,velocity,result";
constexpr int kProbeMs = 500;

struct Row {
    std::string time, serial, mac, product, revision, oldAddress, newAddress, direction, scaling, units, velocity,
        result;
};

std::vector<Row> readLog(const std::string& path, bool mustExist) {
    std::ifstream in(path);
    std::vector<Row> rows;
    if (!in) {
        if (mustExist) throw UsageError("cannot read the log " + path);
        return rows;
    }
    std::string line;
    if (!std::getline(in, line)) return rows;
    if (line != kHeader) throw UsageError("the log " + path + " is not an odrim commissioning log");
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const auto f = rules::csvCells(line);
        if (f.size() != 12) throw UsageError("the log " + path + " holds a line that is not a log line: " + line);
        rows.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11]});
    }
    return rows;
}

void appendLog(const std::string& path, const Row& r) {
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (!f) throw std::runtime_error("cannot write the log " + path);
    if (std::ftell(f) == 0) std::fprintf(f, "%s\n", kHeader);
    const std::string line = rules::csvCell(r.time) + ',' + rules::csvCell(r.serial) + ',' + rules::csvCell(r.mac) + ',' +
                             rules::csvCell(r.product) + ',' + rules::csvCell(r.revision) + ',' + rules::csvCell(r.oldAddress) + ',' +
                             rules::csvCell(r.newAddress) + ',' + rules::csvCell(r.direction) + ',' + rules::csvCell(r.scaling) + ',' +
                             rules::csvCell(r.units) + ',' + rules::csvCell(r.velocity) + ',' + rules::csvCell(r.result);
    std::fprintf(f, "%s\n", line.c_str());
    // On disk before the operator is told to go on.
    const bool ok = platform::flushToDisk(f);
    std::fclose(f);
    if (!ok) throw std::runtime_error("cannot write the log " + path);
}

std::uint32_t valueOf(const rules::Octets& o) { return rules::addressValue(o); }
rules::Octets octetsOf(std::uint32_t v) {
    return {static_cast<std::int32_t>(v >> 24), static_cast<std::int32_t>((v >> 16) & 0xFF),
            static_cast<std::int32_t>((v >> 8) & 0xFF), static_cast<std::int32_t>(v & 0xFF)};
}

std::string nowText() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString(); }

void report(bool json, const Row& r, const std::string& note) {
    if (json) {
        QJsonObject o;
        o.insert(QStringLiteral("time"), QString::fromStdString(r.time));
        o.insert(QStringLiteral("serial"), QString::fromStdString(r.serial));
        o.insert(QStringLiteral("mac"), QString::fromStdString(r.mac));
        o.insert(QStringLiteral("product"), QString::fromStdString(r.product));
        o.insert(QStringLiteral("revision"), QString::fromStdString(r.revision));
        o.insert(QStringLiteral("old_address"), QString::fromStdString(r.oldAddress));
        o.insert(QStringLiteral("new_address"), QString::fromStdString(r.newAddress));
        o.insert(QStringLiteral("direction"), QString::fromStdString(r.direction));
        o.insert(QStringLiteral("scaling"), QString::fromStdString(r.scaling));
        o.insert(QStringLiteral("units"), QString::fromStdString(r.units));
        o.insert(QStringLiteral("velocity"), QString::fromStdString(r.velocity));
        o.insert(QStringLiteral("result"), QString::fromStdString(r.result));
        printJson(o);
    } else {
        printLine(r.serial + ' ' + r.mac + ' ' + r.oldAddress + " -> " + r.newAddress + ' ' + r.result +
                  (note.empty() ? "" : ": " + note));
    }
}

// Waits for a device at `at` whose serial is not yet done; its serial, or
// nothing on an interrupt.
std::optional<std::string> awaitDevice(const std::string& at, const std::set<std::string>& done) {
    auto server = platform::makeQtUdpServer();
    discovery::Scan scan({at});  // unicast to the factory address
    std::optional<std::string> fresh;
    std::set<std::string> told;
    server->onRead = [&](const std::uint8_t* data, std::size_t size, const std::string& peer) {
        if (peer != at || fresh) return;
        const auto answer = scan.take(std::span<const std::uint8_t>(data, size), peer);
        if (!answer) return;
        const std::string& serial = answer->row.serial;
        if (!done.count(serial)) {
            fresh = serial;
            wake();
        }
        else if (told.insert(serial).second)
            progress("commission: serial " + serial + " at " + at +
                     " is in the log already; cycle its power and connect the next device");
    };
    server->setActive(true);
    const enip::Bytes& request = scan.request();
    QElapsedTimer waited;
    waited.start();
    bool toldWaiting = false;
    while (!fresh && !interrupted()) {
        server->send(at, enip::kPort, request.data(), request.size());
        runUntil([&] { return fresh.has_value(); }, kProbeMs);
        if (!fresh && !toldWaiting && waited.elapsed() >= kProgressAfterMs) {
            toldWaiting = true;
            progress("commission: waiting for a device at " + at + " (Ctrl-C ends the run)...");
        }
    }
    server->setActive(false);
    return fresh;
}

int verify(const std::string& logPath, bool json) {
    const std::vector<Row> rows = readLog(logPath, true);
    int bad = 0, checked = 0;
    for (const Row& r : rows) {
        if (r.result != "ok") continue;
        ++checked;
        Row out = r;
        std::string problem;
        Device d(r.newAddress);
        if (!d.open()) {
            if (d.failure().code == kInterrupted) return kInterrupted;
            problem = d.failure().message;
        } else if (rules::serialText(d.identity().serial) != r.serial) {
            problem = "serial " + rules::serialText(d.identity().serial) + " answers instead";
        } else if (!r.direction.empty()) {
            const auto p = d.readParameters();
            if (!p) problem = d.failure().message;
            else if (directionWord(p->counterClockwise) != r.direction || scalingWord(p->scale) != r.scaling ||
                     std::to_string(p->unitsPerSpan) != r.units || velocityWord(p->velocity) != r.velocity)
                problem = "parameters differ: direction " + std::string(directionWord(p->counterClockwise)) +
                          ", scaling " + scalingWord(p->scale) + ", units " + std::to_string(p->unitsPerSpan) +
                          ", velocity " + velocityWord(p->velocity);
        }
        d.close();
        out.time = nowText();
        out.result = problem.empty() ? "verified" : "failed";
        if (!problem.empty()) ++bad;
        report(json, out, problem);
    }
    if (checked == 0) {
        error("the log " + logPath + " names no commissioned device");
        return kDeviceFailed;
    }
    if (bad) error(std::to_string(bad) + " of " + std::to_string(checked) + " devices do not match the log");
    return bad ? kDeviceFailed : kOk;
}

int commission(const Invocation& p) {
    if (!p.positional().empty()) throw UsageError("unexpected argument '" + p.positional().front() + "'");
    if (!p.has("log")) throw UsageError("missing --log");
    const std::string logPath = *p.value("log");
    const bool json = p.has("json");
    if (p.has("verify")) {
        for (const char* o : {"at", "addresses", "mask", "gateway", "profile"})
            if (p.has(o)) throw UsageError(std::string("--verify takes only --log (and --json), not --") + o);
        return verify(logPath, json);
    }
    for (const char* o : {"at", "addresses", "mask", "gateway"})
        if (!p.has(o)) throw UsageError(std::string("missing --") + o);
    const std::string at = deviceAddress(*p.value("at"));
    const std::string range = *p.value("addresses");
    const auto dash = range.find('-');
    if (dash == std::string::npos) throw UsageError("--addresses must be FIRST-LAST");
    const std::uint32_t first = valueOf(parseOctets(range.substr(0, dash), "--addresses"));
    const std::uint32_t last = valueOf(parseOctets(range.substr(dash + 1), "--addresses"));
    if (!rules::octetsInRange(parseOctets(range.substr(0, dash), "--addresses")) ||
        !rules::octetsInRange(parseOctets(range.substr(dash + 1), "--addresses")) || last < first)
        throw UsageError("--addresses must be FIRST-LAST, two addresses with FIRST not above LAST");
    const rules::Octets mask = parseOctets(*p.value("mask"), "--mask");
    const rules::Octets gw = parseOctets(*p.value("gateway"), "--gateway");
    // Every address of the range passes the window's checks before anything is sent.
    for (std::uint64_t a = first; a <= last; ++a)
        if (auto problem = rules::ipConfigurationProblem({octetsOf(static_cast<std::uint32_t>(a)), mask, gw}))
            throw UsageError(dotted(octetsOf(static_cast<std::uint32_t>(a))) + ": " + *problem);
    if (valueOf(parseOctets(at, "--at")) >= first && valueOf(parseOctets(at, "--at")) <= last)
        throw UsageError("the factory address " + at + " lies inside --addresses");
    std::optional<ParameterChoice> profile;
    if (auto f = p.value("profile")) profile = readProfile(*f);

    std::set<std::string> done, given;
    for (const Row& r : readLog(logPath, false))
        if (r.result == "ok") {
            done.insert(r.serial);
            given.insert(r.newAddress);
        }

    while (true) {
        std::optional<std::uint32_t> next;
        for (std::uint64_t a = first; a <= last && !next; ++a)
            if (!given.count(dotted(octetsOf(static_cast<std::uint32_t>(a))))) next = static_cast<std::uint32_t>(a);
        if (!next) {
            progress("commission: every address of " + range + " is given");
            return kOk;
        }
        const auto serial = awaitDevice(at, done);
        if (!serial) return kInterrupted;

        Device d(at);
        if (!d.open()) {
            error(d.failure().message + " Nothing was logged for this device; run the same command again.");
            return d.failure().code;
        }
        const rules::Identity& id = d.identity();
        Row r;
        r.time = nowText();
        r.serial = rules::serialText(id.serial);
        r.mac = d.macText();
        r.product = printable(id.name);
        r.revision = rules::revisionText(id.major, id.minor);
        r.oldAddress = at;
        r.newAddress = dotted(octetsOf(*next));
        if (done.count(r.serial)) continue;  // changed hands between the probe and the connect
        auto stop = [&](const std::string& message, int code) {
            r.result = "failed";
            appendLog(logPath, r);
            report(json, r, message);
            error(message);
            return code;
        };
        if (profile) {
            if (!rules::isEncoder(id.productCode()))
                return stop("the device is no encoder: the profile cannot be written", kDeviceFailed);
            if (!d.writeParameters(rules::encodeParameters(profile->ccw, profile->scale, profile->units,
                                                           profile->velocity)))
                return stop(d.failure().message, d.failure().code);
        }
        if (rules::isEncoder(id.productCode())) {
            const auto back = d.readParameters();
            if (!back) return stop(d.failure().message, d.failure().code);
            r.direction = directionWord(back->counterClockwise);
            r.scaling = scalingWord(back->scale);
            r.units = std::to_string(back->unitsPerSpan);
            r.velocity = velocityWord(back->velocity);
            if (profile && !(*back == profile->parameters()))
                return stop("the parameters read back differ from the profile", kDeviceFailed);
        }
        if (!d.writeIpConfiguration(rules::interfaceConfiguration(octetsOf(*next), mask, gw)))
            return stop(d.failure().message, d.failure().code);
        d.close();
        r.result = "ok";
        appendLog(logPath, r);
        done.insert(r.serial);
        given.insert(r.newAddress);
        report(json, r, "cycle the power of this device (it comes up at " + r.newAddress +
                            ") and connect the next device");
    }
}

}  // namespace

Command commissionCommand() {
    const auto names = [](std::initializer_list<const char*> l) {
        QStringList out;
        for (const char* n : l) out << QLatin1String(n);
        return out;
    };
    return {QStringLiteral("commission"),
            QStringLiteral("commission devices one after another, or check them"),
            QStringLiteral("Waits for a device at ADDR (the factory address), identifies it, writes the\n"
                           "profile and reads it back, writes the next free address of the range, appends a\n"
                           "line to the log and asks for the next device. A serial number already in the log\n"
                           "is not written again and an address already given is not given again, so a run\n"
                           "stopped at any moment is continued by the same command. It ends when every\n"
                           "address of the range is given. --verify connects to every address the log gave\n"
                           "and confirms the serial number and the parameters."),
            {},
            {valueOption("at", "ADDR", "the factory address the devices arrive at"),
             valueOption("addresses", "FIRST-LAST", "the range of addresses to give, one per device"),
             valueOption("mask", "M", "the subnet mask to give"),
             valueOption("gateway", "G", "the default gateway to give"),
             valueOption("profile", "FILE", "the parameters to write to each encoder"),
             valueOption("log", "FILE.csv", "the commissioning log, read at the start and appended to"),
             QCommandLineOption(QStringLiteral("verify"),
                                QStringLiteral("check every device the log names instead of commissioning")),
             jsonOption()},
            {{names({"at", "addresses", "mask", "gateway", "log"}), names({"profile", "json"})},
             {names({"verify", "log"}), names({"json"})}},
            commission};
}

}  // namespace cli
