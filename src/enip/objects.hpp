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

// Any attribute of any object, for generic access: class and instance up to
// 16 bits, the attribute too (8-bit segments where the value fits).
struct AttributePath {
    std::uint16_t cls = 0;
    std::uint16_t instance = 0;
    std::uint16_t attribute = 0;
    bool operator==(const AttributePath&) const = default;
};

// Identity object (class 0x01): read through ListIdentity, whose reply carries
// it as a CIP Identity item (offsets in frames.hpp).
namespace identity {
constexpr std::uint8_t kClass = 0x01;
constexpr std::uint8_t kInstance = 1;
constexpr std::uint16_t kItemType = 0x0C;
// Instance attributes.
constexpr std::uint8_t kVendorId = 1;      // UINT
constexpr std::uint8_t kDeviceType = 2;    // UINT
constexpr std::uint8_t kProductCode = 3;   // UINT
constexpr std::uint8_t kRevision = 4;      // USINT major, USINT minor
constexpr std::uint8_t kStatus = 5;        // WORD
constexpr std::uint8_t kSerialNumber = 6;  // UDINT
constexpr std::uint8_t kProductName = 7;   // SHORT_STRING
// The Reset service and its type parameter.
constexpr std::uint8_t kSvcReset = 0x05;
constexpr std::uint8_t kResetRestart = 0;  // as a power cycle
constexpr std::uint8_t kResetFactory = 1;  // factory defaults, then restart
}  // namespace identity

// TCP/IP Interface object: Interface Configuration, written both for a new
// IP configuration and for the protocol switch.
namespace tcpip_interface {
constexpr std::uint8_t kClass = 0xF5;
constexpr std::uint8_t kInstance = 1;
// Instance attributes.
constexpr std::uint8_t kStatus = 1;                   // DWORD
constexpr std::uint8_t kConfigurationCapability = 2;  // DWORD
constexpr std::uint8_t kConfigurationControl = 3;     // DWORD
constexpr std::uint8_t kPhysicalLinkObject = 4;       // path size, padded EPATH
constexpr std::uint8_t kInterfaceConfigurationAttr = 5;
constexpr std::uint8_t kHostName = 6;                 // STRING
constexpr ObjectPath kInterfaceConfiguration{kClass, kInstance, kInterfaceConfigurationAttr};
// Configuration Control, bits 0-3: where the address comes from.
constexpr std::uint32_t kConfigMethodMask = 0x0F;
constexpr std::uint32_t kConfigStatic = 0;
constexpr std::uint32_t kConfigBootp = 1;
constexpr std::uint32_t kConfigDhcp = 2;
}  // namespace tcpip_interface

// Ethernet Link object: Physical Address (the MAC).
namespace ethernet_link {
constexpr std::uint8_t kClass = 0xF6;
constexpr std::uint8_t kInstance = 1;
// Instance attributes.
constexpr std::uint8_t kInterfaceSpeed = 1;     // UDINT, Mbit/s
constexpr std::uint8_t kInterfaceFlags = 2;     // DWORD
constexpr std::uint8_t kPhysicalAddressAttr = 3;
constexpr std::uint8_t kInterfaceCounters = 4;  // 11 UDINT
constexpr std::uint8_t kMediaCounters = 5;      // 12 UDINT
constexpr ObjectPath kPhysicalAddress{kClass, kInstance, kPhysicalAddressAttr};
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
