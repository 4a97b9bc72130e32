// The system's neighbour (ARP) table: whether something on the link answered
// an address resolution for an address lately. Any datagram to the address
// makes the system ask; this only reads what it learnt.
#pragma once

#include <cstdint>

namespace platform {

// True when the system holds a confirmed link-layer address for `address`
// (host order) that was confirmed at most `withinMs` ago. False when it holds
// none, an old one, or cannot be asked (Windows: not asked, the ListIdentity
// probe alone decides there).
bool neighbourAnsweredLately(std::uint32_t address, int withinMs);

}  // namespace platform
