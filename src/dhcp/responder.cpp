#include "dhcp/responder.hpp"

namespace dhcp {

const char* resultWord(Result r) {
    switch (r) {
        case Result::Offered: return "offered";
        case Result::Acked: return "acked";
        case Result::Refused: return "refused";
        case Result::BootReply: return "bootreply";
        case Result::NotPlanned: return "not_planned";
        case Result::OtherServer: return "other_server";
        case Result::Declined: return "declined";
        case Result::Released: return "released";
        case Result::Ignored: return "ignored";
    }
    return "ignored";
}

Responder::Responder(Address server, Address mask, std::vector<Assignment> plan)
    : server_(server), mask_(mask), plan_(std::move(plan)) {}

const Assignment* Responder::find(const std::string& mac) const {
    for (const Assignment& a : plan_)
        if (a.mac == mac) return &a;
    return nullptr;
}

Message Responder::answer(const Message& m, Type type, const Assignment* a) const {
    Message r;
    r.op = kBootReply;
    r.htype = m.htype;
    r.hlen = m.hlen;
    r.xid = m.xid;
    r.flags = m.flags;
    r.giaddr = m.giaddr;
    r.chaddr = m.chaddr;
    r.cookie = true;
    r.setType(type);
    r.setAddress(option::kServerId, server_);
    if (type == Type::Nak) return r;
    if (type == Type::Ack) r.ciaddr = m.ciaddr;
    r.yiaddr = a->address;
    r.siaddr = server_;
    r.setNumber(option::kLeaseTime, kInfiniteLease);
    r.setAddress(option::kSubnetMask, a->mask.value_or(mask_));
    if (a->gateway) r.setAddress(option::kRouter, *a->gateway);
    return r;
}

Reply Responder::route(const Message& request, Bytes bytes, bool nak) const {
    Reply r;
    r.bytes = std::move(bytes);
    if (request.giaddr != 0) {
        // Through the relay agent that passed the request on.
        r.to = request.giaddr;
        r.port = kServerPort;
    } else if (request.ciaddr != 0 && !nak) {
        r.to = request.ciaddr;
    } else {
        // A client without an address: no unicast can reach it before it
        // has one, as the server keeps no neighbour entries of its own.
        r.broadcast = true;
    }
    return r;
}

std::optional<Responder::Outcome> Responder::request(const Message& m) const {
    if (m.op != kBootRequest) return std::nullopt;
    const std::string mac = m.mac();
    if (mac.empty()) return std::nullopt;
    Outcome out;
    out.heard.mac = mac;
    out.heard.vendorClass = m.text(option::kVendorClass);
    out.heard.type = m.type();
    // A DHCP message whose type is missing or unknown is no plain BOOTP one.
    if (m.options.count(option::kMessageType) && !out.heard.type) {
        out.heard.result = Result::Ignored;
        return out;
    }
    const Assignment* a = find(mac);
    if (!a) {
        out.heard.result = Result::NotPlanned;
        return out;
    }
    if (!out.heard.type) {
        // Mask and gateway in the vendor area, with the cookie, also to a
        // client that sent none: the devices need both, and a client that
        // wants none of it reads past them.
        Message r = answer(m, Type::Ack, a);
        r.options.clear();
        r.ciaddr = m.ciaddr;
        r.setAddress(option::kSubnetMask, a->mask.value_or(mask_));
        if (a->gateway) r.setAddress(option::kRouter, *a->gateway);
        out.heard.result = Result::BootReply;
        out.heard.address = a->address;
        out.reply = route(m, encode(r), false);
        return out;
    }
    switch (*out.heard.type) {
        case Type::Discover:
            out.heard.result = Result::Offered;
            out.heard.address = a->address;
            out.reply = route(m, encode(answer(m, Type::Offer, a)), false);
            return out;
        case Type::Request: {
            const auto chosen = m.address(option::kServerId);
            if (chosen && *chosen != server_) {
                out.heard.result = Result::OtherServer;
                out.heard.otherServer = *chosen;
                return out;
            }
            // Selecting or rebooting name the address in option 50;
            // renewing and rebinding clients hold it in ciaddr.
            const auto requested = m.address(option::kRequestedAddress);
            const Address asked = requested ? *requested : m.ciaddr;
            if (asked == a->address) {
                out.heard.result = Result::Acked;
                out.heard.address = a->address;
                out.reply = route(m, encode(answer(m, Type::Ack, a)), false);
            } else {
                out.heard.result = Result::Refused;
                out.heard.address = asked;
                out.reply = route(m, encode(answer(m, Type::Nak, a)), true);
            }
            return out;
        }
        case Type::Decline:
            out.heard.result = Result::Declined;
            out.heard.address = m.address(option::kRequestedAddress).value_or(a->address);
            return out;
        case Type::Release:
            out.heard.result = Result::Released;
            out.heard.address = m.ciaddr;
            return out;
        default:
            out.heard.result = Result::Ignored;
            return out;
    }
}

std::optional<Address> Responder::otherServer(const Message& m, Address peer) const {
    if (m.op != kBootReply) return std::nullopt;
    const Address id = m.address(option::kServerId).value_or(peer);
    if (id == server_ || peer == server_) return std::nullopt;
    return id;
}

}  // namespace dhcp
