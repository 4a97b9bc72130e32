/*
 * Turns the text of a CSV plan into checked entries and looks up the entry for a device. parsePlan
 * reads line by line: the first line that is neither blank nor a comment fixes the columns, and
 * each later one goes through the small parsers for addresses, MACs and serials. Those parsers
 * return nothing on bad input, and parsePlan turns that into a message and stops, so a caller gets
 * a whole plan or none. Serials and MACs are stored in one normal form, which is what makes the
 * duplicate checks and the plain string comparison in Plan::find work.
 */
#include "rules/plan.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "rules/csv.hpp"

namespace rules {

namespace {

// A carriage return is cut at the end, since lines are split at '\n' and a CRLF file leaves one
// there.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char upper(char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string dottedText(const Octets& o) {
    return std::to_string(o[0]) + '.' + std::to_string(o[1]) + '.' + std::to_string(o[2]) + '.' + std::to_string(o[3]);
}

// The order must match kColumnNames: parsePlan uses a name's position in that array as the index
// of its column.
enum Column { Serial, Mac, Address, Mask, Gateway, Name, kColumns };
constexpr std::array<const char*, kColumns> kColumnNames = {"serial", "mac", "address", "mask", "gateway", "name"};

}  // namespace

std::optional<Octets> parseDotted(std::string_view text) {
    Octets o{};
    std::size_t i = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        if (k > 0) {
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
        std::size_t digits = 0;
        std::int32_t v = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            // Stopping at three digits keeps v at 999 or less, so it cannot overflow before the
            // range check. Leading zeros are read as decimal: "010" is 10.
            if (++digits > 3) return std::nullopt;
            v = v * 10 + (text[i] - '0');
            ++i;
        }
        if (digits == 0 || v > 255) return std::nullopt;
        o[k] = v;
    }
    if (i != text.size()) return std::nullopt;
    return o;
}

Octets prefixMask(int bits) {
    // The ends are handled apart because shifting a 32-bit value by 32 is undefined. For 24 bits,
    // 1 << 8 is 256, less 1 is 0xFF, and inverted is 0xFFFFFF00, or 255.255.255.0.
    const std::uint32_t m = bits <= 0 ? 0u : bits >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - bits)) - 1u);
    return {static_cast<std::int32_t>(m >> 24), static_cast<std::int32_t>((m >> 16) & 0xFF),
            static_cast<std::int32_t>((m >> 8) & 0xFF), static_cast<std::int32_t>(m & 0xFF)};
}

std::optional<AddressWithMask> parseAddressWithPrefix(std::string_view text) {
    AddressWithMask out;
    const auto slash = text.find('/');
    // Without a slash the count is npos, and substr then takes the whole text.
    const auto address = parseDotted(text.substr(0, slash));
    if (!address) return std::nullopt;
    out.address = *address;
    if (slash == std::string_view::npos) return out;
    const std::string_view bits = text.substr(slash + 1);
    // One or two digits and nothing else, so the std::stoi below can neither throw nor see a sign.
    if (bits.empty() || bits.size() > 2 || !std::all_of(bits.begin(), bits.end(), [](char c) {
            return c >= '0' && c <= '9';
        }))
        return std::nullopt;
    const int n = std::stoi(std::string(bits));
    if (n > 32) return std::nullopt;
    out.mask = prefixMask(n);
    return out;
}

std::optional<std::string> normalMac(std::string_view text) {
    if (text.size() != 17) return std::nullopt;
    const char sep = text[2];
    if (sep != ':' && sep != '-') return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Positions 2, 5, 8, 11 and 14 hold separators, which must all equal the first one: a mix
        // of ':' and '-' is refused.
        if (i % 3 == 2) {
            if (text[i] != sep) return std::nullopt;
            out += ':';
        } else {
            if (hexDigit(text[i]) < 0) return std::nullopt;
            out += upper(text[i]);
        }
    }
    return out;
}

std::optional<std::string> normalSerial(std::string_view text) {
    // The prefix is dropped only from a text of ten characters, so "0x" with fewer digits after it
    // fails the length check below.
    if (text.size() == 10 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    if (text.size() != 8) return std::nullopt;
    std::string out;
    for (char c : text) {
        if (hexDigit(c) < 0) return std::nullopt;
        out += upper(c);
    }
    return out;
}

// Compares text exactly, so the arguments must be in the form normalSerial and normalMac give. The
// first match in file order wins, for instance when one line names the device by serial and a
// later one by MAC. The pointer refers into entries and ends its use when they change.
const PlanEntry* Plan::find(std::string_view serial, std::string_view mac) const {
    for (const PlanEntry& e : entries) {
        if (e.serial.empty() && e.mac.empty()) continue;
        if (!e.serial.empty() && e.serial != serial) continue;
        if (!e.mac.empty() && e.mac != mac) continue;
        return &e;
    }
    return nullptr;
}

PlanResult parsePlan(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a spreadsheet's UTF-8 mark
    // For each known column, its cell index in this file; -1 means that the header does not name
    // it.
    std::array<int, kColumns> at;
    at.fill(-1);
    std::size_t width = 0;
    bool header = false;
    Plan plan;
    std::map<std::string, int> seenSerial, seenMac;
    std::map<std::uint32_t, int> seenAddress;
    int lineNo = 0;
    // Captures lineNo by reference, so the message names the line being read when it is called.
    auto fail = [&](const std::string& what) { return PlanResult{std::nullopt, "line " + std::to_string(lineNo) + ": " + what}; };

    std::size_t pos = 0;
    while (pos < text.size()) {
        // A last line without '\n' ends at text.size(); pos then goes one past the size, and the
        // loop stops.
        const auto end = std::min(text.find('\n', pos), text.size());
        const std::string_view raw = trimmed(text.substr(pos, end - pos));
        pos = end + 1;
        // Counted before blank and comment lines are skipped, so the numbers agree with an
        // editor's.
        ++lineNo;
        if (raw.empty() || raw.front() == '#') continue;
        std::vector<std::string> cells = csvCells(raw);
        for (std::string& c : cells) c = std::string(trimmed(c));
        if (!header) {
            header = true;
            width = cells.size();
            for (std::size_t i = 0; i < cells.size(); ++i) {
                std::string name = cells[i];
                std::transform(name.begin(), name.end(), name.begin(),
                               [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
                const auto known = std::find(kColumnNames.begin(), kColumnNames.end(), name);
                if (known == kColumnNames.end())
                    return fail("'" + cells[i] + "' is not a plan column (serial, mac, address, mask, gateway, name)");
                int& slot = at[static_cast<std::size_t>(known - kColumnNames.begin())];
                if (slot >= 0) return fail("the column '" + name + "' comes twice");
                slot = static_cast<int>(i);
            }
            if (at[Address] < 0) return fail("the header names no 'address' column");
            if (at[Serial] < 0 && at[Mac] < 0) return fail("the header names neither a 'serial' nor a 'mac' column");
            continue;
        }
        if (cells.size() != width)
            return fail(std::to_string(cells.size()) + " cells where the header names " + std::to_string(width));
        // A column the header leaves out reads as an empty cell, so both cases take the same path
        // below: optional fields stay unset, while an empty address is refused by
        // parseAddressWithPrefix.
        const auto cell = [&](Column c) { return at[c] < 0 ? std::string() : cells[static_cast<std::size_t>(at[c])]; };
        PlanEntry e;
        e.line = lineNo;
        if (const std::string s = cell(Serial); !s.empty()) {
            const auto n = normalSerial(s);
            if (!n) return fail("'" + s + "' is not a serial number (eight hex digits)");
            e.serial = *n;
        }
        if (const std::string m = cell(Mac); !m.empty()) {
            const auto n = normalMac(m);
            if (!n) return fail("'" + m + "' is not a MAC address (six hex pairs)");
            e.mac = *n;
        }
        if (e.serial.empty() && e.mac.empty()) return fail("names no device: give its serial or its MAC");
        const std::string a = cell(Address);
        const auto address = parseAddressWithPrefix(a);
        if (!address) return fail("'" + a + "' is not an IPv4 address");
        e.address = address->address;
        e.mask = address->mask;
        if (const std::string m = cell(Mask); !m.empty()) {
            const auto mask = parseDotted(m);
            if (!mask || !contiguousMask(addressValue(*mask))) return fail("'" + m + "' is not a subnet mask");
            if (e.mask && *e.mask != *mask) return fail("the mask " + m + " differs from the address's prefix");
            e.mask = mask;
        }
        if (const std::string g = cell(Gateway); !g.empty()) {
            const auto gw = parseDotted(g);
            if (!gw) return fail("'" + g + "' is not an IPv4 address");
            e.gateway = gw;
        }
        e.name = cell(Name);
        // emplace leaves an existing key alone, so it->second is the line that named the serial
        // first. The normal form is compared: "0x00a1b2c3" and "00A1B2C3" are duplicates.
        if (!e.serial.empty())
            if (auto [it, fresh] = seenSerial.emplace(e.serial, lineNo); !fresh)
                return fail("the serial " + e.serial + " is planned on line " + std::to_string(it->second) + " too");
        if (!e.mac.empty())
            if (auto [it, fresh] = seenMac.emplace(e.mac, lineNo); !fresh)
                return fail("the MAC " + e.mac + " is planned on line " + std::to_string(it->second) + " too");
        if (auto [it, fresh] = seenAddress.emplace(addressValue(e.address), lineNo); !fresh)
            return fail("the address " + dottedText(e.address) + " is planned on line " + std::to_string(it->second) +
                        " too");
        plan.entries.push_back(std::move(e));
    }
    if (!header) return PlanResult{std::nullopt, "the plan is empty: it needs a header line and a line per device"};
    return PlanResult{std::move(plan), {}};
}

}  // namespace rules
