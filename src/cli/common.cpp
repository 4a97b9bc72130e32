/*
 * Supplies what the device subcommands are built from: options and their checked values, the
 * address argument, and the ways a command ends. A failure goes from Device::failure() through
 * failed() or failedJson() to stderr, with a JSON line if asked for, and comes back as the exit
 * code. Bad arguments take another path and are thrown as UsageError.
 */
#include "cli/common.hpp"

#include <cstdio>

#include "cli/args.hpp"
#include "cli/output.hpp"
#include "enip/status.hpp"
#include "rules/identity.hpp"

namespace cli {

Argument addressArgument() {
    return {"ADDR", "the device's IPv4 address (the window's connect checks apply)"};
}

Option jsonOption() {
    return Option("json", "one JSON object per result line");
}

Option valueOption(const char* name, const char* valueName, const char* description) {
    return Option(name, description, valueName);
}

std::string onlyAddress(const Invocation& inv, std::size_t extra) {
    const auto& p = inv.positional();
    if (p.size() != 1 + extra)
        throw UsageError(p.empty() ? "missing device address" : "unexpected argument '" + p.back() + "'");
    return deviceAddress(p[0]);
}

int failed(const Device& d) {
    const Failure& f = d.failure();
    // The interrupt code is tested before the status, so Ctrl+C is told as such; after that, a
    // stored CIP status is what tells a refusal from other failures.
    return failure(d.address(), f.message, f.code,
                   f.code == kInterrupted ? "interrupted" : f.status ? "refused" : "failed", f.status);
}


int failure(const std::optional<std::string>& address, const std::string& reason, int code, const char* result,
            const std::optional<enip::CipStatus>& status) {
    error(reason);
    if (jsonResults()) {
        JsonObject o;
        o.insert("address", address ? JsonValue(*address) : JsonValue());
        o.insert("result", result);
        o.insert("reason", reason);
        o.insert("status", status ? JsonValue(statusJson(*status)) : JsonValue());
        printJson(o);
    }
    return code;
}

Option timeoutOption() {
    return Option("timeout", "the longest wait for the connect and for each step, in ms", "MS");
}

std::optional<int> timeoutOf(const Invocation& inv) {
    const auto v = inv.value("timeout");
    if (!v) return std::nullopt;
    const std::string& t = *v;
    // The length and digit tests come first and short-circuit, so std::stoi sees one to six digits
    // and can neither throw nor overflow. "1000000" falls to its length, "-100" to the digit test
    // and "99" to the lower bound.
    if (t.empty() || t.size() > 6 || t.find_first_not_of("0123456789") != std::string::npos || std::stoi(t) < 100 ||
        std::stoi(t) > 600000)
        throw UsageError("--timeout must be a number of milliseconds, 100 to 600000");
    return std::stoi(t);
}

int failedJson(const Device& d, const Invocation& inv, JsonObject o) {
    const Failure& f = d.failure();
    error(f.message);
    if (inv.has("json")) {
        o.insert("result", f.status ? "refused" : "failed");
        o.insert("reason", f.message);
        o.insert("status", f.status ? JsonValue(statusJson(*f.status)) : JsonValue());
        printJson(o);
    }
    return f.code;
}

JsonObject statusJson(const enip::CipStatus& status) {
    JsonObject o;
    o.insert("general", status.general);
    o.insert("extended", status.extended ? JsonValue(*status.extended) : JsonValue());
    o.insert("text", enip::statusText(status));
    return o;
}

std::string hexBytes(std::span<const std::uint8_t> bytes, const char* separator) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += separator;
        // High half first: 0x0A gives index 0 and then 10, so the bytes 0x0A and 0xF5 become "0A
        // F5" with the default separator.
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
    }
    return out;
}

std::string hexNumber(unsigned value) {
    char buf[16];
    // Two digits are a minimum, not a limit: 5 gives "0x05" and 0x300 gives "0x300". The buffer
    // has room for the prefix, eight digits of a 32-bit value and the terminator.
    std::snprintf(buf, sizeof buf, "0x%02X", value);
    return buf;
}

int reportTaken(Device& d, const Invocation& inv, JsonObject o) {
    if (inv.has("json")) {
        o.insert("result", "ok");
        o.insert("message", rules::json::fromLatin1(d.message().c_str()));
        printJson(o);
    } else {
        printLine(d.message());
    }
    d.close();
    return kOk;
}

// True means stop: the refusal has been reported already, and since the code failure() returns is
// dropped here, the exit code is up to the caller.
bool refuseUnlessEncoder(const Device& d, const char* what) {
    if (rules::isEncoder(d.identity().productCode())) return false;
    failure(d.address(), "the device at " + d.address() + " (product code " + std::to_string(d.identity().productCode()) +
          ") is no encoder: the window offers no " + what + " for it; nothing sent",
            kDeviceFailed, "unsupported");
    return true;
}

}  // namespace cli
