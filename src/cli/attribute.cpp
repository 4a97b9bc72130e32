// get and set: any attribute of any object, for what the window does not show.

#include "cli/args.hpp"
#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "cli/output.hpp"
#include "enip/frames.hpp"
#include "rules/device_info.hpp"

namespace cli {

namespace {

// The limit handed to parseCipNumber is what makes the narrowing cast lossless: raise it and the
// upper bits would be lost silently. `what` completes the message, as in "bad class 'x'".
std::uint16_t cipNumber(const std::string& text, const char* what) {
    const auto v = rules::parseCipNumber(text, 0xFFFF);
    if (!v) throw UsageError(std::string("bad ") + what + " '" + text + "' (0 to 65535, decimal or 0x hex)");
    return static_cast<std::uint16_t>(*v);
}

// ADDR CLASS INSTANCE ATTRIBUTE, and for set the data after them.
struct Target {
    std::string address;
    enip::AttributePath path;
};

// Counts are checked before a word is parsed, so a short command line is told which word comes
// next: with two words given, p.size() is 2 and kNames[2] is "instance". The order of the
// positionals here must match pathArguments, which the help prints.
Target target(const Invocation& inv, bool withData) {
    const auto& p = inv.positional();
    static const char* kNames[] = {"device address", "class", "instance", "attribute"};
    if (p.size() < 4) throw UsageError(std::string("missing ") + kNames[p.size()]);
    if (!withData && p.size() > 4) throw UsageError("unexpected argument '" + p[4] + "'");
    if (withData && p.size() == 4) throw UsageError("missing data (hex bytes)");
    return {deviceAddress(p[0]), {cipNumber(p[1], "class"), cipNumber(p[2], "instance"), cipNumber(p[3], "attribute")}};
}

// The members that open a JSON result of get and set, failures included, so a script can tell
// which attribute a result belongs to.
JsonObject pathJson(const Target& t) {
    JsonObject o;
    o.insert("address", t.address);
    o.insert("class", t.path.cls);
    o.insert("instance", t.path.instance);
    o.insert("attribute", t.path.attribute);
    return o;
}

// The device's answer when it was no value: a refusal or a malformed reply.
int notTaken(Device& d, const Invocation& inv, const Target& t, const AttributeAnswer& a) {
    JsonObject o = pathJson(t);
    std::string reason;
    if (a.kind == AttributeAnswer::Kind::Refused) {
        reason = refusal(a.status);
        o.insert("result", "refused");
        o.insert("status", statusJson(a.status));
    } else {
        reason = malformedText(a);
        o.insert("result", "malformed");
        // A malformed reply carries no status to show; the null keeps the key present, so both
        // kinds have the same members.
        o.insert("status", JsonValue());
    }
    o.insert("reason", reason);
    error(reason);
    if (inv.has("json")) printJson(o);
    d.close();
    return kDeviceFailed;
}

// target comes first because it throws on bad input, before a Device exists. After that there are
// three ends: no connection or no answer (an empty optional) goes to failedJson, an answer without
// a value to notTaken, and a value is printed.
int get(const Invocation& inv) {
    const Target t = target(inv, false);
    Device d(t.address);
    if (!d.open()) return failedJson(d, inv, pathJson(t));
    const auto a = d.getAttribute(t.path);
    if (!a) return failedJson(d, inv, pathJson(t));
    if (!a->ok()) return notTaken(d, inv, t, *a);
    if (inv.has("json")) {
        JsonObject o = pathJson(t);
        o.insert("result", "ok");
        o.insert("data", hexBytes(a->data, ""));
        o.insert("size", static_cast<std::int64_t>(a->data.size()));
        printJson(o);
    } else {
        printLine(hexBytes(a->data));
    }
    d.close();
    return kOk;
}

int set(const Invocation& inv) {
    const Target t = target(inv, true);
    std::string text;
    // The shell may deliver the bytes as several words or as one quoted word; joined with spaces,
    // 01 02 and "01 02" read the same. The loop leaves a trailing space, which the message below
    // cuts off.
    for (std::size_t i = 4; i < inv.positional().size(); ++i) text += inv.positional()[i] + " ";
    const auto data = rules::parseHexBytes(text);
    if (!data) throw UsageError("bad data '" + text.substr(0, text.size() - 1) + "' (hex bytes: 01 02, 01:02 or 0102)");
    if (data->empty()) throw UsageError("missing data (hex bytes)");
    // Checked here, before the connection, so oversized data is a usage error and not a failure of
    // the device.
    if (data->size() > enip::kMaxRequestData)
        throw UsageError("too much data: " + std::to_string(data->size()) + " bytes, at most " +
                         std::to_string(enip::kMaxRequestData));
    Device d(t.address);
    if (!d.open()) return failedJson(d, inv, pathJson(t));
    const auto a = d.setAttribute(t.path, *data);
    if (!a) return failedJson(d, inv, pathJson(t));
    if (!a->ok()) return notTaken(d, inv, t, *a);
    if (inv.has("json")) {
        JsonObject o = pathJson(t);
        o.insert("result", "ok");
        // These are the bytes that were sent; the attribute is not read back.
        o.insert("data", hexBytes(*data, ""));
        o.insert("size", static_cast<std::int64_t>(data->size()));
        printJson(o);
    } else {
        printLine("Written: class " + hexNumber(t.path.cls) + ", instance " + std::to_string(t.path.instance) +
                  ", attribute " + std::to_string(t.path.attribute) + ".");
    }
    d.close();
    return kOk;
}

std::vector<Argument> pathArguments() {
    return {addressArgument(),
            {"CLASS", "the object's class, decimal or 0x hex (0x01 Identity, 0xF5 TCP/IP, 0xF6 Ethernet Link)"},
            {"INSTANCE", "the instance (0 for the class attributes)"},
            {"ATTRIBUTE", "the attribute number"}};
}

}  // namespace

Command getCommand() {
    return {"get",
            "read any attribute",
            "Reads one attribute (Get_Attribute_Single) and prints its value as hex bytes.\n"
            "A refusal is named by its CIP status (exit status 1).",
            pathArguments(),
            {jsonOption(), timeoutOption()},
            {},
            get};
}

Command setCommand() {
    // HEX goes last because target takes the first four words and set joins everything from the
    // fifth on.
    std::vector<Argument> args = pathArguments();
    args.push_back({"HEX", "the value as hex bytes: 01 02, 01:02 or 0102"});
    return {"set",
            "write any attribute",
            "Writes one attribute (Set_Attribute_Single) with the bytes given, as they are\n"
            "(multi-byte numbers least significant byte first). A refusal is named by its\n"
            "CIP status (exit status 1); bad input is refused and nothing is sent.",
            args,
            {jsonOption(), timeoutOption()},
            {},
            set};
}

}  // namespace cli
