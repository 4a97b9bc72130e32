// CIP general status codes, named once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace enip {

// A Message Router reply's status: the general status and, when the device
// adds any, the first word of its additional (extended) status.
struct CipStatus {
    std::uint8_t general = 0;
    std::optional<std::uint16_t> extended;
    bool operator==(const CipStatus&) const = default;
};

// "path destination unknown" for 0x05; nothing for a code CIP does not name.
const char* generalStatusName(std::uint8_t general);
// "0x05 path destination unknown", with "(extended status 0x0102)" when present.
std::string statusText(const CipStatus& status);

}  // namespace enip
