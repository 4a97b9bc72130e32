/*
 * Packs the form's choices into the eight-byte record that goes to the device and turns a received
 * record back into typed values; unitsPerSpanProblem is the range check to make before
 * encodeParameters, which keeps the low 24 bits of the units without checking them.
 */
#include "rules/parameters.hpp"

namespace rules {

std::optional<std::string> unitsPerSpanProblem(std::int32_t units) {
    if (units < 0 || units > kUnitsPerSpanMax) return std::string(kUnitsPerSpanOutOfRange);
    return std::nullopt;
}

// Multi-byte values go low byte first: 1000 units (0x0003E8) become E8 03 00 in bytes 2 to 4, and
// PerSecond (0x1F04) becomes 04 1F in bytes 6 and 7.
ParameterRecord encodeParameters(bool ccw, bool scale, std::int32_t units, Velocity velocity) {
    const auto u = static_cast<std::uint32_t>(units);
    const auto v = static_cast<std::uint16_t>(velocity);
    return {static_cast<std::uint8_t>(ccw ? 1 : 0),
            static_cast<std::uint8_t>(scale ? 1 : 0),
            static_cast<std::uint8_t>(u & 0xFF),
            static_cast<std::uint8_t>((u >> 8) & 0xFF),
            static_cast<std::uint8_t>((u >> 16) & 0xFF),
            0,
            static_cast<std::uint8_t>(v & 0xFF),
            static_cast<std::uint8_t>(v >> 8)};
}

std::optional<Parameters> decodeParameters(std::span<const std::uint8_t> d) {
    if (d.size() < 8) return std::nullopt;
    if (d[0] > 1 || d[1] > 1) return std::nullopt;
    if (d[4] > 1 && d[5] != 0) return std::nullopt;
    const bool knownUnit = d[6] == 4 || d[6] == 5 || d[6] == 7 || d[6] == 15;
    // An unlisted low byte passes when the high byte is 0x1F, and then reads as Rpm.
    if (!knownUnit && d[7] != 0x1F) return std::nullopt;
    Parameters p;
    p.counterClockwise = d[0] != 0;
    p.scale = d[1] != 0;
    p.unitsPerSpan = d[2] + 256u * d[3] + 65536u * d[4];
    switch (d[6]) {
        case 4: p.velocity = Velocity::PerSecond; break;
        case 5: p.velocity = Velocity::PerMillisecond; break;
        case 7: p.velocity = Velocity::PerMinute; break;
        default: p.velocity = Velocity::Rpm; break;
    }
    return p;
}

}  // namespace rules
