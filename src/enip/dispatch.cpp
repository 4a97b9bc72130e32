#include "enip/dispatch.hpp"

namespace enip {

const char* routeName(Route r) {
    switch (r) {
        case Route::None: return "None";
        case Route::RegisterSession: return "RegisterSession";
        case Route::Identity: return "Identity";
        case Route::Position: return "Position";
        case Route::Velocity: return "Velocity";
        case Route::MacAddress: return "MacAddress";
        case Route::ParameterRead: return "ParameterRead";
        case Route::ParameterSet: return "ParameterSet";
        case Route::ProtocolSwitchReply: return "ProtocolSwitchReply";
        case Route::IpConfigurationReply: return "IpConfigurationReply";
        case Route::ProtocolSwitchRefused: return "ProtocolSwitchRefused";
        case Route::IpConfigurationRefused: return "IpConfigurationRefused";
        case Route::ParameterSetRefused: return "ParameterSetRefused";
        case Route::ParameterSave: return "ParameterSave";
    }
    return "?";
}

bool replyOk(const ReplyView& reply) {
    return reply.has(kOffGeneralStatus, 2) && reply.bytes()[kOffGeneralStatus] == 0 &&
           reply.bytes()[kOffAdditionalSize] == 0;
}

namespace {

bool path(const PendingRequest& p, std::int32_t cls, std::int32_t inst, std::int32_t attr) {
    return p.cls == cls && p.instance == inst && p.attribute == attr;
}

Route routeSendRRData(const ReplyView& r, const PendingRequest& p, std::uint8_t marker) {
    if (!r.has(kOffGeneralStatus, 2)) return Route::None;
    const std::uint8_t s = r.bytes()[kOffService];
    const bool ok = replyOk(r);
    const std::size_t data = r.size() - kOffReplyData;

    if (s == (kSvcGetAttributeSingle | kReplyBit)) {
        if (!ok) return Route::None;
        if (path(p, 0x23, 1, 10)) return data >= 4 ? Route::Position : Route::None;
        if (path(p, 0x23, 1, 24)) return data >= 4 ? Route::Velocity : Route::None;
        if (path(p, 0xF6, 1, 3)) return data >= 6 ? Route::MacAddress : Route::None;
        if (path(p, 4, 102, 3)) return data >= 8 ? Route::ParameterRead : Route::None;
        return Route::None;
    }
    if (s == (kSvcSetAttributeSingle | kReplyBit)) {
        if (ok) {
            if (path(p, 4, 102, 3)) return Route::ParameterSet;
            if (path(p, 0xF5, 1, 5)) {
                if (marker == kMarkerModbus || marker == kMarkerEtherNetIP) return Route::ProtocolSwitchReply;
                return Route::IpConfigurationReply;
            }
            return Route::None;
        }
        if (path(p, 0xF5, 1, 5) && (marker == kMarkerModbus || marker == kMarkerEtherNetIP))
            return Route::ProtocolSwitchRefused;
        if (p.tag == kTagSet && p.cls == 0xF5) return Route::IpConfigurationRefused;
        if (p.tag == kTagSet && p.cls == 4) return Route::ParameterSetRefused;
        return Route::None;
    }
    if (s == (kSvcSave | kReplyBit)) {
        if (p.tag == kTagSave && p.cls == 0x23) return Route::ParameterSave;
        return Route::None;
    }
    return Route::None;
}

}  // namespace

Route route(const ReplyView& reply, const PendingRequest& pending, std::uint8_t marker) {
    const auto cmd = reply.at(kOffCommand);
    if (!cmd) return Route::None;
    switch (*cmd) {
        case kCmdRegisterSession:
            return reply.has(kOffStatus, 4) ? Route::RegisterSession : Route::None;
        case kCmdSendRRData:
            return routeSendRRData(reply, pending, marker);
        case kCmdListIdentity:
            if (pending.tag != kTagListIdentity) return Route::None;
            return reply.has(kOffNameLength) ? Route::Identity : Route::None;
        default:
            return Route::None;
    }
}

}  // namespace enip
