// The encoder's eight-byte parameter record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace rules {

enum class Velocity : std::uint16_t { PerSecond = 0x1F04, PerMillisecond = 0x1F05, PerMinute = 0x1F07, Rpm = 0x1F0F };

struct Parameters {
    bool counterClockwise = false;
    bool scale = false;
    std::uint32_t unitsPerSpan = 0;  // 24 bits
    Velocity velocity = Velocity::Rpm;
    bool operator==(const Parameters&) const = default;
};

using ParameterRecord = std::array<std::uint8_t, 8>;

// The units are sent as the integer's lowest 24 bits.
ParameterRecord encodeParameters(bool ccw, bool scale, std::int32_t units, Velocity velocity);

// A read record the form accepts, or nothing when it is to be ignored (also
// when fewer than eight bytes arrived).
std::optional<Parameters> decodeParameters(std::span<const std::uint8_t> data);

}  // namespace rules
