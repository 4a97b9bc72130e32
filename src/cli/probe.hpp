// Whether anything answers at an address before it is handed to a device:
// a unicast ListIdentity, and the address resolution that datagram sets off.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cli {

// Devices delay a unicast ListIdentity answer little; this is ample, and the
// system's address resolution is answered well within it.
constexpr int kProbeWaitMs = 400;
// An address resolution still under way is waited for this much longer: the
// system asks again a second after its first try (a device that came up in
// between answers that).
constexpr int kResolvingMs = 1100;

struct ProbeAnswer {
    std::string serial;  // of the EtherNet/IP device that answered; empty when only ARP did
    std::string what;    // for the operator: "a device answers there (serial 0A0B0C0D)"
};

// Nothing when nothing answered within `waitMs` (or on an interrupt).
std::optional<ProbeAnswer> probeAddress(const std::string& address, int waitMs = kProbeWaitMs);

// The PC's own IPv4 addresses, from the adapter list (loopback left out).
std::vector<std::string> ownAddresses();

}  // namespace cli
