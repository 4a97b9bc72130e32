// The scan's rules: where the ListIdentity broadcast goes and what a reply
// datagram shows in the list.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace discovery {

constexpr int kRetryMs = 2500;

// Strict dotted quad "a.b.c.d" (each 0..255), first octet most significant.
std::optional<std::uint32_t> parseDotted(const std::string& text);
std::string dottedText(std::uint32_t address);

// The directed broadcast address (address OR NOT mask) of one entry, dotted.
// Nothing for the address 0.0.0.0, which ends its adapter's walk, and for
// text that is no address.
std::optional<std::string> broadcastAddress(const std::string& address, const std::string& mask);

// One adapter's entries as the walk visits them: from the first, up to an
// address 0.0.0.0. Entries whose text is no address are passed over.
struct EntryText {
    const std::string& address;
    const std::string& mask;
};
void appendTargets(std::vector<std::string>& targets, std::span<const EntryText> entries);

// Every broadcast target of an adapter list, in the system's order: every
// adapter, each of its entries until one reads 0.0.0.0. `Adapters` is a range
// of records with `entries`, each holding dotted `address` and `mask`.
template <class Adapters>
std::vector<std::string> broadcastTargets(const Adapters& adapters) {
    std::vector<std::string> targets;
    for (const auto& adapter : adapters) {
        std::vector<EntryText> entries;
        entries.reserve(adapter.entries.size());
        for (const auto& e : adapter.entries) entries.push_back(EntryText{e.address, e.mask});
        appendTargets(targets, entries);
    }
    return targets;
}

// One row of the list, without its caption (the sender's address).
struct ReplyRow {
    std::string name;      // 8-bit characters, as received
    std::string revision;  // "major.minor"
    std::string serial;    // eight hex digits, wire order
    bool operator==(const ReplyRow&) const = default;
};

// Reads a received datagram as the 100-byte reply buffer holds it. Accepted
// only when it is a ListIdentity reply (bytes 0x63 0x00) whose first item is
// the CIP Identity item (0x0C 0x00) and every field read arrived: the name is
// cut at the end of the buffer (at most 37 characters), and a datagram that
// ends before the name its length byte announces (within the buffer) is
// dropped. Nothing when not accepted.
std::optional<ReplyRow> readReply(std::span<const std::uint8_t> datagram);

}  // namespace discovery
