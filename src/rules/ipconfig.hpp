// Checks on addresses typed by the operator, and the interface record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace rules {

inline constexpr const char* kIpInvalid = "The IP address entered is invalid. Please check it and try again.";
inline constexpr const char* kMaskInvalid = "The subnet mask entered is invalid. Please check it and try again.";

// An address field's four octets as typed, GetIP1..GetIP4: not reduced, so
// that 383 is not taken for 127.
using Octets = std::array<std::int32_t, 4>;

// Every octet 0..255.
bool octetsInRange(const Octets& o);
// Octet 1 in bits 31-24 ... octet 4 in bits 7-0, each reduced to 8 bits.
std::uint32_t addressValue(const Octets& o);

// Before connecting: an octet out of range, then the three checks; the
// message to show, or nothing.
std::optional<std::string> connectAddressProblem(const Octets& address);

struct IpFields {
    Octets ip{};    // New IP Address
    Octets mask{};  // Subnet Mask
    Octets gw{};    // Default Gateway
};

// Set IP Address: a field with an octet out of range draws that field's
// message (address, mask, gateway, in that order); then the nine checks in
// order. The message, or nothing.
std::optional<std::string> ipConfigurationProblem(const IpFields& f);
// Names the gateway's octets as typed.
std::string gatewayMessage(const Octets& gwOctets);
bool contiguousMask(std::uint32_t mask);

using InterfaceConfiguration = std::array<std::uint8_t, 22>;
// Address, mask and gateway from the fields' octets (low 8 bits each).
InterfaceConfiguration interfaceConfiguration(const Octets& ip, const Octets& mask, const Octets& gw);
// The record of a protocol switch: the marker in all four mask bytes.
InterfaceConfiguration protocolSwitchRecord(std::uint8_t marker);

}  // namespace rules
