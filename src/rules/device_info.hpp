// What the Identity, TCP/IP Interface and Ethernet Link attributes say, read
// from the bytes a device sent. Every reader takes the attribute's data as it
// arrived and gives nothing when it is too short for the attribute (or
// announces more than it carries): such a value is malformed, never read past
// its end. Longer data is read as far as the attribute goes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rules {

using Data = std::span<const std::uint8_t>;

std::optional<std::uint16_t> readUint(Data d);    // UINT / WORD
std::optional<std::uint32_t> readUdint(Data d);   // UDINT / DWORD
// SHORT_STRING: one length byte, then the characters.
std::optional<std::string> readShortString(Data d);
// STRING: a UINT length, then the characters (a pad byte may follow).
std::optional<std::string> readString(Data d);
// `count` UDINTs in a row (the link's counters).
std::optional<std::vector<std::uint32_t>> readUdints(Data d, std::size_t count);

// Identity status word (attribute 5).
struct IdentityStatus {
    bool owned = false;                 // bit 0
    bool configured = false;            // bit 2
    std::uint8_t extended = 0;          // bits 4-7
    bool minorRecoverable = false;      // bit 8
    bool minorUnrecoverable = false;    // bit 9
    bool majorRecoverable = false;      // bit 10
    bool majorUnrecoverable = false;    // bit 11
};
IdentityStatus decodeIdentityStatus(std::uint16_t word);
// "no I/O connections established" for 3; vendor specific and reserved values named so.
const char* extendedStatusText(std::uint8_t nibble);

// Configuration Control (TCP/IP attribute 3), bits 0-3: "static", "BOOTP",
// "DHCP", or "reserved" for the others.
const char* configMethodText(std::uint32_t control);
// TCP/IP status (attribute 1), bits 0-3.
const char* interfaceStatusText(std::uint32_t status);
// Names of the Configuration Capability bits set (attribute 2), lowest first.
std::vector<std::string> capabilityNames(std::uint32_t capability);

// Interface Configuration (TCP/IP attribute 5); addresses with the first
// dotted octet in the most significant byte.
struct InterfaceConfig {
    std::uint32_t ip = 0;
    std::uint32_t mask = 0;
    std::uint32_t gateway = 0;
    std::uint32_t nameServer = 0;
    std::uint32_t nameServer2 = 0;
    std::string domain;
};
std::optional<InterfaceConfig> readInterfaceConfig(Data d);
std::string dottedAddress(std::uint32_t value);

// Interface Flags (Ethernet Link attribute 2).
struct InterfaceFlags {
    bool linkActive = false;          // bit 0
    bool fullDuplex = false;          // bit 1
    std::uint8_t negotiation = 0;     // bits 2-4
    bool manualSettingRequiresReset = false;  // bit 5
    bool hardwareFault = false;       // bit 6
};
InterfaceFlags decodeInterfaceFlags(std::uint32_t flags);
const char* negotiationText(std::uint8_t status);

// Ethernet Link counters, in the order the device sends them.
constexpr std::array<const char*, 11> kInterfaceCounterNames = {
    "in_octets",       "in_ucast_packets",  "in_nucast_packets",  "in_discards",
    "in_errors",       "in_unknown_protos", "out_octets",         "out_ucast_packets",
    "out_nucast_packets", "out_discards",   "out_errors"};
constexpr std::array<const char*, 12> kMediaCounterNames = {
    "alignment_errors",      "fcs_errors",         "single_collisions",   "multiple_collisions",
    "sqe_test_errors",       "deferred_transmissions", "late_collisions", "excessive_collisions",
    "mac_transmit_errors",   "carrier_sense_errors", "frame_too_long",    "mac_receive_errors"};

// ---- The operator's words for generic access ----

// A class, instance or attribute number: decimal digits, or 0x and hex
// digits; nothing when it is anything else or above `max`.
std::optional<std::uint32_t> parseCipNumber(std::string_view text, std::uint32_t max);
// Attribute data as hex: pairs of hex digits, optionally separated by blanks
// or colons (01 02, 01:02, 0102). Nothing when a digit is no hex digit or a
// pair is incomplete; empty text gives no bytes.
std::optional<std::vector<std::uint8_t>> parseHexBytes(std::string_view text);

}  // namespace rules
