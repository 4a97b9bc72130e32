// What the commissioning BOOTP/DHCP server answers: only the hardware
// addresses in the plan get one, each its planned address; every request
// is reported, so an operator can add a device that asked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dhcp/message.hpp"

namespace dhcp {

struct Assignment {
    std::string mac;  // "AA:BB:CC:DD:EE:FF"
    Address address = 0;
    std::optional<Address> mask;  // else the server's own
    std::optional<Address> gateway;
};

enum class Result {
    Offered,      // DISCOVER answered with OFFER
    Acked,        // REQUEST answered with ACK
    Refused,      // REQUEST for another address than the plan's: NAK
    BootReply,    // plain BOOTP request answered
    NotPlanned,   // the MAC is not in the plan: no answer
    OtherServer,  // the client took another server's offer: no answer
    Declined,     // the client found its address in use
    Released,
    Ignored,      // INFORM and the like
};
// "offered", "acked", "refused", "bootreply", "not_planned", "other_server",
// "declined", "released", "ignored".
const char* resultWord(Result r);

// Every client request heard.
struct Heard {
    std::string mac;
    std::string vendorClass;  // option 60, 8-bit characters as sent
    std::optional<Type> type;
    Result result = Result::NotPlanned;
    Address address = 0;      // offered, acknowledged or BOOTP-given
    Address otherServer = 0;  // OtherServer: the server the client chose
};

struct Reply {
    Bytes bytes;
    bool broadcast = false;  // to 255.255.255.255, else to `to`
    Address to = 0;
    std::uint16_t port = kClientPort;
};

class Responder {
public:
    // Leases never end: the address is the device's from then on.
    static constexpr std::uint32_t kInfiniteLease = 0xFFFFFFFFu;

    Responder(Address server, Address mask, std::vector<Assignment> plan);

    struct Outcome {
        Heard heard;
        std::optional<Reply> reply;
    };
    // A client's request: what was heard, and the answer if any. Nothing
    // for a message that is no client request over Ethernet.
    std::optional<Outcome> request(const Message& m) const;
    // A server's reply heard on the link from `peer`: the other server's
    // address, unless it is this one's.
    std::optional<Address> otherServer(const Message& m, Address peer) const;

    const Assignment* find(const std::string& mac) const;

private:
    Message answer(const Message& m, Type type, const Assignment* a) const;
    Reply route(const Message& request, Bytes bytes, bool nak) const;

    Address server_;
    Address mask_;
    std::vector<Assignment> plan_;
};

}  // namespace dhcp
