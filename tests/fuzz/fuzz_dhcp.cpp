// A datagram arriving at the BOOTP/DHCP server's ports. Whatever it holds,
// nothing past it is read; a message read is written back and read again
// the same; the server answers only its planned MAC, only with its planned
// address, and only to a client request.
#include <algorithm>

#include "check.hpp"
#include "dhcp/message.hpp"
#include "dhcp/responder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto m = dhcp::decode(std::span<const std::uint8_t>(data, size));
    if (!m) return 0;
    FUZZ_CHECK(size >= dhcp::kFixedSize);
    const dhcp::Bytes again = dhcp::encode(*m);
    const auto back = dhcp::decode(again);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(back->options == m->options);
    FUZZ_CHECK(back->xid == m->xid && back->chaddr == m->chaddr && back->ciaddr == m->ciaddr);

    constexpr dhcp::Address server = 0xC0A84D01, planned = 0xC0A84D65;
    const dhcp::Responder r(server, 0xFFFFFF00, {{"00:50:C2:12:34:56", planned, std::nullopt, std::nullopt}});
    const auto out = r.request(*m);
    if (!out) {
        FUZZ_CHECK(m->op != dhcp::kBootRequest || m->mac().empty());
        return 0;
    }
    FUZZ_CHECK(m->op == dhcp::kBootRequest);
    if (!out->reply) return 0;
    FUZZ_CHECK(out->heard.mac == "00:50:C2:12:34:56");
    const auto reply = dhcp::decode(out->reply->bytes);
    FUZZ_CHECK(reply && reply->op == dhcp::kBootReply && reply->xid == m->xid);
    FUZZ_CHECK(reply->yiaddr == planned || (reply->yiaddr == 0 && reply->type() == dhcp::Type::Nak));
    FUZZ_CHECK(out->reply->bytes.size() <= dhcp::kMaxMessage);
    return 0;
}
