#include "rules/ipconfig.hpp"

namespace rules {

std::optional<std::string> connectAddressProblem(std::uint32_t address, std::int32_t firstOctet) {
    if (address > 0xE0000000u) return std::string(kIpInvalid);
    const std::uint32_t last = address & 0xFF;
    if (last == 0 || last == 255) return std::string(kIpInvalid);
    if (firstOctet == 0 || firstOctet == 127) return std::string(kIpInvalid);
    return std::nullopt;
}

bool contiguousMask(std::uint32_t mask) {
    if (mask == 0) return false;
    unsigned n = 0;
    while (((mask >> n) & 1u) == 0) ++n;
    return mask == (0xFFFFFFFFu << n);
}

std::string gatewayMessage(const std::array<std::int32_t, 4>& g) {
    return "The Gateway Value " + std::to_string(g[0]) + "." + std::to_string(g[1]) + "." + std::to_string(g[2]) +
           "." + std::to_string(g[3]) +
           " is invalid. Please enter a valid value and try again. Use the address of your scanner if your system "
           "does not have a defined Default Gateway.";
}

std::optional<std::string> ipConfigurationProblem(const IpFields& f) {
    const std::uint32_t host = ~f.mask;
    if (f.gw != 0 && f.ip > 0xE0000000u) return std::string(kIpInvalid);
    if (!contiguousMask(f.mask)) return std::string(kMaskInvalid);
    if ((f.ip & host) == 0 || (f.ip & host) == host) return std::string(kIpInvalid);
    if (f.ipOctet1 == 0 || f.ipOctet1 == 127) return std::string(kIpInvalid);
    if (f.gw == 0) return gatewayMessage(f.gwOctets);
    if (((f.gw ^ f.ip) & f.mask) != 0) return gatewayMessage(f.gwOctets);
    if (f.gwOctets[0] == 0 || f.gwOctets[0] == 127) return gatewayMessage(f.gwOctets);
    if (f.gw == f.ip) return gatewayMessage(f.gwOctets);
    if ((f.gw & host) == 0 || (f.gw & host) == host) return gatewayMessage(f.gwOctets);
    return std::nullopt;
}

InterfaceConfiguration interfaceConfiguration(const std::array<std::int32_t, 4>& ip,
                                              const std::array<std::int32_t, 4>& mask,
                                              const std::array<std::int32_t, 4>& gw) {
    InterfaceConfiguration r{};
    auto put = [&r](std::size_t at, const std::array<std::int32_t, 4>& o) {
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
