// The plan: which device gets which address, one CSV file for every
// command that takes one (commission, bootp). A header line names the
// columns, in any order: `serial` or `mac` (or both), `address`, and the
// optional `mask`, `gateway` and `name`. Blank lines and lines starting
// with '#' are skipped.
//
//   serial,address,mask,gateway,name
//   00A1B2C3,192.168.0.101,255.255.255.0,192.168.0.1,conveyor 1
//   mac,address
//   00:50:C2:12:34:56,192.168.0.102/24
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/ipconfig.hpp"

namespace rules {

// Four dot-separated decimal octets, each 0..255, nothing else.
std::optional<Octets> parseDotted(std::string_view text);
// The mask of a prefix length 0..32.
Octets prefixMask(int bits);

// "A" or "A/N" (CIDR): the address, and the mask when a prefix came.
struct AddressWithMask {
    Octets address{};
    std::optional<Octets> mask;
};
std::optional<AddressWithMask> parseAddressWithPrefix(std::string_view text);

// "00:50:C2:12:34:56" or with '-': the upper-case ':' form; nothing otherwise.
std::optional<std::string> normalMac(std::string_view text);
// Eight hex digits (an optional 0x before them): upper case; nothing otherwise.
std::optional<std::string> normalSerial(std::string_view text);

struct PlanEntry {
    int line = 0;        // in the file, for messages
    std::string serial;  // as the scan shows it, or empty
    std::string mac;     // as normalMac gives it, or empty
    Octets address{};
    std::optional<Octets> mask;  // the mask column, or the address's prefix
    std::optional<Octets> gateway;
    std::string name;
};

struct Plan {
    std::vector<PlanEntry> entries;

    // The entry a device is planned by: its serial, else its MAC. When an
    // entry names both, both must match.
    const PlanEntry* find(std::string_view serial, std::string_view mac) const;
};

// The plan, or the first problem found, naming its line.
struct PlanResult {
    std::optional<Plan> plan;
    std::string error;
};
PlanResult parsePlan(std::string_view text);

}  // namespace rules
