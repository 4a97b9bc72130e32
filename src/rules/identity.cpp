/*
 * Decodes a device's identification reply into fields and derives from product code, revision and
 * layout width what the program offers and how large its windows are. The parser copies what it
 * needs, so its result does not refer to the reply. The rules are pure functions of their
 * arguments.
 */
#include "rules/identity.hpp"

#include <algorithm>

#include "enip/frames.hpp"

namespace rules {

std::optional<Identity> parseIdentity(std::span<const std::uint8_t> reply) {
    reply = reply.first(std::min(reply.size(), enip::kReplyBufferSize));
    if (reply.size() <= enip::kOffNameLength) return std::nullopt;
    Identity id;
    id.productLow = reply[enip::kOffProductCode];
    id.productHigh = reply[enip::kOffProductCode + 1];
    id.major = reply[enip::kOffRevMajor];
    id.minor = reply[enip::kOffRevMinor];
    std::copy_n(reply.begin() + enip::kOffSerial, id.serial.size(), id.serial.begin());
    const std::size_t wanted = reply[enip::kOffNameLength];
    // A length byte of 20 with only 12 name bytes received gives a 12-byte name, so the copy stays
    // inside the reply.
    const std::size_t have = std::min(wanted, reply.size() - enip::kOffName);
    id.name.assign(reply.begin() + enip::kOffName, reply.begin() + static_cast<std::ptrdiff_t>(enip::kOffName + have));
    return id;
}

// The bytes are compared as signed: a product code of 200 becomes -56 and is refused, so the open
// range below ends at 127.
bool deviceSetupAllowed(std::uint8_t productLow, std::uint8_t productHigh, std::uint8_t majorByte,
                        std::uint8_t minorByte) {
    if (productHigh != 0) return false;
    const int code = static_cast<std::int8_t>(productLow);
    const int major = static_cast<std::int8_t>(majorByte);
    const int minor = static_cast<std::int8_t>(minorByte);
    // With lowest minor 7, revision 1.6 is refused while 1.7 and 2.0 pass.
    auto fromMinor = [&](int lowestMinor) {
        return (major == 1 && minor >= lowestMinor) || (major >= 2);
    };
    switch (code) {
        case 5:
        case 18: return fromMinor(6);
        case 19: return fromMinor(8);
        case 20: return fromMinor(7);
        default: break;
    }
    // Minor 0 is refused here whatever the major, so 2.0 fails, unlike in the cases above.
    if (code >= 26) return major >= 1 && minor >= 1;
    return false;
}

// The larger sizes are 1.25 times the smaller with the fraction dropped: 718 becomes 897.
Size mainWindowSize(int groupBox7Width, bool panelsShown) {
    if (groupBox7Width == 377) return panelsShown ? Size{718, 678} : Size{718, 300};
    return panelsShown ? Size{897, 847} : Size{897, 375};
}

Size scanWindowSize(int groupBox7Width) { return groupBox7Width <= 377 ? Size{380, 250} : Size{475, 312}; }

}  // namespace rules
