// How numbers and addresses read from a device are written for the operator.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace rules {

// "major.minor", both unsigned decimal.
std::string revisionText(std::uint8_t major, std::uint8_t minor);
// Six bytes as upper-case hex pairs joined by ':'; fewer bytes give "".
std::string macText(std::span<const std::uint8_t> bytes);
// Four bytes in wire order as eight upper-case hex digits; fewer give "".
std::string serialText(std::span<const std::uint8_t> bytes);
// Four bytes, least significant first, as signed decimal.
std::int32_t le32(std::span<const std::uint8_t> bytes);
std::string valueText(std::int32_t v);
// Bytes as 8-bit characters (Latin-1), one each.
std::string latin1Name(std::span<const std::uint8_t> bytes);

}  // namespace rules
