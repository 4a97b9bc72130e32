/*
 * Turns the commissioning log's text into rows and back, and replays the rows into a ledger of
 * addresses. parseLog splits the text into lines and keeps readable rows apart from the rest;
 * ledgerOf then walks the rows in file order, so a later line can overturn an earlier one. logLine
 * writes records in the form parseLog splits.
 */
#include "rules/commission_log.hpp"

#include "rules/csv.hpp"

namespace rules {

namespace {

std::string_view withoutCr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::optional<LogRow> rowOf(std::string_view line) {
    auto f = csvCells(line);
    // Twelve cells is a line of the older layout, padded below with an empty reason and status;
    // thirteen fits neither layout and is set aside.
    if (f.size() != 12 && f.size() != 14) return std::nullopt;
    f.resize(14);
    return LogRow{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12], f[13]};
}

// parseLog splits at newlines before it looks at quotes, so a newline even inside a quoted cell
// would break the record in two.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return csvCell(text);
}

}  // namespace

LogText parseLog(std::string_view text) {
    LogText out;
    if (text.empty()) return out;
    out.empty = false;
    out.endsInNewline = text.back() == '\n';
    int number = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string_view line = withoutCr(text.substr(at, end == std::string_view::npos ? end : end - at));
        at = end == std::string_view::npos ? text.size() : end + 1;
        ++number;
        if (number == 1) {
            out.known = line == kLogHeader || line == kLogHeaderV1;
            // Under an unknown header the meaning of the columns is uncertain, so no row is read.
            if (!out.known) return out;
            continue;
        }
        if (line.empty()) continue;
        if (auto row = rowOf(line)) out.rows.push_back(std::move(*row));
        else out.setAside.push_back({number, std::string(line)});
    }
    return out;
}

std::string logLine(const LogRow& r) {
    std::string out;
    for (const std::string* cell : {&r.time, &r.serial, &r.mac, &r.product, &r.revision, &r.oldAddress, &r.newAddress,
                                    &r.direction, &r.scaling, &r.units, &r.velocity, &r.result, &r.reason, &r.status}) {
        if (!out.empty() || cell != &r.time) out += ',';
        out += oneLine(*cell);
    }
    return out + '\n';
}

bool Ledger::takenFor(const std::string& address, const std::string& serial) const {
    if (given.count(address)) return true;
    const auto h = held.find(address);
    // A hold for the same serial does not block, so a device can retry its own address; a given
    // address blocks even its owner.
    return h != held.end() && h->second.serial != serial;
}

std::optional<std::string> Ledger::heldFor(const std::string& serial) const {
    for (const auto& [address, h] : held)
        if (h.serial == serial) return address;
    return std::nullopt;
}

Ledger ledgerOf(const std::vector<LogRow>& rows) {
    using namespace logresult;
    Ledger l;
    for (const LogRow& r : rows) {
        const std::string& a = r.newAddress;
        if (r.result == kOk || r.result == kSettled) {
            if (a.empty()) continue;
            l.given[a] = r.serial;
            l.done[r.serial] = a;
            l.held.erase(a);
        } else if (r.result == kRefused) {
            const auto h = l.held.find(a);
            // A refusal lifts only the refusing device's own hold; another device's hold on the
            // address stays.
            if (h != l.held.end() && h->second.serial == r.serial) l.held.erase(h);
        } else if (r.result == kInUse || a.empty() || l.given.count(a)) {
            // An address already given stays given: a later pending or failed line adds no hold.
            continue;
        } else if (r.result == kPending) {
            l.held[a] = {r.serial, kPending};
        } else {
            // failed, or a word this program does not know: the address may
            // be on a device, so it stays out of use.
            l.held[a] = {r.serial, r.result + (r.reason.empty() ? "" : ": " + r.reason)};
        }
    }
    return l;
}

}  // namespace rules
