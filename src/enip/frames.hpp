// EtherNet/IP encapsulation frames: request templates and reply offsets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "enip/objects.hpp"
#include "enip/status.hpp"

namespace enip {

using Bytes = std::vector<std::uint8_t>;
using SessionHandle = std::array<std::uint8_t, 4>;

constexpr std::uint16_t kPort = 44818;
constexpr std::size_t kHeaderSize = 24;

// Encapsulation commands.
constexpr std::uint8_t kCmdListIdentity = 0x63;
constexpr std::uint8_t kCmdRegisterSession = 0x65;
constexpr std::uint8_t kCmdSendRRData = 0x6F;

// CIP services.
constexpr std::uint8_t kSvcGetAttributeSingle = 0x0E;
constexpr std::uint8_t kSvcSetAttributeSingle = 0x10;
constexpr std::uint8_t kSvcSave = 0x16;
constexpr std::uint8_t kReplyBit = 0x80;

// Header offsets.
constexpr std::size_t kOffCommand = 0;
constexpr std::size_t kOffLength = 2;
constexpr std::size_t kOffSession = 4;
constexpr std::size_t kOffStatus = 8;
constexpr std::size_t kOffContext = 12;
constexpr std::size_t kOffOptions = 20;
static_assert(kOffOptions + 4 == kHeaderSize, "encapsulation header is 24 bytes");

// SendRRData request offsets.
constexpr std::size_t kOffInterfaceHandle = 24;
constexpr std::size_t kOffTimeout = 28;
constexpr std::size_t kOffItemCount = 30;
constexpr std::size_t kOffItem1Type = 32;
constexpr std::size_t kOffItem1Length = 34;
constexpr std::size_t kOffItem2Type = 36;
constexpr std::size_t kOffItem2Length = 38;
constexpr std::size_t kOffService = 40;
constexpr std::size_t kOffPathSize = 41;
constexpr std::size_t kOffClass = 43;
constexpr std::size_t kOffInstance = 45;
constexpr std::size_t kOffAttribute = 47;
constexpr std::size_t kOffRequestData = 48;
static_assert(kOffService == 40 && kOffRequestData == 48);

// SendRRData reply offsets.
constexpr std::size_t kOffGeneralStatus = 42;
constexpr std::size_t kOffAdditionalSize = 43;
constexpr std::size_t kOffReplyData = 44;

// ListIdentity reply offsets (first CIP Identity item).
constexpr std::size_t kOffItemType = 26;
constexpr std::size_t kOffProductCode = 52;
constexpr std::size_t kOffRevMajor = 54;
constexpr std::size_t kOffRevMinor = 55;
constexpr std::size_t kOffSerial = 58;
constexpr std::size_t kOffNameLength = 62;
constexpr std::size_t kOffName = 63;

constexpr std::size_t kMaxSetData = 64;
constexpr std::size_t kSetFrameBuffer = 112;
static_assert(kOffRequestData + kMaxSetData == kSetFrameBuffer);

// What a reply buffer holds of one reply; bytes past it are not looked at.
constexpr std::size_t kReplyBufferSize = 100;

// Sender context: 8 bytes a device copies from each request into its reply.
// Every SendRRData request of a connection carries one of its own, a fixed
// prefix and a counter (little-endian), so that each reply can be paired with
// the request it answers however late it comes. ListIdentity and
// RegisterSession carry zeros.
using SenderContext = std::array<std::uint8_t, 8>;
constexpr std::array<std::uint8_t, 4> kContextPrefix = {'O', 'd', 'r', 'm'};
SenderContext senderContext(std::uint32_t counter);
// The counter of one of our contexts; nothing for any other 8 bytes.
std::optional<std::uint32_t> contextCounter(std::span<const std::uint8_t> context);

Bytes buildListIdentity();
Bytes buildRegisterSession();
Bytes buildGetAttributeSingle(const SessionHandle& session, const SenderContext& context, std::uint8_t cls,
                              std::uint8_t instance, std::uint8_t attribute);
// data.size() must not exceed kMaxSetData; more is cut.
Bytes buildSetAttributeSingle(const SessionHandle& session, const SenderContext& context, std::uint8_t cls,
                              std::uint8_t instance, std::uint8_t attribute, std::span<const std::uint8_t> data);
Bytes buildSave(const SessionHandle& session, const SenderContext& context, std::uint8_t cls, std::uint8_t instance);

// ---- Generic requests: any service, any path ----

// Request data of a generic Set is at most this (an unconnected message's room).
constexpr std::size_t kMaxRequestData = 480;

// The request path of `path`: an 8-bit logical segment for each value that
// fits, a 16-bit one (with its pad byte) for the others; the attribute only
// when `withAttribute`.
Bytes cipPath(const AttributePath& path, bool withAttribute = true);
// A SendRRData request carrying one Message Router request. `data` beyond
// kMaxRequestData is cut.
Bytes buildRouterRequest(const SessionHandle& session, const SenderContext& context, std::uint8_t service,
                         std::span<const std::uint8_t> path, std::span<const std::uint8_t> data);
Bytes buildGetAttribute(const SessionHandle& session, const SenderContext& context, const AttributePath& path);
Bytes buildSetAttribute(const SessionHandle& session, const SenderContext& context, const AttributePath& path,
                        std::span<const std::uint8_t> data);
// Identity object instance 1, Reset with its type byte.
Bytes buildIdentityReset(const SessionHandle& session, const SenderContext& context, std::uint8_t type);

// The Message Router reply carried by a SendRRData reply.
struct RouterReply {
    std::uint8_t service = 0;  // the request's service with the reply bit
    CipStatus status;
    std::vector<std::uint8_t> data;  // what follows the additional status
    bool ok() const { return status.general == 0 && !status.extended; }
};
// Found through the reply's item list (the unconnected data item); nothing
// when the frame is not a SendRRData reply, its items do not fit in it, or its
// Message Router reply is too short for its status or for the additional
// status it announces. Nothing is read past the end of what arrived.
std::optional<RouterReply> parseRouterReply(std::span<const std::uint8_t> frame);

inline std::uint16_t readLe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline void writeLe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace enip
