// poll: position and velocity in turn, one line per reply.
#include <cstdio>
#include <cstdlib>

#include "cli/args.hpp"
#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "cli/output.hpp"
#include "platform/files.hpp"
#include "rules/format.hpp"

namespace cli {

namespace {

int poll(const Invocation& inv) {
    const std::string addr = onlyAddress(inv);
    if (inv.has("count") && inv.has("duration")) throw UsageError("--count and --duration exclude each other");
    if (inv.has("csv") && inv.has("json")) throw UsageError("--csv and --json exclude each other");
    long long count = -1;
    double duration = -1;
    try {
        std::size_t used = 0;
        if (auto v = inv.value("count")) {
            count = std::stoll(*v, &used);
            if (used != v->size() || count < 1) throw std::invalid_argument("");
        }
    } catch (const std::exception&) {
        throw UsageError("--count must be a whole number of replies, 1 or more");
    }
    try {
        std::size_t used = 0;
        if (auto v = inv.value("duration")) {
            duration = std::stod(*v, &used);
            if (used != v->size() || !(duration > 0)) throw std::invalid_argument("");
        }
    } catch (const std::exception&) {
        throw UsageError("--duration must be a number of seconds above 0");
    }
    Device d(addr);
    if (!d.open()) return failed(d);
    if (refuseUnlessEncoder(d, "position and velocity")) return kDeviceFailed;
    const bool csv = inv.has("csv");
    const bool json = inv.has("json");
    if (csv) printLine("time,elapsed_ms,quantity,value");
    const std::int64_t start = d.now();
    long long seen = 0;
    auto onReading = [&](const char* quantity, std::int32_t value) {
        ++seen;
        const std::int64_t elapsed = d.now() - start;
        const std::string time = platform::utcTimeText(true);
        if (json) {
            JsonObject o;
            o.insert("time", time);
            o.insert("elapsed_ms", static_cast<std::int64_t>(elapsed));
            o.insert("quantity", quantity);
            o.insert("value", value);
            printJson(o);
        } else {
            const std::string sep = csv ? "," : " ";
            printLine(time + sep + std::to_string(elapsed) + sep + quantity + sep +
                      rules::valueText(value));
        }
    };
    auto more = [&] {
        if (outputFailed()) return false;
        if (count >= 0 && seen >= count) return false;
        if (duration > 0 && static_cast<double>(d.now() - start) >= duration * 1000.0) return false;
        return true;
    };
    const bool ok = d.poll(onReading, more);
    d.close();
    if (!ok && d.failure().code != kInterrupted) return failed(d);
    if (seen == 0 && ok) {
        // Nothing came to print: say why, not a header alone and success.
        return failure(addr, "no position or velocity came from " + addr +
                                 (d.lastRefusal().empty() ? std::string(" within the poll") : " (" + d.lastRefusal() + ")"),
                       kDeviceFailed);
    }
    if (std::getenv("ODRIM_POLL_STATS"))
        std::fprintf(stderr, "odrim: %llu poll requests, %lld replies, %llu stray replies dropped\n",
                     static_cast<unsigned long long>(d.pollRequests()), seen,
                     static_cast<unsigned long long>(d.strayReplies()));
    return kOk;  // Ctrl-C is the ordinary end of a poll without a limit
}

}  // namespace

Command pollCommand() {
    return {"poll",
            "position and velocity, one line per reply",
            "Position and velocity in turn on the window's 10 ms tick; one line per reply\n"
            "with its time. Without --count or --duration it runs until Ctrl-C, which ends\n"
            "it normally. --count and --duration exclude each other, as do --csv and --json.\n"
            "Text: TIME ELAPSED_MS QUANTITY VALUE; CSV: time,elapsed_ms,quantity,value;\n"
            "JSON: {\"elapsed_ms\":N,\"quantity\":\"position\",\"time\":\"...\",\"value\":N}.",
            {addressArgument()},
            {valueOption("count", "N", "stop after N replies"),
             valueOption("duration", "S", "stop after S seconds"),
             Option("csv", "CSV lines under a header"), jsonOption(),
             timeoutOption()},
            {},
            poll};
}

}  // namespace cli
