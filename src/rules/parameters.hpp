// The encoder's eight-byte parameter record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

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

inline constexpr std::int32_t kUnitsPerSpanMax = 0xFFFFFF;
inline constexpr const char* kUnitsPerSpanOutOfRange = "Measuring units per Span must be between 0 and 16777215.";

// The units fill three bytes of the record: a value they cannot hold is
// refused rather than cut down to another one. The message, or nothing.
std::optional<std::string> unitsPerSpanProblem(std::int32_t units);

// Units that passed unitsPerSpanProblem; bytes 2-4 hold them.
ParameterRecord encodeParameters(bool ccw, bool scale, std::int32_t units, Velocity velocity);

// A read record the form accepts, or nothing when it is to be ignored (also
// when fewer than eight bytes arrived).
std::optional<Parameters> decodeParameters(std::span<const std::uint8_t> data);

}  // namespace rules
