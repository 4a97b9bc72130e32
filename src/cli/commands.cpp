// identify, params, poll, set-ip, switch: one device each.
#include "cli/commands.hpp"

#include <QDateTime>
#include <QJsonObject>
#include <cstdio>

#include "cli/args.hpp"
#include "cli/device.hpp"
#include "cli/output.hpp"
#include "rules/format.hpp"
#include "rules/identity.hpp"

namespace cli {

namespace {

// Each command calls this straight after parsing its options and returns kOk on true, before it
// looks at the address. So "odrim identify --help" prints the help without needing an ADDR.
bool wantsHelp(const Parsed& p, const char* help) {
    if (!p.flags.count("help")) return false;
    std::fputs(help, stdout);
    return true;
}

// `extra` is how many positional words the command takes after the address: none for most, one for
// switch, which reads its protocol word from positional[1] once this has returned.
std::string onlyAddress(const Parsed& p, std::size_t extra = 0) {
    // The count must match exactly. For identify, no word at all gives "missing device address",
    // and "A B" gives "unexpected argument 'B'", because the last word is the one named.
    if (p.positional.size() != 1 + extra)
        throw UsageError(p.positional.empty() ? "missing device address" : "unexpected argument '" + p.positional.back() + "'");
    return deviceAddress(p.positional[0]);
}

// Turns the failure held by `d` into an error line and the exit code. It reads the state of `d`,
// so call it right after the Device call that failed, before another request can change that
// state.
int failed(const Device& d) {
    error(d.failure().message);
    return d.failure().code;
}

std::string serialOf(const rules::Identity& id) { return rules::serialText(id.serial); }

// A setting the device took: what it said, as JSON (beside what was asked,
// in `o`) or as its message; then the connection is closed.
int reportTaken(Device& d, const Parsed& p, QJsonObject o) {
    if (p.has("json")) {
        o.insert(QStringLiteral("result"), QStringLiteral("ok"));
        // Latin-1 maps each byte to one character, so bytes that are not valid UTF-8 still give a
        // defined string. Going through c_str() ends the text at its first zero byte.
        o.insert(QStringLiteral("message"), QString::fromLatin1(d.message().c_str()));
        printJson(o);
    } else {
        printLine(d.message());
    }
    d.close();
    return kOk;
}

// Uses the same four keys as the profile shown in kParamsHelp. The address is left out so that set
// can nest two of these objects, "written" and "read_back", under a single address.
QJsonObject parametersJson(const rules::Parameters& p) {
    QJsonObject o;
    o.insert(QStringLiteral("direction"), QLatin1String(directionWord(p.counterClockwise)));
    o.insert(QStringLiteral("scaling"), QLatin1String(scalingWord(p.scale)));
    // QJsonValue has bool, int, qint64 and double constructors, and a plain unsigned argument
    // would be ambiguous between them. The cast picks the 64-bit integer one.
    o.insert(QStringLiteral("units"), static_cast<qint64>(p.unitsPerSpan));
    o.insert(QStringLiteral("velocity"), QLatin1String(velocityWord(p.velocity)));
    return o;
}

std::string parametersText(const rules::Parameters& p) {
    return std::string("direction ") + directionWord(p.counterClockwise) + ", scaling " + scalingWord(p.scale) +
           ", units per span " + std::to_string(p.unitsPerSpan) + ", velocity " + velocityWord(p.velocity);
}

// A device whose parameters the window shows: the encoder.
bool refuseUnlessEncoder(const Device& d, const char* what) {
    // The result is inverted: false means go on, true means the refusal has been printed and the
    // caller must return kDeviceFailed. It needs the identity, so it comes after open(), and it
    // must stay ahead of the first read, write or poll for "nothing sent" to hold.
    if (rules::isEncoder(d.identity().productCode())) return false;
    error("the device at " + d.address() + " (product code " + std::to_string(d.identity().productCode()) +
          ") is no encoder: the window offers no " + what + " for it; nothing sent");
    return true;
}

constexpr const char* kIdentifyHelp =
    "Usage: odrim identify ADDR [--json]\n"
    "Connects to ADDR as the window does and prints the product name, revision,\n"
    "serial number, MAC address and product code, and what the window would offer:\n"
    "the encoder panels (parameters, position and velocity) and Device setup.\n";

constexpr const char* kParamsHelp =
    "Usage: odrim params get ADDR [--save FILE] [--json]\n"
    "       odrim params set ADDR (--direction cw|ccw --scaling full|scale --units N\n"
    "                   --velocity pulses/s|pulses/ms|pulses/min|rpm | --profile FILE) [--json]\n"
    "get reads the encoder's parameter record; --save writes it as a profile.\n"
    "set checks the four choices as the window's form does, writes the record, saves it\n"
    "and reads it back; a read-back that differs ends with exit status 1.\n"
    "A profile is JSON: {\"direction\":\"cw\",\"scaling\":\"full\",\"units\":4096,\"velocity\":\"rpm\"}.\n";

constexpr const char* kPollHelp =
    "Usage: odrim poll ADDR [--count N | --duration S] [--csv | --json]\n"
    "Position and velocity in turn on the window's 10 ms tick; one line per reply\n"
    "with its time. Without --count or --duration it runs until Ctrl-C.\n"
    "Text: TIME ELAPSED_MS QUANTITY VALUE; CSV: time,elapsed_ms,quantity,value;\n"
    "JSON: {\"elapsed_ms\":N,\"quantity\":\"position\",\"time\":\"...\",\"value\":N}.\n";

constexpr const char* kSetIpHelp =
    "Usage: odrim set-ip ADDR --ip A --mask M --gateway G [--json]\n"
    "Checks the new configuration as the window does (nothing is sent when a check\n"
    "fails), then writes it. It takes effect when the device's power is cycled.\n";

constexpr const char* kSwitchHelp =
    "Usage: odrim switch ADDR modbus|ethernetip [--json]\n"
    "Switches the device's protocol, only where the window offers Device setup.\n";

}  // namespace

// Connects, then reports identity and MAC address. The two yes/no answers are worked out here from
// the identity, not asked of the device.
int identify(const Args& args) {
    const Parsed p = parseOptions(args, {}, {"json"});
    if (wantsHelp(p, kIdentifyHelp)) return kOk;
    const std::string addr = onlyAddress(p);
    Device d(addr);
    if (!d.open()) return failed(d);
    const rules::Identity& id = d.identity();
    // The same test as in refuseUnlessEncoder, so "no" here means params and poll will refuse this
    // device.
    const bool panels = rules::isEncoder(id.productCode());
    // The same test with the same four values as in switchProtocol, so this answer tells whether
    // switch will go ahead.
    const bool setup = rules::deviceSetupAllowed(id.productLow, id.productHigh, id.major, id.minor);
    if (p.has("json")) {
        QJsonObject o;
        o.insert(QStringLiteral("address"), QString::fromStdString(addr));
        // The name alone goes through jsonText. The other strings use fromStdString, which reads
        // its bytes as UTF-8.
        o.insert(QStringLiteral("product_name"), jsonText(id.name));
        o.insert(QStringLiteral("revision"), QString::fromStdString(rules::revisionText(id.major, id.minor)));
        o.insert(QStringLiteral("serial"), QString::fromStdString(serialOf(id)));
        o.insert(QStringLiteral("mac"), QString::fromStdString(rules::macText(d.mac())));
        o.insert(QStringLiteral("product_code"), id.productCode());
        o.insert(QStringLiteral("encoder_panels"), panels);
        o.insert(QStringLiteral("device_setup"), setup);
        printJson(o);
    } else {
        printLine("Address:        " + addr);
        printLine("Product name:   " + printable(id.name));
        printLine("Revision:       " + rules::revisionText(id.major, id.minor));
        printLine("Serial number:  " + serialOf(id));
        printLine("MAC address:    " + rules::macText(d.mac()));
        printLine("Product code:   " + std::to_string(id.productCode()));
        printLine(std::string("Encoder panels: ") + (panels ? "yes" : "no"));
        printLine(std::string("Device setup:   ") + (setup ? "yes" : "no"));
    }
    d.close();
    return kOk;
}

// The action must be the first word, since it is taken off before the options are parsed: "params
// --json get ADDR" fails with unknown action '--json'. Both actions open the device, refuse
// anything but an encoder, and only then touch the parameter record.
int params(const Args& args) {
    if (args.empty() || args[0] == "--help") {
        // The same text serves two outcomes. Asked for with --help it goes to stdout with kOk;
        // with no arguments it goes to stderr with kUsage, so a script does not take it for a
        // result.
        std::fputs(kParamsHelp, args.empty() ? stderr : stdout);
        return args.empty() ? kUsage : kOk;
    }
    const std::string verb = args[0];
    const Args rest(args.begin() + 1, args.end());
    const bool json = [&] {
        for (const auto& a : rest)
            if (a == "--json") return true;
        return false;
    }();
    if (verb == "get") {
        const Parsed p = parseOptions(rest, {"save"}, {"json"});
        if (wantsHelp(p, kParamsHelp)) return kOk;
        const std::string addr = onlyAddress(p);
        Device d(addr);
        if (!d.open()) return failed(d);
        if (refuseUnlessEncoder(d, "parameters")) return kDeviceFailed;
        const auto params = d.readParameters();
        if (!params) return failed(d);
        // Reached only after a successful read, so a device that fails to answer leaves an
        // existing FILE untouched.
        if (auto file = p.value("save")) writeProfile(*file, *params);
        if (json) {
            QJsonObject o = parametersJson(*params);
            o.insert(QStringLiteral("address"), QString::fromStdString(addr));
            printJson(o);
        } else {
            printLine("Direction:      " + std::string(directionWord(params->counterClockwise)));
            printLine("Scaling:        " + std::string(scalingWord(params->scale)));
            printLine("Units per span: " + std::to_string(params->unitsPerSpan));
            printLine("Velocity:       " + std::string(velocityWord(params->velocity)));
        }
        d.close();
        return kOk;
    }
    // From here on the action is set. The check precedes the option parse, so "params show --units
    // 5" is reported for its action and not for its options.
    if (verb != "set") throw UsageError("params: unknown action '" + verb + "' (get or set)");
    const Parsed p = parseOptions(rest, {"direction", "scaling", "units", "velocity", "profile"}, {"json"});
    if (wantsHelp(p, kParamsHelp)) return kOk;
    const std::string addr = onlyAddress(p);
    // True when even one of the four is given. "--profile F --units 4096" is therefore refused
    // instead of one source overriding the other. Without a profile, parameterChoice receives all
    // four values, absent ones included.
    const bool fields = p.has("direction") || p.has("scaling") || p.has("units") || p.has("velocity");
    if (fields && p.has("profile")) throw UsageError("--profile and the four parameters exclude each other");
    // Every check before anything is sent.
    const ParameterChoice c = p.has("profile")
                                  ? readProfile(*p.value("profile"))
                                  : parameterChoice(p.value("direction"), p.value("scaling"), p.value("units"),
                                                    p.value("velocity"));
    Device d(addr);
    if (!d.open()) return failed(d);
    if (refuseUnlessEncoder(d, "parameters")) return kDeviceFailed;
    if (!d.writeParameters(rules::encodeParameters(c.ccw, c.scale, c.units, c.velocity))) return failed(d);
    // Copied now because the read-back below uses the same Device and may leave another message
    // there, while this one is printed only afterwards.
    const std::string written = d.message();
    const auto back = d.readParameters();
    // By this point the write has already succeeded, so a failure here means the result could not
    // be confirmed, not that the device kept its old parameters.
    if (!back) return failed(d);
    // Compares the record read back with the chosen values as a whole, so a difference in one
    // field is enough for a mismatch.
    const bool same = *back == c.parameters();
    if (json) {
        QJsonObject o;
        o.insert(QStringLiteral("address"), QString::fromStdString(addr));
        o.insert(QStringLiteral("written"), parametersJson(c.parameters()));
        o.insert(QStringLiteral("read_back"), parametersJson(*back));
        o.insert(QStringLiteral("result"), same ? QStringLiteral("ok") : QStringLiteral("mismatch"));
        printJson(o);
    } else {
        printLine(written);
        printLine("Read back: " + parametersText(*back) + (same ? " (matches)" : " (DIFFERS)"));
    }
    d.close();
    // A mismatch is reported in full first, then turned into an error and exit code, so the caller
    // still sees both records or the (DIFFERS) line.
    if (!same) {
        error("the parameters read back from " + addr + " differ from those written");
        return kDeviceFailed;
    }
    return kOk;
}

// Checks the options, opens the device, then hands control to Device::poll with two callbacks:
// onReading prints and counts a reading, more says whether to carry on. Both share `seen` and
// `start`.
int poll(const Args& args) {
    const Parsed p = parseOptions(args, {"count", "duration"}, {"csv", "json"});
    if (wantsHelp(p, kPollHelp)) return kOk;
    const std::string addr = onlyAddress(p);
    if (p.has("count") && p.has("duration")) throw UsageError("--count and --duration exclude each other");
    if (p.has("csv") && p.has("json")) throw UsageError("--csv and --json exclude each other");
    // A negative value means no limit. With both left at -1, more() never ends the poll.
    long long count = -1;
    double duration = -1;
    try {
        std::size_t used = 0;
        if (auto v = p.value("count")) {
            count = std::stoll(*v, &used);
            // stoll stops at the first character it cannot use: "5x" yields 5 with `used` 1
            // against a length of 2, and is refused. The throw lands in the catch below, as do
            // stoll's own exceptions for text without digits and for overflow, so they share one
            // message.
            if (used != v->size() || count < 1) throw std::invalid_argument("");
        }
    } catch (const std::exception&) {
        throw UsageError("--count must be a whole number of replies, 1 or more");
    }
    try {
        std::size_t used = 0;
        if (auto v = p.value("duration")) {
            duration = std::stod(*v, &used);
            // Written as !(duration > 0) because stod accepts "nan", which compares false with
            // everything and would slip past a test for <= 0. Fractions such as 0.5 are allowed.
            if (used != v->size() || !(duration > 0)) throw std::invalid_argument("");
        }
    } catch (const std::exception&) {
        throw UsageError("--duration must be a number of seconds above 0");
    }
    Device d(addr);
    if (!d.open()) return failed(d);
    if (refuseUnlessEncoder(d, "position and velocity")) return kDeviceFailed;
    const bool csv = p.has("csv");
    const bool json = p.has("json");
    // Printed only once the device is open and accepted, so a failed connection leaves no lone
    // header behind.
    if (csv) printLine("time,elapsed_ms,quantity,value");
    const std::int64_t start = d.now();
    long long seen = 0;
    auto onReading = [&](const char* quantity, std::int32_t value) {
        // Positions and velocities are counted together, so --count 4 means four readings in
        // total, not four of each.
        ++seen;
        // Elapsed time comes from d.now(), the clock more() also uses for --duration. The time
        // column below comes from the system's UTC clock.
        const std::int64_t elapsed = d.now() - start;
        const QString time = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
        if (json) {
            QJsonObject o;
            // QJsonObject keeps its keys sorted, so the order of these inserts does not show. That
            // is why kPollHelp lists elapsed_ms first.
            o.insert(QStringLiteral("time"), time);
            o.insert(QStringLiteral("elapsed_ms"), static_cast<qint64>(elapsed));
            o.insert(QStringLiteral("quantity"), QLatin1String(quantity));
            o.insert(QStringLiteral("value"), value);
            printJson(o);
        } else {
            const std::string sep = csv ? "," : " ";
            // The column order must match both the CSV header above and the text layout promised
            // in kPollHelp.
            printLine(time.toStdString() + sep + std::to_string(elapsed) + sep + quantity + sep +
                      rules::valueText(value));
        }
    };
    auto more = [&] {
        if (count >= 0 && seen >= count) return false;
        // Seconds are converted to the clock's milliseconds: --duration 2.5 stops once 2500 have
        // passed since `start`.
        if (duration > 0 && static_cast<double>(d.now() - start) >= duration * 1000.0) return false;
        return true;
    };
    const bool ok = d.poll(onReading, more);
    d.close();
    // A false result with code kInterrupted falls through to kOk, even when a limit was given.
    // Other failures are reported and skip the statistics.
    if (!ok && d.failure().code != kInterrupted) return failed(d);
    // It is enough for the variable to exist, whatever its value. The line goes to stderr to keep
    // CSV or JSON on stdout parseable.
    if (std::getenv("ODRIM_POLL_STATS"))
        std::fprintf(stderr, "odrim: %llu poll requests, %lld replies, %llu stray replies dropped\n",
                     static_cast<unsigned long long>(d.pollRequests()), seen,
                     static_cast<unsigned long long>(d.strayReplies()));
    return kOk;  // Ctrl-C is the ordinary end of a poll without a limit
}

int setIp(const Args& args) {
    const Parsed p = parseOptions(args, {"ip", "mask", "gateway"}, {"json"});
    if (wantsHelp(p, kSetIpHelp)) return kOk;
    const std::string addr = onlyAddress(p);
    // Reports the first one missing, in the order ip, mask, gateway. The dereferences below rely
    // on this check.
    for (const char* o : {"ip", "mask", "gateway"})
        if (!p.has(o)) throw UsageError(std::string("missing --") + o);
    const rules::IpFields f{parseOctets(*p.value("ip"), "--ip"), parseOctets(*p.value("mask"), "--mask"),
                            parseOctets(*p.value("gateway"), "--gateway")};
    // The returned text, if there is one, becomes the usage error. This runs before the Device is
    // opened, so a refused configuration causes no traffic.
    if (auto problem = rules::ipConfigurationProblem(f)) throw UsageError(*problem);
    Device d(addr);
    if (!d.open()) return failed(d);
    if (!d.writeIpConfiguration(rules::interfaceConfiguration(f.ip, f.mask, f.gw))) return failed(d);
    QJsonObject o;
    // This is the address used for this call, while "ip" is the one asked for. They can differ,
    // since the new configuration takes effect only after a power cycle.
    o.insert(QStringLiteral("address"), QString::fromStdString(addr));
    o.insert(QStringLiteral("ip"), QString::fromStdString(dotted(f.ip)));
    o.insert(QStringLiteral("mask"), QString::fromStdString(dotted(f.mask)));
    o.insert(QStringLiteral("gateway"), QString::fromStdString(dotted(f.gw)));
    return reportTaken(d, p, o);
}

int switchProtocol(const Args& args) {
    const Parsed p = parseOptions(args, {}, {"json"});
    if (wantsHelp(p, kSwitchHelp)) return kOk;
    const std::string addr = onlyAddress(p, 1);
    const std::string target = p.positional[1];
    // Left unset here because each branch below either assigns it or throws. The match is exact,
    // so "Modbus" is refused.
    session::Protocol protocol;
    if (target == "modbus") protocol = session::Protocol::ModbusTcp;
    else if (target == "ethernetip") protocol = session::Protocol::EtherNetIp;
    else throw UsageError("unknown protocol '" + target + "' (modbus or ethernetip)");
    Device d(addr);
    if (!d.open()) return failed(d);
    const rules::Identity& id = d.identity();
    // Product code and revision are known only from the connected device, so this check cannot
    // join the argument checks above. It must stay before switchProtocol for "nothing sent" to be
    // true.
    if (!rules::deviceSetupAllowed(id.productLow, id.productHigh, id.major, id.minor)) {
        error("the window offers no Device setup for the device at " + addr + " (product code " +
              std::to_string(id.productCode()) + ", revision " + rules::revisionText(id.major, id.minor) +
              "); nothing sent");
        return kDeviceFailed;
    }
    if (!d.switchProtocol(protocol)) return failed(d);
    QJsonObject o;
    o.insert(QStringLiteral("address"), QString::fromStdString(addr));
    o.insert(QStringLiteral("protocol"), QString::fromStdString(target));
    return reportTaken(d, p, o);
}

}  // namespace cli
