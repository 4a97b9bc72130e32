// The system's neighbour (ARP) table: whether something on the link answered
// an address resolution for an address lately. Any datagram to the address
// makes the system ask; this only reads what it learnt.
#pragma once

#include <cstdint>

namespace platform {

enum class Neighbour {
    Unknown,    // no entry, an old or failed one, or the system was not asked
    Resolving,  // the system is still asking; datagrams to it wait for the answer
    Answered,   // a link-layer address confirmed at most `withinMs` ago
};

// For `address` (host order). Windows: not asked (Unknown), the ListIdentity
// probe alone decides there.
Neighbour neighbourState(std::uint32_t address, int withinMs);

}  // namespace platform
