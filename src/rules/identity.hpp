// Identification read from a ListIdentity reply and the capability rules.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace rules {

struct Identity {
    std::uint8_t productLow = 0;   // byte 52
    std::uint8_t productHigh = 0;  // byte 53
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::string name;  // cut at the end of what arrived
    std::array<std::uint8_t, 4> serial{};  // wire order
    std::uint16_t productCode() const { return static_cast<std::uint16_t>(productLow | (productHigh << 8)); }
};

// Reads the identity item of a ListIdentity reply (at most the reply buffer);
// nothing when the fixed fields up to the name length did not arrive.
std::optional<Identity> parseIdentity(std::span<const std::uint8_t> reply);

// Whether "Device setup" is offered for this product code and revision.
bool deviceSetupAllowed(std::uint8_t productLow, std::uint8_t productHigh, std::uint8_t major, std::uint8_t minor);

// Only the encoder gets the encoder panels.
inline bool isEncoder(std::uint16_t productCode) { return productCode == 20; }

// Window sizes by the layout test (GroupBox7 exactly 377 wide or not).
struct Size {
    int width;
    int height;
    bool operator==(const Size&) const = default;
};
Size mainWindowSize(int groupBox7Width, bool panelsShown);
Size scanWindowSize(int groupBox7Width);

}  // namespace rules
