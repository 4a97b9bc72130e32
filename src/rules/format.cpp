/*
 * Stateless conversions from raw bytes to text or numbers; the hex forms build on one digit-pair
 * helper and ignore bytes past the count they need.
 */
#include "rules/format.hpp"

namespace rules {

namespace {
void hexPair(std::string& out, std::uint8_t b) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
}
}  // namespace

// std::to_string takes the bytes as int, so 1 and 6 give "1.6" and not two raw characters.
std::string revisionText(std::uint8_t major, std::uint8_t minor) {
    return std::to_string(major) + "." + std::to_string(minor);
}

std::string macText(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 6) return {};
    std::string out;
    for (std::size_t i = 0; i < 6; ++i) {
        if (i) out += ':';
        hexPair(out, bytes[i]);
    }
    return out;
}

std::string serialText(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4) return {};
    std::string out;
    for (std::size_t i = 0; i < 4; ++i) hexPair(out, bytes[i]);
    return out;
}

// The span must hold at least four bytes, as no length is checked here. Assembling in unsigned
// keeps the top byte's shift into bit 31 well defined; FF FF FF FF gives -1.
std::int32_t le32(std::span<const std::uint8_t> b) {
    const std::uint32_t u = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                            (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return static_cast<std::int32_t>(u);
}

std::string valueText(std::int32_t v) { return std::to_string(v); }

std::string latin1Name(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace rules
