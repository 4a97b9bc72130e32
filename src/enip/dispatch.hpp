// Routing of one received reply to the handler that owns it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "enip/frames.hpp"
#include "enip/status.hpp"

namespace enip {

// Tags of the pending-request record.
constexpr std::int32_t kTagListIdentity = 0x63;
constexpr std::int32_t kTagGet = 0x0A;
constexpr std::int32_t kTagSet = 0x10;
constexpr std::int32_t kTagSave = 0x16;
constexpr std::int32_t kTagReset = 0x05;

struct PendingRequest {
    std::int32_t tag = 0;
    std::int32_t cls = 0;
    std::int32_t instance = 0;
    std::int32_t attribute = 0;
    bool operator==(const PendingRequest&) const = default;
};

// Marker byte values in the outgoing payload (byte 7).
constexpr std::uint8_t kMarkerModbus = 0xAA;
constexpr std::uint8_t kMarkerEtherNetIP = 0xBB;

// One reply as far as it was received, cut to the reply buffer. A field that
// was not received is absent.
class ReplyView {
public:
    explicit ReplyView(std::span<const std::uint8_t> bytes)
        : bytes_(bytes.first(std::min(bytes.size(), kReplyBufferSize))) {}
    std::size_t size() const { return bytes_.size(); }
    bool has(std::size_t offset, std::size_t width = 1) const { return offset + width <= bytes_.size(); }
    std::optional<std::uint8_t> at(std::size_t i) const {
        if (i >= bytes_.size()) return std::nullopt;
        return bytes_[i];
    }
    // Bytes from `offset` to the end of what arrived (empty when none).
    std::span<const std::uint8_t> from(std::size_t offset) const {
        return offset >= bytes_.size() ? std::span<const std::uint8_t>{} : bytes_.subspan(offset);
    }
    std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    std::span<const std::uint8_t> bytes_;
};

enum class Route {
    None,
    RegisterSession,
    Identity,
    Position,
    Velocity,
    MacAddress,
    ParameterRead,
    ParameterSet,
    ProtocolSwitchReply,
    IpConfigurationReply,
    ProtocolSwitchRefused,
    IpConfigurationRefused,
    ParameterSetRefused,
    ParameterSave,
};

const char* routeName(Route r);

// Success of a SendRRData reply: general status 0 and no additional status.
bool replyOk(const ReplyView& reply);
// The Message Router status of a SendRRData reply as far as it arrived.
CipStatus cipStatus(const ReplyView& reply);

// Decides which handler receives `reply`, judged against `pending` and the
// marker byte of the payload that request carried. A reply too short for a
// row matches no row.
Route route(const ReplyView& reply, const PendingRequest& pending, std::uint8_t marker);

}  // namespace enip
