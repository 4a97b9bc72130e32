// BOOTP and DHCP messages, read and written: the fixed part, the magic
// cookie and the options. No sockets; every byte read is checked against
// what arrived.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dhcp {

using Bytes = std::vector<std::uint8_t>;
using Address = std::uint32_t;  // IPv4, first octet most significant

constexpr std::uint16_t kServerPort = 67;
constexpr std::uint16_t kClientPort = 68;
constexpr std::size_t kFixedSize = 236;       // up to the vendor area
constexpr std::size_t kBootpMinimum = 300;    // what BOOTP clients expect at least
constexpr std::size_t kMaxMessage = 1500;     // one Ethernet frame's worth
constexpr std::uint8_t kBootRequest = 1;
constexpr std::uint8_t kBootReply = 2;
constexpr std::uint16_t kBroadcastFlag = 0x8000;
constexpr std::array<std::uint8_t, 4> kMagicCookie = {99, 130, 83, 99};

namespace option {
constexpr std::uint8_t kPad = 0;
constexpr std::uint8_t kSubnetMask = 1;
constexpr std::uint8_t kRouter = 3;
constexpr std::uint8_t kHostName = 12;
constexpr std::uint8_t kRequestedAddress = 50;
constexpr std::uint8_t kLeaseTime = 51;
constexpr std::uint8_t kOverload = 52;
constexpr std::uint8_t kMessageType = 53;
constexpr std::uint8_t kServerId = 54;
constexpr std::uint8_t kParameterList = 55;
constexpr std::uint8_t kMessage = 56;
constexpr std::uint8_t kVendorClass = 60;
constexpr std::uint8_t kClientId = 61;
constexpr std::uint8_t kEnd = 255;
}  // namespace option

// Option 53's values.
enum class Type : std::uint8_t {
    Discover = 1,
    Offer = 2,
    Request = 3,
    Decline = 4,
    Ack = 5,
    Nak = 6,
    Release = 7,
    Inform = 8,
};
// "discover", "offer", ...; "bootp" for a message without option 53.
const char* typeName(std::optional<Type> type);

struct Message {
    std::uint8_t op = kBootRequest;
    std::uint8_t htype = 1;  // Ethernet
    std::uint8_t hlen = 6;
    std::uint8_t hops = 0;
    std::uint32_t xid = 0;
    std::uint16_t secs = 0;
    std::uint16_t flags = 0;
    Address ciaddr = 0;
    Address yiaddr = 0;
    Address siaddr = 0;
    Address giaddr = 0;
    std::array<std::uint8_t, 16> chaddr{};
    // The vendor area began with the magic cookie (every DHCP message does;
    // a plain BOOTP request may not).
    bool cookie = false;
    // Options by code, each once (a repeated option's parts joined, as
    // RFC 3396 says), in code order when written; pad and end are not kept.
    std::map<std::uint8_t, Bytes> options;

    std::optional<Type> type() const;
    // The hardware address as "AA:BB:CC:DD:EE:FF"; empty unless Ethernet (htype 1, hlen 6).
    std::string mac() const;
    std::optional<Address> address(std::uint8_t code) const;
    std::optional<std::uint32_t> number(std::uint8_t code) const { return address(code); }
    // An option's bytes as text (8-bit characters), empty when absent.
    std::string text(std::uint8_t code) const;

    void setType(Type t) { options[option::kMessageType] = {static_cast<std::uint8_t>(t)}; }
    void setAddress(std::uint8_t code, Address a);
    void setNumber(std::uint8_t code, std::uint32_t v);
};

// The message, or nothing when the bytes are no BOOTP message: shorter than
// the fixed part, options running past the end, a bad overload. Options
// after the cookie are read up to the end option or the end of the bytes.
std::optional<Message> decode(std::span<const std::uint8_t> bytes);
// The message on the wire: the fixed part, the cookie and options (always,
// for a DHCP message; for BOOTP when `cookie` is set), the end option,
// padded with zeros to at least kBootpMinimum bytes.
Bytes encode(const Message& m);

std::string dottedText(Address a);

}  // namespace dhcp
