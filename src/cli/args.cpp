/*
 * Turns command-line text and JSON profiles into checked addresses, masks and encoder parameters,
 * and turns parameters back into words and JSON. Bad input leaves as a UsageError carrying the
 * message to show. Options and profiles meet in parameterChoice, so both obey the same rules; a
 * profile is first reduced to the optional strings that the options would have given.
 */
#include "cli/args.hpp"

#include <cmath>
#include <cstdio>

#include "cli/output.hpp"
#include "platform/files.hpp"

#include "rules/convert.hpp"
#include "rules/messages.hpp"
#include "rules/plan.hpp"

namespace cli {

rules::Octets parseOctets(const std::string& text, const std::string& what) {
    rules::Octets o{};
    std::size_t i = 0;
    for (int k = 0; k < 4; ++k) {
        if (k > 0) {
            if (i >= text.size() || text[i] != '.') throw UsageError(what + " '" + text + "' is not an IPv4 address");
            ++i;
        }
        std::size_t digits = 0;
        std::int64_t v = 0;
        // Six digits keep the value at 999999 or less, which fits the 32-bit octet. A seventh
        // digit stays unread and fails as a missing dot or as trailing text.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 6) {
            v = v * 10 + (text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0) throw UsageError(what + " '" + text + "' is not an IPv4 address");
        o[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(v);
    }
    if (i != text.size()) throw UsageError(what + " '" + text + "' is not an IPv4 address");
    return o;
}

std::string dotted(const rules::Octets& o) {
    return std::to_string(o[0]) + '.' + std::to_string(o[1]) + '.' + std::to_string(o[2]) + '.' + std::to_string(o[3]);
}

IpWithMask ipWithMask(const std::string& ip, const std::optional<std::string>& mask) {
    IpWithMask out;
    const auto slash = ip.find('/');
    out.ip = parseOctets(ip.substr(0, slash), "--ip");
    if (slash == std::string::npos) {
        if (!mask) throw UsageError("missing --mask (or give the prefix: --ip A/N)");
        out.mask = parseOctets(*mask, "--mask");
        return out;
    }
    const std::string bits = ip.substr(slash + 1);
    // The length and digit tests come before stoi, so it cannot throw: 24 passes, 33 is out of
    // range, and 024 is refused for its three characters.
    if (bits.empty() || bits.size() > 2 || bits.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(bits) > 32)
        throw UsageError("--ip '" + ip + "': the prefix length after '/' must be 0 to 32");
    out.mask = rules::prefixMask(std::stoi(bits));
    // A mask given beside a prefix is redundant but allowed, provided both describe the same mask.
    if (mask && parseOctets(*mask, "--mask") != out.mask)
        throw UsageError("--mask " + *mask + " differs from the prefix /" + bits + " of --ip");
    return out;
}

std::string deviceAddress(const std::string& text) {
    const rules::Octets o = parseOctets(text, "address");
    if (auto problem = rules::connectAddressProblem(o)) throw UsageError(*problem);
    return dotted(o);
}

// Missing choices are reported before wrong ones, then the first bad value in the order direction,
// scaling, velocity, units.
ParameterChoice parameterChoice(const std::optional<std::string>& direction, const std::optional<std::string>& scaling,
                                const std::optional<std::string>& units, const std::optional<std::string>& velocity) {
    // A choice not made draws the form's message; one the form does not
    // have is bad input of its own.
    if (!direction || !scaling || !velocity || !units) throw UsageError(rules::msg::kSelectParameters);
    ParameterChoice c;
    if (*direction == "cw") c.ccw = false;
    else if (*direction == "ccw") c.ccw = true;
    else throw UsageError("unknown direction '" + *direction + "' (cw or ccw)");
    if (*scaling == "full") c.scale = false;
    else if (*scaling == "scale") c.scale = true;
    else throw UsageError("unknown scaling '" + *scaling + "' (full or scale)");
    if (*velocity == "pulses/s") c.velocity = rules::Velocity::PerSecond;
    else if (*velocity == "pulses/ms") c.velocity = rules::Velocity::PerMillisecond;
    else if (*velocity == "pulses/min") c.velocity = rules::Velocity::PerMinute;
    else if (*velocity == "rpm") c.velocity = rules::Velocity::Rpm;
    else throw UsageError("unknown velocity '" + *velocity + "' (pulses/s, pulses/ms, pulses/min or rpm)");
    const auto n = rules::strToInt(*units);
    if (!n) throw UsageError(rules::withFullStop(rules::notAnIntegerMessage(*units)));
    if (auto problem = rules::unitsPerSpanProblem(*n)) throw UsageError(*problem);
    c.units = *n;
    return c;
}

// These words must match those parameterChoice accepts, or a written profile could not be read
// back.
const char* directionWord(bool ccw) { return ccw ? "ccw" : "cw"; }
const char* scalingWord(bool scale) { return scale ? "scale" : "full"; }
const char* velocityWord(rules::Velocity v) {
    switch (v) {
        case rules::Velocity::PerSecond: return "pulses/s";
        case rules::Velocity::PerMillisecond: return "pulses/ms";
        case rules::Velocity::PerMinute: return "pulses/min";
        case rules::Velocity::Rpm: return "rpm";
    }
    // Reached only by a value outside the four enumerators; parameterChoice would refuse this
    // text.
    return "?";
}

JsonObject parametersJson(const rules::Parameters& p) {
    JsonObject o;
    o.insert("direction", directionWord(p.counterClockwise));
    o.insert("scaling", scalingWord(p.scale));
    o.insert("units", static_cast<std::int64_t>(p.unitsPerSpan));
    o.insert("velocity", velocityWord(p.velocity));
    return o;
}

// A value that is neither string nor number counts as a choice not made.
ParameterChoice parametersFromJson(const JsonObject& o) {
    auto text = [&](const char* key) -> std::optional<std::string> {
        const JsonValue v = o.value(key);
        if (v.isString()) return v.toString();
        if (v.isNumber()) {
            const double d = v.toDouble();
            // Whole numbers are written without exponent or fraction, so 4096.0 becomes 4096. The
            // bound keeps the cast within long long; 1e12 itself takes the other path and becomes
            // 1e+12.
            if (std::floor(d) == d && std::fabs(d) < 1e12) return std::to_string(static_cast<long long>(d));
            char shown[32];
            std::snprintf(shown, sizeof shown, "%g", d);  // six digits, as the form would show it
            return std::string(shown);
        }
        return std::nullopt;
    };
    return parameterChoice(text("direction"), text("scaling"), text("units"), text("velocity"));
}

ParameterChoice readProfile(const std::string& path) {
    std::string why;
    const auto bytes = platform::readFile(path, why, 1 << 16);
    if (!bytes) throw UsageError("cannot read profile " + path + ": " + why);
    const auto doc = rules::json::parse(*bytes);
    if (!doc || !doc->isObject()) throw UsageError("profile " + path + " is not a JSON object");
    try {
        return parametersFromJson(doc->toObject());
    } catch (const UsageError& e) {
        // Thrown again with the path in front, since parameterChoice does not know that its values
        // came from a file.
        throw UsageError("profile " + path + ": " + e.what());
    }
}

void writeProfile(const std::string& path, const rules::Parameters& p) {
    std::string why;
    if (!platform::saveFile(path, rules::json::indented(parametersJson(p)), why))
        throw UsageError("cannot write profile " + path + ": " + why);
}

}  // namespace cli
