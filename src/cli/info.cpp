// info: the device picture a technician diagnosing it asks for: identity,
// the TCP/IP interface and the Ethernet link, each attribute read on its
// own, so one the device lacks is shown as not supported and no more.
#include <cstdio>

#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "cli/output.hpp"
#include "enip/objects.hpp"
#include "rules/device_info.hpp"
#include "rules/format.hpp"

namespace cli {

namespace {

// Selects how show() decodes an attribute's bytes. A kind added here without a case there falls
// through to the final return of show() and is reported as malformed.
enum class Kind {
    Number16,
    Revision,
    IdentityStatus,
    Serial,
    ShortString,
    InterfaceStatus,
    Capability,
    Control,
    InterfaceConfiguration,
    String,
    Speed,
    Flags,
    Mac,
    InterfaceCounters,
    MediaCounters,
};

// One row of the table: what to request, how to decode it and under which names to show it. The
// keys of all groups land in one flat JSON object, so a key must be unique across the groups and
// must not be address, serial_number, not_supported, malformed or result, which the code inserts
// itself.
struct Field {
    const char* key;    // JSON
    const char* label;  // text
    std::uint8_t cls;
    std::uint8_t attribute;
    Kind kind;
};

namespace id = enip::identity;
namespace ip = enip::tcpip_interface;
namespace link = enip::ethernet_link;

// The heading prints this cls while the requests use the cls of the fields, so the two have to
// agree.
struct Group {
    const char* title;
    std::uint8_t cls;
    std::vector<Field> fields;
};

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// The order of the rows is the order of the requests and of the text lines; a new attribute of an
// existing kind needs only a row here.
const std::vector<Group>& groups() {
    static const std::vector<Group> all{
        {"Identity", id::kClass,
         {{"vendor_id", "Vendor ID", id::kClass, id::kVendorId, Kind::Number16},
          {"device_type", "Device type", id::kClass, id::kDeviceType, Kind::Number16},
          {"product_code", "Product code", id::kClass, id::kProductCode, Kind::Number16},
          {"revision", "Revision", id::kClass, id::kRevision, Kind::Revision},
          {"identity_status", "Status", id::kClass, id::kStatus, Kind::IdentityStatus},
          {"serial", "Serial number", id::kClass, id::kSerialNumber, Kind::Serial},
          {"product_name", "Product name", id::kClass, id::kProductName, Kind::ShortString}}},
        {"TCP/IP interface", ip::kClass,
         {{"interface_status", "Status", ip::kClass, ip::kStatus, Kind::InterfaceStatus},
          {"configuration_capability", "Capability", ip::kClass, ip::kConfigurationCapability, Kind::Capability},
          {"configuration_control", "Configuration", ip::kClass, ip::kConfigurationControl, Kind::Control},
          {"interface_configuration", "Interface", ip::kClass, ip::kInterfaceConfigurationAttr,
           Kind::InterfaceConfiguration},
          {"host_name", "Host name", ip::kClass, ip::kHostName, Kind::String}}},
        {"Ethernet link", link::kClass,
         {{"interface_speed", "Speed", link::kClass, link::kInterfaceSpeed, Kind::Speed},
          {"interface_flags", "Link", link::kClass, link::kInterfaceFlags, Kind::Flags},
          {"mac", "MAC address", link::kClass, link::kPhysicalAddressAttr, Kind::Mac},
          {"interface_counters", "Interface counters", link::kClass, link::kInterfaceCounters,
           Kind::InterfaceCounters},
          {"media_counters", "Media counters", link::kClass, link::kMediaCounters, Kind::MediaCounters}}},
    };
    return all;
}

// Returns a literal, not a std::string, so a concatenation has to have a std::string on one side
// before yes() is added to it.
const char* yes(bool b) { return b ? "yes" : "no"; }

// Reads N consecutive 32-bit counters and pairs the value at index i with names[i], so the array
// has to follow the order of the counters in the attribute. N is taken from the array's length:
// three names would need 12 bytes. When the values can't be read the result is nothing, not a
// partial list.
template <std::size_t N>
std::optional<std::pair<std::vector<std::string>, JsonObject>> counters(rules::Data d,
                                                                       const std::array<const char*, N>& names) {
    const auto values = rules::readUdints(d, N);
    if (!values) return std::nullopt;
    std::vector<std::string> lines;
    JsonObject o;
    for (std::size_t i = 0; i < N; ++i) {
        lines.push_back(std::string(names[i]) + ": " + std::to_string((*values)[i]));
        // A signed 64-bit integer holds the full range of a 32-bit counter, so 4294967295 stays
        // positive in the JSON.
        o.insert(rules::json::fromLatin1(names[i]), static_cast<std::int64_t>((*values)[i]));
    }
    return std::make_pair(lines, o);
}

// What one value says: its text lines and its JSON (a value, or an object
// of several keys to merge, for the serial); nothing when it is malformed.
struct Shown {
    // Holds at least one entry in a Shown that show() returns, because readInfo() takes lines[0]
    // without a check. Further entries become continuation lines.
    std::vector<std::string> lines;
    JsonValue json;
    JsonObject extra;  // more top-level keys
};

// Decodes one attribute value into both output forms at once. Each case first makes sure the data
// could be read and returns nothing if not, which readInfo() turns into a malformed entry. The
// explicit size checks are minimums, so extra bytes after a revision, serial or MAC address are no
// error.
std::optional<Shown> show(Kind kind, rules::Data d) {
    Shown s;
    switch (kind) {
        case Kind::Number16: {
            const auto v = rules::readUint(d);
            if (!v) return std::nullopt;
            s.lines = {std::to_string(*v) + " (" + hexNumber(*v) + ")"};
            s.json = *v;
            return s;
        }
        case Kind::Revision: {
            // Major and minor take one byte each: the bytes 3, 7 are passed on as major 3, minor
            // 7.
            if (d.size() < 2) return std::nullopt;
            s.lines = {rules::revisionText(d[0], d[1])};
            s.json = s.lines[0];
            return s;
        }
        case Kind::IdentityStatus: {
            const auto w = rules::readUint(d);
            if (!w) return std::nullopt;
            const auto st = rules::decodeIdentityStatus(*w);
            // The prefix, four hex digits and the terminator take 7 of the 8 bytes.
            char word[8];
            std::snprintf(word, sizeof word, "0x%04X", static_cast<unsigned>(*w));
            s.lines = {std::string(word) + ": owned " + yes(st.owned) + ", configured " + yes(st.configured),
                       "extended status " + std::to_string(st.extended) + ": " + rules::extendedStatusText(st.extended),
                       std::string("faults: minor recoverable ") + yes(st.minorRecoverable) + ", minor unrecoverable " +
                           yes(st.minorUnrecoverable) + ", major recoverable " + yes(st.majorRecoverable) +
                           ", major unrecoverable " + yes(st.majorUnrecoverable)};
            JsonObject o;
            o.insert("word", *w);
            o.insert("owned", st.owned);
            o.insert("configured", st.configured);
            o.insert("extended_status", st.extended);
            o.insert("extended_status_text", rules::json::fromLatin1(rules::extendedStatusText(st.extended)));
            o.insert("minor_recoverable_fault", st.minorRecoverable);
            o.insert("minor_unrecoverable_fault", st.minorUnrecoverable);
            o.insert("major_recoverable_fault", st.majorRecoverable);
            o.insert("major_unrecoverable_fault", st.majorUnrecoverable);
            s.json = o;
            return s;
        }
        case Kind::Serial: {
            if (d.size() < 4) return std::nullopt;
            const std::string text = rules::serialText(d);
            // The number is parsed back from the displayed text, so serial and serial_number can't
            // differ in byte order. The text 0012ABCD, for example, gives 1223629.
            const auto number = rules::parseCipNumber("0x" + text, 0xFFFFFFFF);
            s.lines = {text};
            s.json = text;
            s.extra.insert("serial_number", static_cast<std::int64_t>(number.value_or(0)));
            return s;
        }
        case Kind::ShortString:
        case Kind::String: {
            // The two string kinds differ only in the reader, since a CIP SHORT_STRING has a
            // one-byte length in front and a STRING a two-byte one.
            const auto t = kind == Kind::String ? rules::readString(d) : rules::readShortString(d);
            if (!t) return std::nullopt;
            // An empty string is a valid value, not a malformed one. Only the text form replaces
            // it with a placeholder; the JSON keeps the string itself.
            s.lines = {t->empty() ? std::string("(none)") : printable(*t)};
            s.json = jsonText(*t);
            return s;
        }
        case Kind::InterfaceStatus: {
            const auto v = rules::readUdint(d);
            if (!v) return std::nullopt;
            std::string line = hexNumber(*v) + ": " + rules::interfaceStatusText(*v);
            // Bit 5 is tested apart from the status text, as it can be set alongside the state:
            // 0x21 & 0x20 is 0x20, so the pending note is added, while 0x01 gets none.
            if (*v & 0x20) line += ", new configuration pending (restart)";
            s.lines = {line};
            JsonObject o;
            o.insert("value", static_cast<std::int64_t>(*v));
            o.insert("text", rules::json::fromLatin1(rules::interfaceStatusText(*v)));
            o.insert("configuration_pending", (*v & 0x20) != 0);
            s.json = o;
            return s;
        }
        case Kind::Capability: {
            const auto v = rules::readUdint(d);
            if (!v) return std::nullopt;
            const auto names = rules::capabilityNames(*v);
            std::string line = hexNumber(*v);
            JsonArray a;
            for (std::size_t i = 0; i < names.size(); ++i) {
                // The first name follows a colon and later ones a comma. With no names the line is
                // the number alone and the JSON array is empty.
                line += (i ? ", " : ": ") + names[i];
                a.push_back(names[i]);
            }
            s.lines = {line};
            JsonObject o;
            o.insert("value", static_cast<std::int64_t>(*v));
            o.insert("names", a);
            s.json = o;
            return s;
        }
        case Kind::Control: {
            const auto v = rules::readUdint(d);
            if (!v) return std::nullopt;
            const char* method = rules::configMethodText(*v);
            // Bit 4 is the DNS flag and is independent of the method: 0x12 has it set, 0x02 does
            // not.
            s.lines = {std::string(method) + " (" + hexNumber(*v) + ")" + ((*v & 0x10) ? ", DNS enabled" : "")};
            JsonObject o;
            o.insert("value", static_cast<std::int64_t>(*v));
            o.insert("method", rules::json::fromLatin1(method));
            o.insert("dns_enabled", (*v & 0x10) != 0);
            s.json = o;
            return s;
        }
        case Kind::InterfaceConfiguration: {
            const auto c = rules::readInterfaceConfig(d);
            if (!c) return std::nullopt;
            s.lines = {"address " + rules::dottedAddress(c->ip) + ", mask " + rules::dottedAddress(c->mask) +
                           ", gateway " + rules::dottedAddress(c->gateway),
                       "name servers " + rules::dottedAddress(c->nameServer) + ", " +
                           rules::dottedAddress(c->nameServer2) +
                           ", domain " + (c->domain.empty() ? std::string("(none)") : printable(c->domain))};
            JsonObject o;
            o.insert("ip", rules::dottedAddress(c->ip));
            o.insert("mask", rules::dottedAddress(c->mask));
            o.insert("gateway", rules::dottedAddress(c->gateway));
            o.insert("name_server", rules::dottedAddress(c->nameServer));
            o.insert("name_server_2", rules::dottedAddress(c->nameServer2));
            o.insert("domain_name", jsonText(c->domain));
            s.json = o;
            return s;
        }
        case Kind::Speed: {
            const auto v = rules::readUdint(d);
            if (!v) return std::nullopt;
            s.lines = {std::to_string(*v) + " Mbit/s"};
            // The JSON carries the bare number; the unit, Mbit/s, appears only in the text.
            s.json = static_cast<std::int64_t>(*v);
            return s;
        }
        case Kind::Flags: {
            const auto v = rules::readUdint(d);
            if (!v) return std::nullopt;
            const auto f = rules::decodeInterfaceFlags(*v);
            std::string line = std::string(f.linkActive ? "up" : "down") + ", " +
                               (f.fullDuplex ? "full duplex" : "half duplex") + ", " +
                               rules::negotiationText(f.negotiation);
            // The text mentions a hardware fault only when there is one, while the JSON has the
            // key in either state. The JSON also has manual_setting_requires_reset, which the text
            // line leaves out.
            if (f.hardwareFault) line += ", hardware fault";
            s.lines = {line + " (" + hexNumber(*v) + ")"};
            JsonObject o;
            o.insert("value", static_cast<std::int64_t>(*v));
            o.insert("link_active", f.linkActive);
            o.insert("full_duplex", f.fullDuplex);
            o.insert("negotiation", f.negotiation);
            o.insert("negotiation_text", rules::json::fromLatin1(rules::negotiationText(f.negotiation)));
            o.insert("manual_setting_requires_reset", f.manualSettingRequiresReset);
            o.insert("hardware_fault", f.hardwareFault);
            s.json = o;
            return s;
        }
        case Kind::Mac: {
            if (d.size() < 6) return std::nullopt;
            s.lines = {rules::macText(d)};
            s.json = s.lines[0];
            return s;
        }
        case Kind::InterfaceCounters:
        case Kind::MediaCounters: {
            // The two name tables may differ in length: N is not part of the return type of
            // counters(), so both arms of the conditional have the same type.
            const auto c = kind == Kind::InterfaceCounters ? counters(d, rules::kInterfaceCounterNames)
                                                           : counters(d, rules::kMediaCounterNames);
            if (!c) return std::nullopt;
            s.lines = c->first;
            s.json = c->second;
            return s;
        }
    }
    // The cases above all return, so this is reached only by a kind that has no case.
    return std::nullopt;
}

// The answers of a device without the object, the instance or the attribute.
bool lacks(const enip::CipStatus& s) {
    // CIP general statuses: path destination unknown, service not supported, attribute not
    // supported, object does not exist. The choice affects only the wording of the text line; the
    // JSON gets the status itself either way.
    return s.general == 0x05 || s.general == 0x08 || s.general == 0x14 || s.general == 0x16;
}

}  // namespace

// Reads the whole table from a device that is already open, appending to o and text. False means
// that a request got no answer or the connection ended; o and text are then only partly filled,
// and the caller should drop them and look at d.failure(). A refusal or an undecodable value is
// recorded and the reading goes on. It has external linkage because the inventory command uses it
// too.
bool readInfo(Device& d, JsonObject& o, std::vector<std::string>& text) {
    JsonObject notSupported;
    JsonObject malformed;
    for (const Group& g : groups()) {
        text.push_back(std::string(g.title) + " (class " + hexNumber(g.cls) + ")");
        for (const Field& f : g.fields) {
            // The 1 is the instance, the same for each of the three objects.
            const auto a = d.getAttribute({f.cls, 1, f.attribute});
            if (!a) return false;
            const std::string head = "  " + std::string(f.label) + ": ";
            std::optional<Shown> shown;
            // shown stays empty in three cases told apart below: the device refused, the reply was
            // malformed, or the reply was good but show() could not decode the value.
            if (a->ok()) shown = show(f.kind, a->data);
            const std::string key = f.key;
            if (shown) {
                text.push_back(head + shown->lines[0]);
                // Continuation lines are indented by the width of the head so that they line up
                // with the first value: "  Status: " is 10 characters, so 10 spaces.
                for (std::size_t i = 1; i < shown->lines.size(); ++i)
                    text.push_back(std::string(head.size(), ' ') + shown->lines[i]);
                o.insert(key, shown->json);
                for (const auto& [k, v] : shown->extra.members()) o.insert(k, v);
                continue;
            }
            // The key is kept with a null, so a reader of the JSON finds the same keys whatever
            // the device supports; the reason stands under not_supported or malformed.
            o.insert(key, JsonValue());
            // A decoded serial yields two keys, so a missing one has to leave two nulls.
            if (f.kind == Kind::Serial) o.insert("serial_number", JsonValue());
            if (a->kind == AttributeAnswer::Kind::Refused) {
                text.push_back(head + (lacks(a->status) ? "not supported (" : "refused (") +
                               enip::statusText(a->status) + ")");
                notSupported.insert(key, statusJson(a->status));
            } else {
                // An ok answer here is one that show() rejected: a serial number of 3 bytes gives
                // "the value is malformed (3 bytes)". Otherwise the reply itself was bad and
                // malformedText() explains it.
                const std::string why = a->ok() ? "the value is malformed (" + std::to_string(a->data.size()) + " bytes)"
                                                : malformedText(*a);
                text.push_back(head + why);
                malformed.insert(key, why);
            }
        }
    }
    // Both objects are inserted even when empty, so their presence says nothing about the device.
    o.insert("not_supported", notSupported);
    o.insert("malformed", malformed);
    return true;
}

namespace {

// Collects everything before printing, so a connection lost halfway yields a failure report and no
// half picture of the device.
int info(const Invocation& inv) {
    const std::string addr = onlyAddress(inv);
    JsonObject base;
    base.insert("address", addr);
    Device d(addr);
    if (!d.open()) return failedJson(d, inv, base);
    JsonObject o = base;
    std::vector<std::string> text{"Address: " + addr};
    // The failure is reported with base, which holds the address alone, because o may already
    // contain some of the attributes.
    if (!readInfo(d, o, text)) return failedJson(d, inv, base);
    if (inv.has("json")) {
        // Added here and not in readInfo(), so the info objects inside an inventory file don't
        // carry it.
        o.insert("result", "ok");
        printJson(o);
    } else {
        for (const std::string& line : text) printLine(line);
    }
    d.close();
    return kOk;
}

}  // namespace

// info has internal linkage; other files reach it through the Command returned here.
Command infoCommand() {
    return {"info",
            "the device's identity, TCP/IP interface and Ethernet link",
            "Reads the Identity (vendor ID, device type, product code, revision, status\n"
            "word, serial number, product name), the TCP/IP Interface (status,\n"
            "configuration capability, configuration control, interface configuration,\n"
            "host name) and the Ethernet Link (speed, link and duplex, MAC address,\n"
            "interface and media counters), one attribute at a time. An attribute the\n"
            "device lacks is shown as not supported with its status; a value too short\n"
            "for its attribute as malformed; neither fails the command.",
            {addressArgument()},
            {jsonOption(), timeoutOption()},
            {},
            info};
}

}  // namespace cli
