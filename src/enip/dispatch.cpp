/*
 * Sorts one received reply to a Route, judged by the bytes that arrived, the pending request and
 * the marker byte of that request's payload. route() switches on the command byte and passes
 * SendRRData replies to routeSendRRData, which looks at the reply service, then the status, then
 * the pending path or tag. The object is taken from the pending record and not from the reply, so
 * the caller must pass the record that belongs to this reply. No state is kept between calls.
 */
#include "enip/dispatch.hpp"

#include "enip/objects.hpp"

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
    // Reached only by a value outside the enumerators. With no default case, a compiler that warns
    // about unhandled enumerators can report a Route added without a name.
    return "?";
}

bool replyOk(const ReplyView& reply) {
    return reply.has(kOffGeneralStatus, 2) && reply.bytes()[kOffGeneralStatus] == 0 &&
           reply.bytes()[kOffAdditionalSize] == 0;
}

CipStatus cipStatus(const ReplyView& reply) {
    CipStatus s;
    // When the reply ends before this byte, general keeps its default 0, which reads like success;
    // replyOk returns false for such a reply.
    if (auto g = reply.at(kOffGeneralStatus)) s.general = *g;
    const auto size = reply.at(kOffAdditionalSize);
    if (size && *size > 0 && reply.has(kOffReplyData, 2)) s.extended = readLe16(reply.bytes().data() + kOffReplyData);
    return s;
}

namespace {

bool path(const PendingRequest& p, const ObjectPath& o) {
    return p.cls == o.cls && p.instance == o.instance && p.attribute == o.attribute;
}

Route routeSendRRData(const ReplyView& r, const PendingRequest& p, std::uint8_t marker) {
    if (!r.has(kOffGeneralStatus, 2)) return Route::None;
    const std::uint8_t s = r.bytes()[kOffService];
    const bool ok = replyOk(r);
    // Cannot wrap: the check above guarantees 44 bytes. A 47-byte reply leaves 3, too few for a
    // position, and so goes to None.
    const std::size_t data = r.size() - kOffReplyData;

    if (s == (kSvcGetAttributeSingle | kReplyBit)) {
        if (!ok) return Route::None;
        if (path(p, position_sensor::kPosition)) return data >= 4 ? Route::Position : Route::None;
        if (path(p, position_sensor::kVelocity)) return data >= 4 ? Route::Velocity : Route::None;
        if (path(p, ethernet_link::kPhysicalAddress)) return data >= 6 ? Route::MacAddress : Route::None;
        if (path(p, assembly::kParameters)) return data >= 8 ? Route::ParameterRead : Route::None;
        return Route::None;
    }
    if (s == (kSvcSetAttributeSingle | kReplyBit)) {
        if (ok) {
            if (path(p, assembly::kParameters)) return Route::ParameterSet;
            // The protocol switch and a new IP configuration write the same attribute, so only the
            // marker tells their replies apart.
            if (path(p, tcpip_interface::kInterfaceConfiguration)) {
                if (marker == kMarkerModbus || marker == kMarkerEtherNetIP) return Route::ProtocolSwitchReply;
                return Route::IpConfigurationReply;
            }
            return Route::None;
        }
        // Must come before the class-only test below, which would otherwise take a refused switch
        // for a refused IP configuration when the tag is kTagSet.
        if (path(p, tcpip_interface::kInterfaceConfiguration) && (marker == kMarkerModbus || marker == kMarkerEtherNetIP))
            return Route::ProtocolSwitchRefused;
        if (p.tag == kTagSet && p.cls == tcpip_interface::kClass) return Route::IpConfigurationRefused;
        if (p.tag == kTagSet && p.cls == assembly::kClass) return Route::ParameterSetRefused;
        return Route::None;
    }
    if (s == (kSvcSave | kReplyBit)) {
        // The status is not consulted here: a save answered with an error takes this route too.
        if (p.tag == kTagSave && p.cls == position_sensor::kClass) return Route::ParameterSave;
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
