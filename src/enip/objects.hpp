// The CIP objects this tool addresses, named once. Senders, the reply router
// and the tests all take their paths from here.
#pragma once

#include <cstdint>

namespace enip {

struct ObjectPath {
    std::uint8_t cls;
    std::uint8_t instance;
    std::uint8_t attribute;
};

// Identity object (class 0x01): read through ListIdentity, whose reply carries
// it as a CIP Identity item (offsets in frames.hpp).
namespace identity {
constexpr std::uint8_t kClass = 0x01;
constexpr std::uint16_t kItemType = 0x0C;
}  // namespace identity

// TCP/IP Interface object: Interface Configuration, written both for a new
// IP configuration and for the protocol switch.
namespace tcpip_interface {
constexpr std::uint8_t kClass = 0xF5;
constexpr ObjectPath kInterfaceConfiguration{kClass, 1, 5};
}  // namespace tcpip_interface

// Ethernet Link object: Physical Address (the MAC).
namespace ethernet_link {
constexpr std::uint8_t kClass = 0xF6;
constexpr ObjectPath kPhysicalAddress{kClass, 1, 3};
}  // namespace ethernet_link

// Assembly object: the encoder's parameter record.
namespace assembly {
constexpr std::uint8_t kClass = 0x04;
constexpr ObjectPath kParameters{kClass, 102, 3};
}  // namespace assembly

// Position Sensor object: live values, and the class-level Save of the parameters.
namespace position_sensor {
constexpr std::uint8_t kClass = 0x23;
constexpr std::uint8_t kSaveInstance = 0;
constexpr ObjectPath kPosition{kClass, 1, 10};
constexpr ObjectPath kVelocity{kClass, 1, 24};
}  // namespace position_sensor

}  // namespace enip
