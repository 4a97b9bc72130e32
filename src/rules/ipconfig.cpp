/*
 * Judges typed IPv4 settings and packs them into the fixed-size record. Octets are range-checked
 * as typed before they are joined into 32-bit values, on which the mask arithmetic works. The
 * first check that fails decides the message, so the order of the checks is part of the behaviour.
 */
#include "rules/ipconfig.hpp"

namespace rules {

bool octetsInRange(const Octets& o) {
    for (const std::int32_t v : o)
        if (v < 0 || v > 255) return false;
    return true;
}

std::uint32_t addressValue(const Octets& o) {
    std::uint32_t value = 0;
    for (const std::int32_t v : o) value = (value << 8) | (static_cast<std::uint32_t>(v) & 0xFFu);
    return value;
}

std::optional<std::string> connectAddressProblem(const Octets& octets) {
    if (!octetsInRange(octets)) return std::string(kIpInvalid);
    const std::uint32_t address = addressValue(octets);
    const std::int32_t firstOctet = octets[0];
    if (address > 0xE0000000u) return std::string(kIpInvalid);
    const std::uint32_t last = address & 0xFF;
    if (last == 0 || last == 255) return std::string(kIpInvalid);
    if (firstOctet == 0 || firstOctet == 127) return std::string(kIpInvalid);
    return std::nullopt;
}

bool contiguousMask(std::uint32_t mask) {
    // Zero must leave first: the search below for the lowest set bit would find none and shift too
    // far.
    if (mask == 0) return false;
    unsigned n = 0;
    while (((mask >> n) & 1u) == 0) ++n;
    // 0xFFFFFF00 has its lowest set bit at 8 and matches; 0xFF00FF00 has it there too but differs
    // from 0xFFFFFF00.
    return mask == (0xFFFFFFFFu << n);
}

std::string gatewayMessage(const Octets& g) {
    return "The Gateway Value " + std::to_string(g[0]) + "." + std::to_string(g[1]) + "." + std::to_string(g[2]) +
           "." + std::to_string(g[3]) +
           " is invalid. Please enter a valid value and try again. Use the address of your scanner if your system "
           "does not have a defined Default Gateway.";
}

std::optional<std::string> ipConfigurationProblem(const IpFields& f) {
    // A field that holds no address is not judged as one; reduced, 383 would
    // pass for 127 and 256 for 0.
    if (!octetsInRange(f.ip)) return std::string(kIpInvalid);
    if (!octetsInRange(f.mask)) return std::string(kMaskInvalid);
    if (!octetsInRange(f.gw)) return gatewayMessage(f.gw);

    const std::uint32_t ip = addressValue(f.ip);
    const std::uint32_t mask = addressValue(f.mask);
    const std::uint32_t gw = addressValue(f.gw);
    const std::uint32_t host = ~mask;
    // With a gateway of 0 this check is skipped, and such an address ends at the gateway message
    // below if the checks between pass.
    if (gw != 0 && ip > 0xE0000000u) return std::string(kIpInvalid);
    if (!contiguousMask(mask)) return std::string(kMaskInvalid);
    // Masks ending in 255.254 or 255.255 leave no usable host part, so each address fails here.
    if ((ip & host) == 0 || (ip & host) == host) return std::string(kIpInvalid);
    if (f.ip[0] == 0 || f.ip[0] == 127) return std::string(kIpInvalid);
    if (gw == 0) return gatewayMessage(f.gw);
    if (((gw ^ ip) & mask) != 0) return gatewayMessage(f.gw);
    if (f.gw[0] == 0 || f.gw[0] == 127) return gatewayMessage(f.gw);
    if (gw == ip) return gatewayMessage(f.gw);
    if ((gw & host) == 0 || (gw & host) == host) return gatewayMessage(f.gw);
    return std::nullopt;
}

InterfaceConfiguration interfaceConfiguration(const Octets& ip, const Octets& mask, const Octets& gw) {
    InterfaceConfiguration r{};
    auto put = [&r](std::size_t at, const Octets& o) {
        for (std::size_t i = 0; i < 4; ++i) r[at + i] = static_cast<std::uint8_t>(o[3 - i] & 0xFF);
    };
    put(0, ip);
    put(4, mask);
    put(8, gw);
    return r;
}

InterfaceConfiguration protocolSwitchRecord(std::uint8_t marker) {
    InterfaceConfiguration r{};
    for (std::size_t i = 4; i < 8; ++i) r[i] = marker;
    return r;
}

}  // namespace rules
