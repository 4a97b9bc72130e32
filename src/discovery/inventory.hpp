// What changed between two inventories of a plant network: devices new,
// gone, moved to another address, and at one address a changed revision
// or another serial number (a replaced device). Devices are known by their
// serial number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace discovery {

struct InventoryDevice {
    std::string address;  // dotted
    std::string name;
    std::string revision;  // "major.minor"
    std::string serial;    // eight hex digits
    std::uint16_t productCode = 0;
};

struct Change {
    enum class Kind { New, Gone, Moved, Revision, Serial };
    Kind kind = Kind::New;
    InventoryDevice device;  // as it is now; as it was for Gone
    std::string oldAddress;   // Moved
    std::string oldRevision;  // Revision
    std::string oldSerial;    // Serial: the device it replaced
};
// "new", "gone", "moved", "revision", "serial".
const char* changeWord(Change::Kind k);

// Every change, ordered by address (numerically), the old address for Gone.
std::vector<Change> diff(const std::vector<InventoryDevice>& before, const std::vector<InventoryDevice>& after);

}  // namespace discovery
