// Checks on addresses typed by the operator, and the interface record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace rules {

inline constexpr const char* kIpInvalid = "The IP address entered is invalid. Please check it and try again.";
inline constexpr const char* kMaskInvalid = "The subnet mask entered is invalid. Please check it and try again.";

// The three checks before connecting; the message to show, or nothing.
std::optional<std::string> connectAddressProblem(std::uint32_t address, std::int32_t firstOctet);

struct IpFields {
    std::uint32_t ip = 0;
    std::uint32_t mask = 0;
    std::uint32_t gw = 0;
    std::int32_t ipOctet1 = 0;
    std::array<std::int32_t, 4> gwOctets{};  // as typed, GetIP1..GetIP4
};

// The nine checks of Set IP Address in order; the message, or nothing.
std::optional<std::string> ipConfigurationProblem(const IpFields& f);
std::string gatewayMessage(const std::array<std::int32_t, 4>& gwOctets);
bool contiguousMask(std::uint32_t mask);

using InterfaceConfiguration = std::array<std::uint8_t, 22>;
// Address, mask and gateway from the fields' octets (low 8 bits each).
InterfaceConfiguration interfaceConfiguration(const std::array<std::int32_t, 4>& ip,
                                              const std::array<std::int32_t, 4>& mask,
                                              const std::array<std::int32_t, 4>& gw);
// The record of a protocol switch: the marker in all four mask bytes.
InterfaceConfiguration protocolSwitchRecord(std::uint8_t marker);

}  // namespace rules
