/*
 * Checks the reading and writing of DHCP and BOOTP messages, and the responder that gives one
 * planned address to one planned MAC. wire() lays out raw client requests, decode() turns them
 * into messages, and Responder::request() judges each message and may add a reply. The reply's
 * bytes go through decode() again before they are compared, so the responder's tests lean on the
 * message tests. The addresses, the MACs and the transaction number set in wire() are shared by
 * the tests and show up again in the expected replies.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dhcp/message.hpp"
#include "dhcp/responder.hpp"

namespace {

using dhcp::Bytes;

// The first octet sits in the top byte of an Address, so the most significant byte goes first on
// the wire.
constexpr dhcp::Address kServer = 0xC0A84D01;  // 192.168.77.1
constexpr dhcp::Address kPlanned = 0xC0A84D65;  // 192.168.77.101
constexpr dhcp::Address kGateway = 0xC0A84DFE;  // 192.168.77.254

// A client's request as it goes on the wire: the fixed part, then the
// cookie and `options` (raw bytes, end included) when given.
Bytes wire(std::uint8_t op, std::vector<std::uint8_t> mac, const Bytes& options, std::uint32_t ciaddr = 0,
           std::uint32_t giaddr = 0, std::uint16_t flags = 0) {
    // Fields that are not set below stay zero, among them the seconds, the offered address and the
    // file field.
    Bytes b(dhcp::kFixedSize, 0);
    b[0] = op;
    // Hardware type 1 is Ethernet, and its addresses are 6 bytes long. The responder test changes
    // the type to show that another one is turned away.
    b[1] = 1;
    b[2] = 6;
    b[4] = 0xDE, b[5] = 0xAD, b[6] = 0xBE, b[7] = 0xEF;  // xid
    // Only the high byte of flags is written, which is where the broadcast bit lies: 0x8000 >> 8
    // is 0x80.
    b[10] = static_cast<std::uint8_t>(flags >> 8);
    for (int i = 0; i < 4; ++i) {
        // The shift falls from 24 to 0: for 0xC0A84D02 bytes 12 to 15 become C0, A8, 4D, 02. The
        // relay's address goes to bytes 24 to 27 in the same way.
        b[12 + std::size_t(i)] = static_cast<std::uint8_t>(ciaddr >> (24 - 8 * i));
        b[24 + std::size_t(i)] = static_cast<std::uint8_t>(giaddr >> (24 - 8 * i));
    }
    // Six bytes fill 28 to 33; the rest of the 16-byte hardware address field stays zero.
    std::copy(mac.begin(), mac.end(), b.begin() + 28);
    // With no options the cookie is left out too, which makes the request plain BOOTP.
    if (!options.empty()) {
        for (const std::uint8_t c : dhcp::kMagicCookie) b.push_back(c);
        for (const std::uint8_t o : options) b.push_back(o);
    }
    return b;
}

const std::vector<std::uint8_t> kMac = {0x00, 0x50, 0xC2, 0x12, 0x34, 0x56};
// It shares its first three bytes with kMac, so a match on the maker's prefix alone would fail the
// stranger cases.
const std::vector<std::uint8_t> kStranger = {0x00, 0x50, 0xC2, 0x99, 0x99, 0x99};

dhcp::Responder responder() {
    // The mask and the gateway given here come back as the subnet mask and router options of the
    // replies.
    return dhcp::Responder(kServer, 0xFFFFFF00, {{"00:50:C2:12:34:56", kPlanned, std::nullopt, kGateway}});
}

TEST(DhcpMessage, ReadsTheFixedPartAndOptions) {
    // DISCOVER with vendor class "KT40", a pad, and an option split in two
    // parts (joined), then end; bytes after the end are not options.
    const Bytes b = wire(1, kMac,
                         {53, 1, 1, 0, 60, 2, 'K', 'T', 60, 2, '4', '0', 55, 2, 1, 3, 255, 12, 3, 'x', 'y', 'z'},
                         0xC0A84D02, 0, 0x8000);
    const auto m = dhcp::decode(b);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->op, 1);
    EXPECT_EQ(m->xid, 0xDEADBEEFu);
    EXPECT_EQ(m->flags, dhcp::kBroadcastFlag);
    EXPECT_EQ(m->ciaddr, 0xC0A84D02u);
    EXPECT_EQ(m->mac(), "00:50:C2:12:34:56");
    EXPECT_TRUE(m->cookie);
    EXPECT_EQ(m->type(), dhcp::Type::Discover);
    EXPECT_EQ(m->text(dhcp::option::kVendorClass), "KT40");
    EXPECT_EQ(m->options.count(dhcp::option::kHostName), 0u);
    // Plain BOOTP: no cookie, no options, no type.
    const auto bootp = dhcp::decode(wire(1, kMac, {}));
    ASSERT_TRUE(bootp);
    EXPECT_FALSE(bootp->cookie);
    // Without option 53 there is no type to give, so type() is empty.
    EXPECT_FALSE(bootp->type());
}

TEST(DhcpMessage, RefusesWhatIsNoMessage) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // Option 52 with value 1 says that the file field, bytes 108 to 235, holds options as well.
    Bytes overload = wire(1, kMac, {52, 1, 1, 255});
    // The data would start at 110 and run for 200 bytes, to 309, well past the field's last byte
    // at 235.
    overload[108] = 60, overload[109] = 200;  // runs past the file field
    // A broken message is refused whole, not read up to the fault: the type option before the cut
    // vendor class is sound, and still decode() returns nothing. 235 bytes is one short of the
    // fixed part, and 7 is no overload value, since 1, 2 and 3 are the defined ones.
    const Case cases[] = {
        {"shorter than the fixed part", Bytes(235, 0)},
        {"option length past the end", wire(1, kMac, {53, 1, 1, 60, 9, 'K'})},
        {"option code without its length", wire(1, kMac, {53, 1, 1, 60})},
        {"bad overload value", wire(1, kMac, {52, 1, 7, 255})},
        {"overloaded field running over", overload},
    };
    for (const Case& c : cases) EXPECT_FALSE(dhcp::decode(c.bytes)) << c.what;
}

TEST(DhcpMessage, WritesWhatItReadsBack) {
    dhcp::Message m;
    m.op = dhcp::kBootReply;
    m.xid = 0x01020304;
    m.yiaddr = kPlanned;
    m.chaddr[0] = 0xAA;
    m.setType(dhcp::Type::Offer);
    m.setAddress(dhcp::option::kServerId, kServer);
    // An option's length is one byte, so 300 bytes cannot go out in one piece.
    m.options[dhcp::option::kVendorClass] = Bytes(300, 'v');  // two parts: 255 and 45
    const Bytes b = dhcp::encode(m);
    ASSERT_GE(b.size(), dhcp::kBootpMinimum);
    // The fixed part byte for byte where it matters.
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ((Bytes{b[4], b[5], b[6], b[7]}), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ((Bytes{b[16], b[17], b[18], b[19]}), (Bytes{192, 168, 77, 101}));
    EXPECT_EQ((Bytes{b[236], b[237], b[238], b[239]}), (Bytes{99, 130, 83, 99}));
    // Options in code order: 53, 54, then 60 in two parts.
    EXPECT_EQ((Bytes{b[240], b[241], b[242]}), (Bytes{53, 1, 2}));
    EXPECT_EQ((Bytes{b[243], b[244], b[245], b[246], b[247], b[248]}), (Bytes{54, 4, 192, 168, 77, 1}));
    // Option 54 ends at 248, so the first part has its code and length at 249 and 250 and its data
    // from 251 to 505. The second part follows at 506, its 45 bytes end at 552, and the end mark
    // lands on 553.
    EXPECT_EQ((Bytes{b[249], b[250]}), (Bytes{60, 255}));
    EXPECT_EQ((Bytes{b[506], b[507]}), (Bytes{60, 45}));
    EXPECT_EQ(b[553], 255);
    const auto back = dhcp::decode(b);
    ASSERT_TRUE(back);
    // Equality holds only if decode() joins the two parts into one value of 300 bytes again.
    EXPECT_EQ(back->options, m.options);
    EXPECT_EQ(back->yiaddr, kPlanned);
    // A plain BOOTP reply without options has no cookie, and is 300 bytes.
    dhcp::Message plain;
    plain.op = dhcp::kBootReply;
    const Bytes p = dhcp::encode(plain);
    EXPECT_EQ(p.size(), dhcp::kBootpMinimum);
    // The cookie would start here; a zero shows padding from the fixed part up to the minimum
    // size.
    EXPECT_EQ(p[236], 0);
}

TEST(DhcpResponder, AnswersOnlyThePlannedMac) {
    struct Case {
        const char* what;
        Bytes request;
        dhcp::Result result;
        std::optional<dhcp::Type> replyType;  // nothing: no reply; Ack for bootp: a BOOTREPLY
        // A reply is broadcast when the client has no address yet, and for a Nak even if the
        // request named one. An accepted renewal goes straight to the client's address on port 68,
        // a relayed request to the relay on port 67.
        bool broadcast;
        dhcp::Address to;
        std::uint16_t port;
    };
    using dhcp::Result;
    using dhcp::Type;
    const std::uint8_t p0 = 192, p1 = 168, p2 = 77;
    // A request (type 3) is judged by what it carries: option 54 names the chosen server, option
    // 50 without it is a reboot, and neither means a renewal of ciaddr. Only the planned address,
    // ending in 101, is acknowledged; one ending in 7 gets a Nak.
    const Case cases[] = {
        {"discover", wire(1, kMac, {53, 1, 1, 255}), Result::Offered, Type::Offer, true, 0, 68},
        {"discover from a stranger", wire(1, kStranger, {53, 1, 1, 60, 4, 'K', 'T', '4', '0', 255}),
         Result::NotPlanned, std::nullopt, false, 0, 0},
        {"request selecting us", wire(1, kMac, {53, 1, 3, 54, 4, p0, p1, p2, 1, 50, 4, p0, p1, p2, 101, 255}),
         Result::Acked, Type::Ack, true, 0, 68},
        {"request selecting another server", wire(1, kMac, {53, 1, 3, 54, 4, p0, p1, p2, 2, 50, 4, p0, p1, p2, 200, 255}),
         Result::OtherServer, std::nullopt, false, 0, 0},
        {"request from a stranger", wire(1, kStranger, {53, 1, 3, 50, 4, p0, p1, p2, 101, 255}), Result::NotPlanned,
         std::nullopt, false, 0, 0},
        {"rebooting with an old address", wire(1, kMac, {53, 1, 3, 50, 4, p0, p1, p2, 7, 255}), Result::Refused,
         Type::Nak, true, 0, 68},
        {"renewing its address", wire(1, kMac, {53, 1, 3, 255}, kPlanned), Result::Acked, Type::Ack, false, kPlanned,
         68},
        {"renewing another address", wire(1, kMac, {53, 1, 3, 255}, 0xC0A84D07), Result::Refused, Type::Nak, true, 0,
         68},
        {"through a relay", wire(1, kMac, {53, 1, 1, 255}, 0, 0x0A000001), Result::Offered, Type::Offer, false,
         0x0A000001, 67},
        {"plain bootp", wire(1, kMac, {}), Result::BootReply, std::nullopt, true, 0, 68},
        {"plain bootp from a stranger", wire(1, kStranger, {}), Result::NotPlanned, std::nullopt, false, 0, 0},
        {"decline", wire(1, kMac, {53, 1, 4, 50, 4, p0, p1, p2, 101, 255}), Result::Declined, std::nullopt, false, 0, 0},
        {"release", wire(1, kMac, {53, 1, 7, 255}, kPlanned), Result::Released, std::nullopt, false, 0, 0},
        {"inform", wire(1, kMac, {53, 1, 8, 255}, kPlanned), Result::Ignored, std::nullopt, false, 0, 0},
        {"unknown type", wire(1, kMac, {53, 1, 99, 255}), Result::Ignored, std::nullopt, false, 0, 0},
    };
    // One responder serves the whole table, so an earlier request must not change a later answer.
    const dhcp::Responder r = responder();
    for (const Case& c : cases) {
        const auto m = dhcp::decode(c.request);
        ASSERT_TRUE(m) << c.what;
        const auto out = r.request(*m);
        // Something is reported for every row, even where no reply is sent.
        ASSERT_TRUE(out) << c.what;
        EXPECT_EQ(out->heard.result, c.result) << c.what;
        // The BOOTP row has no reply type although it is answered, so its result has to say that a
        // reply is due.
        const bool bootp = c.result == Result::BootReply;
        EXPECT_EQ(out->reply.has_value(), c.replyType.has_value() || bootp) << c.what;
        if (!out->reply) continue;
        EXPECT_EQ(out->reply->broadcast, c.broadcast) << c.what;
        EXPECT_EQ(out->reply->to, c.to) << c.what;
        EXPECT_EQ(out->reply->port, c.port) << c.what;
        const auto reply = dhcp::decode(out->reply->bytes);
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->op, dhcp::kBootReply);
        EXPECT_EQ(reply->xid, 0xDEADBEEFu);
        EXPECT_EQ(reply->mac(), m->mac());
        EXPECT_EQ(reply->type(), c.replyType) << c.what;
        // A Nak assigns nothing, so its address is zero and the checks of mask, router and lease
        // are skipped.
        if (c.replyType == Type::Nak) {
            EXPECT_EQ(reply->yiaddr, 0u) << c.what;
            continue;
        }
        EXPECT_EQ(reply->yiaddr, kPlanned) << c.what;
        EXPECT_EQ(reply->address(dhcp::option::kSubnetMask), 0xFFFFFF00u) << c.what;
        EXPECT_EQ(reply->address(dhcp::option::kRouter), kGateway) << c.what;
        // Server identifier and lease time belong to DHCP; the BOOTP reply is still checked for
        // mask and router above.
        if (!bootp) {
            EXPECT_EQ(reply->address(dhcp::option::kServerId), kServer) << c.what;
            EXPECT_EQ(reply->number(dhcp::option::kLeaseTime), dhcp::Responder::kInfiniteLease) << c.what;
        }
    }
    // What is no client request is no request at all.
    EXPECT_FALSE(r.request(*dhcp::decode(wire(2, kMac, {53, 1, 2, 255}))));
    Bytes tokenRing = wire(1, kMac, {53, 1, 1, 255});
    // decode() accepts this frame; it is the responder that turns down a hardware type other than
    // Ethernet.
    tokenRing[1] = 6;
    EXPECT_FALSE(r.request(*dhcp::decode(tokenRing)));
}

TEST(DhcpResponder, TellsAnotherServerFromItself) {
    const dhcp::Responder r = responder();
    const auto offer = [](dhcp::Address id) {
        dhcp::Message m;
        m.op = dhcp::kBootReply;
        m.setType(dhcp::Type::Offer);
        // An id of 0 leaves the option out, which tests the fallback to the sender's address.
        if (id) m.setAddress(dhcp::option::kServerId, id);
        return m;
    };
    EXPECT_EQ(r.otherServer(offer(0xC0A84D02), 0xC0A84D02), 0xC0A84D02u);
    EXPECT_EQ(r.otherServer(offer(0), 0xC0A84D03), 0xC0A84D03u);  // no identifier: its sender
    EXPECT_FALSE(r.otherServer(offer(kServer), kServer));          // its own broadcast, heard back
    // A client's Discover is no server's word, whatever address it came from.
    EXPECT_FALSE(r.otherServer(*dhcp::decode(wire(1, kMac, {53, 1, 1, 255})), 0xC0A84D09));
}

}  // namespace
