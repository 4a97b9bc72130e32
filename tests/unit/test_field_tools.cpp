// Generic attribute access and the Identity Reset: the request bytes, the
// reply decoder, the readers of the attributes `odrim info` shows, the
// operator's words for get/set, and the session pairing these requests on a
// virtual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "enip/frames.hpp"
#include "enip/objects.hpp"
#include "rules/device_info.hpp"
#include "session/session.hpp"
#include "support/replies.hpp"
#include "support/wire.hpp"

using namespace enip;
using namespace testreplies;

namespace {

// These four bytes are expected unchanged at offsets 4 to 7 of a request.
const SessionHandle kHandle{0xDE, 0xAD, 0xBE, 0xEF};

// Copies from the offset to the end; the offset must not lie beyond the frame's size.
Bytes tail(const Bytes& f, std::size_t from) { return Bytes(f.begin() + static_cast<long>(from), f.end()); }

// ---- Requests ----

TEST(GenericFrames, PathSegmentsAreEightBitWhereTheValueFitsAndSixteenBitElse) {
    // Class, instance and attribute choose their width one by one: 0x20, 0x24 and 0x30 are
    // followed by one byte, while 0x21, 0x25 and 0x31 are followed by a pad byte and two bytes,
    // low byte first. Instance 0x1234 becomes 25 00 34 12. The pad keeps the path a whole number
    // of 16-bit words, which is how its length is counted.
    struct Case {
        const char* what;
        AttributePath path;
        // When false the attribute is left out although the path holds one, as a request to the
        // whole instance needs.
        bool withAttribute;
        Bytes want;
    } cases[] = {
        {"all 8-bit", {0xF5, 1, 3}, true, {0x20, 0xF5, 0x24, 0x01, 0x30, 0x03}},
        {"instance 0 (class attributes)", {0x01, 0, 1}, true, {0x20, 0x01, 0x24, 0x00, 0x30, 0x01}},
        {"boundary 255 stays 8-bit", {0xFF, 0xFF, 0xFF}, true, {0x20, 0xFF, 0x24, 0xFF, 0x30, 0xFF}},
        {"16-bit class, padded", {0x0100, 1, 1}, true, {0x21, 0x00, 0x00, 0x01, 0x24, 0x01, 0x30, 0x01}},
        {"16-bit instance and attribute", {0x04, 0x1234, 0x0300}, true,
         {0x20, 0x04, 0x25, 0x00, 0x34, 0x12, 0x31, 0x00, 0x00, 0x03}},
        {"no attribute", {0x01, 1, 9}, false, {0x20, 0x01, 0x24, 0x01}},
    };
    for (const Case& c : cases) EXPECT_EQ(cipPath(c.path, c.withAttribute), c.want) << c.what;
}

TEST(GenericFrames, GetSetAndResetCarryTheirLengthsPathAndData) {
    const SenderContext ctx = senderContext(7);
    // A generic Get of an 8-bit path is the window's Get byte for byte.
    EXPECT_EQ(buildGetAttribute(kHandle, ctx, {0xF6, 1, 3}), buildGetAttributeSingle(kHandle, ctx, 0xF6, 1, 3));

    const Bytes data{0x02, 0x00, 0x00, 0x00};
    const Bytes set = buildSetAttribute(kHandle, ctx, {0x0123, 1, 3}, data);
    // 40 bytes come before the CIP message, then service and path size (2), a 16-bit class with
    // 8-bit instance and attribute (4 + 2 + 2), and the data (4): 54 in all.
    ASSERT_EQ(set.size(), 40u + 2 + 8 + 4);
    // Two lengths depend on the path and data: the outer one leaves out the 24-byte header, 54 -
    // 24 = 30, and the data item counts from offset 40, 54 - 40 = 14.
    EXPECT_EQ(readLe16(&set[kOffLength]), set.size() - 24);
    EXPECT_EQ(readLe16(&set[kOffItem2Length]), set.size() - 40);
    // The second byte is the path size in words, not bytes: the 8 bytes from 0x21 to 0x03 make 4.
    EXPECT_EQ(tail(set, 40), (Bytes{0x10, 0x04, 0x21, 0x00, 0x23, 0x01, 0x24, 0x01, 0x30, 0x03, 2, 0, 0, 0}));
    EXPECT_EQ(Bytes(set.begin() + 4, set.begin() + 8), Bytes(kHandle.begin(), kHandle.end()));
    // The sender context is the 8 bytes from offset 12, and the counter given to senderContext()
    // can be read back from it. The session tests copy these bytes into replies to pair them.
    EXPECT_EQ(contextCounter(std::span(set).subspan(12, 8)), 7u);

    const Bytes reset = buildIdentityReset(kHandle, ctx, identity::kResetFactory);
    EXPECT_EQ(reset.size(), 47u);
    // Reset is service 0x05 on class 1, instance 1, so its path has two words and no attribute;
    // the last byte is the kind of reset.
    EXPECT_EQ(tail(reset, 40), (Bytes{0x05, 0x02, 0x20, 0x01, 0x24, 0x01, 0x01}));

    // Data beyond the room of an unconnected message is cut, never sent.
    const Bytes huge(kMaxRequestData + 10, 0xAB);
    EXPECT_EQ(buildSetAttribute(kHandle, ctx, {1, 1, 1}, huge).size(), 40u + 2 + 6 + kMaxRequestData);
}

// ---- The reply decoder ----

Bytes withAdditional(std::uint8_t service, std::uint8_t general, const Bytes& additional, const Bytes& data) {
    // The additional status goes before the data, and its size is given in 16-bit words, so the
    // caller must pass an even number of bytes.
    Bytes d = additional;
    d.insert(d.end(), data.begin(), data.end());
    return sendRRDataReply(service, general, static_cast<std::uint8_t>(additional.size() / 2), d);
}

TEST(RouterReply, DecodesWhatArrivedAndRefusesWhatDoesNotFit) {
    const Bytes ok = sendRRDataReply(0x8E, 0, 0, {1, 2, 3});
    // The item really holds 7 bytes: four of service and status, then three of data. Announcing 40
    // must not make the decoder read past the frame.
    Bytes lengthPastEnd = ok;  // the item announces more than the frame carries
    writeLe16(&lengthPastEnd[kOffItem2Length], 40);
    // Cut after the general status, so the byte with the additional status size is missing. Both
    // lengths are set to match, 43 - 24 = 19 and 43 - 40 = 3, which leaves the missing byte as the
    // only reason to refuse.
    Bytes shortStatus = sendRRDataReply(0x8E, 0, 0);
    shortStatus.resize(43);
    writeLe16(&shortStatus[kOffLength], 19);
    writeLe16(&shortStatus[kOffItem2Length], 3);
    Bytes encapsulationOnly(24, 0);
    encapsulationOnly[0] = 0x6F;
    // Offset 8 holds the status of the encapsulation header; a device that rejects a request there
    // sends no items after it.
    encapsulationOnly[8] = 0x64;
    Bytes itemsSwapped = ok;  // the data item first, the address item after it
    {
        // The first 32 bytes are kept: the header, then interface handle, timeout and item count.
        // After them comes the data item 0xB2 with its 7 bytes, then the empty address item. The
        // decoder therefore has to look for the item by type and cannot count on offset 40.
        Bytes b(ok.begin(), ok.begin() + 32);
        b.insert(b.end(), {0xB2, 0x00, 0x07, 0x00, 0x8E, 0, 0, 0, 1, 2, 3, 0x00, 0x00, 0x00, 0x00});
        writeLe16(&b[kOffLength], static_cast<std::uint16_t>(b.size() - 24));
        itemsSwapped = b;
    }
    Bytes listIdentity = ok;
    // The rest of this frame is sound, so only the command can be the reason to refuse it.
    listIdentity[0] = 0x63;

    struct Case {
        const char* what;
        Bytes frame;
        // Empty where the frame as a whole is refused. A refusal by the device is a decoded reply
        // with a status, not an empty result. The extended status is the first additional word,
        // low byte first: 34 12 reads as 0x1234. With two words, 1 and 2, the data starts after
        // both.
        std::optional<RouterReply> want;
    } cases[] = {
        {"value", ok, RouterReply{0x8E, {0, std::nullopt}, {1, 2, 3}}},
        {"refusal with extended status",
         withAdditional(0x90, 0x1F, {0x34, 0x12}, {}), RouterReply{0x90, {0x1F, 0x1234}, {}}},
        {"data after two status words", withAdditional(0x8E, 0x00, {1, 0, 2, 0}, {9}),
         RouterReply{0x8E, {0, 0x0001}, {9}}},
        {"items in another order", itemsSwapped, RouterReply{0x8E, {0, std::nullopt}, {1, 2, 3}}},
        {"additional status announced, not sent", sendRRDataReply(0x8E, 0x05, 2, {0x01, 0x00}), std::nullopt},
        {"too short for the status", shortStatus, std::nullopt},
        {"item length past the frame", lengthPastEnd, std::nullopt},
        {"encapsulation error, header only", encapsulationOnly, std::nullopt},
        {"not SendRRData", listIdentity, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = parseRouterReply(c.frame);
        // Stops at a mismatch, since the lines below read both optionals.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
        if (!got) continue;
        EXPECT_EQ(got->service, c.want->service) << c.what;
        EXPECT_EQ(got->status, c.want->status) << c.what;
        EXPECT_EQ(got->data, c.want->data) << c.what;
    }
    EXPECT_FALSE(parseRouterReply(withAdditional(0x90, 0x1F, {0x34, 0x12}, {}))->ok());
}

// ---- What the attributes say ----

TEST(DeviceInfo, ReadersTakeWhatFitsAndNothingFromTooLittle) {
    using rules::Data;
    // A short string has one length byte, here 4; the readString() cases have two, low byte first.
    // A length greater than the bytes present gives no value, not a shortened string.
    const Bytes name{4, 'K', 'T', '4', '0', 0xEE};  // a byte past the string is not read
    EXPECT_EQ(rules::readShortString(name), "KT40");
    EXPECT_EQ(rules::readShortString(Bytes{5, 'K', 'T'}), std::nullopt);
    EXPECT_EQ(rules::readShortString(Bytes{}), std::nullopt);
    EXPECT_EQ(rules::readString(Bytes{3, 0, 'e', 'n', 'c', 0}), "enc");  // pad byte after it
    // A length of zero is a valid empty string, unlike missing bytes, which give no value.
    EXPECT_EQ(rules::readString(Bytes{0, 0}), "");
    EXPECT_EQ(rules::readString(Bytes{9, 0, 'a'}), std::nullopt);
    EXPECT_EQ(rules::readString(Bytes{1}), std::nullopt);
    EXPECT_EQ(rules::readUdint(Bytes{0x78, 0x56, 0x34, 0x12}), 0x12345678u);
    EXPECT_EQ(rules::readUdint(Bytes{1, 2, 3}), std::nullopt);
    EXPECT_EQ(rules::readUint(Bytes{1}), std::nullopt);

    Bytes counters;
    // Twelve counters of four bytes, low byte first, with the values 1 to 12: 48 bytes, so the
    // last one read must be 12.
    for (std::uint8_t i = 1; i <= 12; ++i) counters.insert(counters.end(), {i, 0, 0, 0});
    EXPECT_EQ(rules::readUdints(counters, 12)->back(), 12u);
    EXPECT_EQ(rules::readUdints(Data(counters).first(47), 12), std::nullopt);  // one byte short

    // Addresses arrive low byte first, so 0A 00 A8 C0 is 0xC0A8000A, shown as 192.168.0.10.
    // Address, mask and gateway take the first 12 bytes.
    Bytes ip{0x0A, 0x00, 0xA8, 0xC0, 0x00, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0xA8, 0xC0};
    // Eight zero bytes fill the space between the gateway and the domain name, whose length must
    // start at offset 20.
    ip.resize(20, 0);
    ip.insert(ip.end(), {3, 0, 'l', 'a', 'b', 0});
    const auto c = rules::readInterfaceConfig(ip);
    ASSERT_TRUE(c);
    EXPECT_EQ(rules::dottedAddress(c->ip), "192.168.0.10");
    EXPECT_EQ(rules::dottedAddress(c->mask), "255.255.255.0");
    EXPECT_EQ(rules::dottedAddress(c->gateway), "192.168.0.1");
    EXPECT_EQ(c->domain, "lab");
    // 21 bytes hold half of the domain's length, 24 hold the length 3 but two letters. Either way
    // the whole configuration is refused, although the addresses in it are complete.
    EXPECT_EQ(rules::readInterfaceConfig(Data(ip).first(21)), std::nullopt);
    EXPECT_EQ(rules::readInterfaceConfig(Data(ip).first(24)), std::nullopt);  // domain cut
}

TEST(DeviceInfo, StatusWordControlAndFlagsDecodeByTheirBits) {
    // 0x0F35 by bits: the low digit 5 sets bit 0 (owned) and bit 2 (configured), the next digit is
    // the extended status 3, and F sets the four fault bits 8 to 11.
    const auto s = rules::decodeIdentityStatus(0x0F35);  // owned, configured, nibble 3, every fault
    EXPECT_TRUE(s.owned);
    EXPECT_TRUE(s.configured);
    EXPECT_EQ(s.extended, 3);
    EXPECT_STREQ(rules::extendedStatusText(s.extended), "no I/O connections established");
    EXPECT_TRUE(s.minorRecoverable && s.minorUnrecoverable && s.majorRecoverable && s.majorUnrecoverable);
    const auto none = rules::decodeIdentityStatus(0x0002);  // bit 1 is reserved
    EXPECT_FALSE(none.owned || none.configured || none.minorRecoverable || none.majorUnrecoverable);
    EXPECT_STREQ(rules::extendedStatusText(0x0B), "vendor specific");

    // The method is in the low four bits: 0x12 leaves 2, DHCP, and 0x10 leaves 0, static, so
    // higher bits must not change the text.
    struct Control {
        std::uint32_t value;
        const char* method;
    } controls[] = {{0, "static"}, {1, "BOOTP"}, {2, "DHCP"}, {0x12, "DHCP"}, {3, "reserved"}, {0x10, "static"}};
    for (const Control& c : controls) EXPECT_STREQ(rules::configMethodText(c.value), c.method) << c.value;

    // Bit 0 is the link, bit 1 full duplex, bits 2 to 4 the negotiation, and bit 6 the fault. 0x47
    // is 0100 0111: link, full duplex, negotiation 1, fault. 0x1E has bit 0 clear and bits 1 to 4
    // set: no link, full duplex, negotiation 7.
    struct Flags {
        std::uint32_t value;
        bool link, full;
        std::uint8_t negotiation;
        bool fault;
    } flags[] = {{0x0F, true, true, 3, false}, {0x00, false, false, 0, false}, {0x11, true, false, 4, false},
                 {0x47, true, true, 1, true},  {0x1E, false, true, 7, false}};
    for (const Flags& f : flags) {
        const auto d = rules::decodeInterfaceFlags(f.value);
        EXPECT_EQ(d.linkActive, f.link) << f.value;
        EXPECT_EQ(d.fullDuplex, f.full) << f.value;
        EXPECT_EQ(d.negotiation, f.negotiation) << f.value;
        EXPECT_EQ(d.hardwareFault, f.fault) << f.value;
    }
    // 0x15 sets bits 0, 2 and 4, and the names come in the order of the bits.
    EXPECT_EQ(rules::capabilityNames(0x15),
              (std::vector<std::string>{"BOOTP client", "DHCP client", "configuration settable"}));
}

TEST(DeviceInfo, OperatorNumbersAndHexData) {
    // The whole text must be a number, decimal or with 0x, and the limit itself is allowed: 65535
    // passes, 65536 does not. 99999999999 does not fit 32 bits and must be refused, not wrapped
    // into range.
    struct Number {
        const char* text;
        std::optional<std::uint32_t> want;
    } numbers[] = {{"245", 245},   {"0xF5", 0xF5}, {"0XfF", 0xFF}, {"0", 0},         {"65535", 65535},
                   {"65536", {}},  {"0x10000", {}}, {"0x", {}},    {"", {}},         {"-1", {}},
                   {"12a", {}},    {" 1", {}},      {"0xG1", {}},  {"99999999999", {}}};
    for (const Number& n : numbers) EXPECT_EQ(rules::parseCipNumber(n.text, 0xFFFF), n.want) << n.text;

    // Spaces and colons may stand between bytes but not inside one, so "0 1" is refused where "01
    // 02 ff" passes. Empty text is a valid value of no bytes, different from text that cannot be
    // read.
    struct Hex {
        const char* text;
        std::optional<Bytes> want;
    } hex[] = {{"01 02 ff", Bytes{1, 2, 0xFF}}, {"01:02:FF", Bytes{1, 2, 0xFF}}, {"0102ff", Bytes{1, 2, 0xFF}},
               {"  0a  ", Bytes{0x0A}},         {"", Bytes{}},                  {"1", std::nullopt},
               {"0 1", std::nullopt},           {"zz", std::nullopt},            {"0x01", std::nullopt},
               {"01,02", std::nullopt}};
    for (const Hex& h : hex) EXPECT_EQ(rules::parseHexBytes(h.text), h.want) << h.text;
}

// ---- The session: these requests on a virtual clock ----

struct Rig {
    // The wire must be declared before the session, because members are built in this order and
    // the session is constructed with it.
    Wire wire;
    session::Session s{wire};
    std::int64_t now = 0;
    std::vector<session::Event> events;

    // Answers the last frame sent: with echo its 8 context bytes at offset 12 are copied into the
    // reply. At least one frame must have been sent, and the reply must reach offset 20.
    void reply(Bytes b, bool echo = true) {
        if (echo) std::copy(wire.frames.back().begin() + 12, wire.frames.back().begin() + 20, b.begin() + 12);
        for (auto& e : s.received(b, now)) events.push_back(std::move(e));
    }
    // Moves the clock from deadline to deadline and not in one jump, so each tick sees the time at
    // which it was due. The loop goes on until no deadline is left or the next one lies after the
    // end, so a tick must clear or move the deadline it serves.
    void pass(std::int64_t ms) {
        const std::int64_t until = now + ms;
        while (auto d = s.nextDeadline()) {
            if (*d > until) break;
            // A deadline may already be past when now was moved by hand; the clock must not run
            // backwards.
            now = std::max(now, *d);
            for (auto& e : s.tick(now)) events.push_back(std::move(e));
        }
        now = until;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const auto& e : events) n.push_back(session::eventName(e));
        return n;
    }
};

// Four ways a request can end, each with one event. The malformed reply announces three additional
// status words and carries none; it still settles the request, so no timeout follows. Silence has
// to be reported within the 3000 ms passed after the first 20.
TEST(GenericSession, EachAnswerSettlesItsRequestAndSilenceEndsInTheTimeout) {
    using V = std::vector<std::string>;
    struct Case {
        const char* what;
        Bytes reply;  // empty: never answered
        V want;
    } cases[] = {
        {"value", sendRRDataReply(0x8E, 0, 0, {2, 0, 0, 0}), V{"AttributeRead"}},
        {"refused", sendRRDataReply(0x8E, 0x14, 0), V{"AttributeRefused"}},
        {"malformed", sendRRDataReply(0x8E, 0, 3), V{"ReplyMalformed"}},
        {"unanswered", {}, V{"CommandTimeout"}},
    };
    for (const Case& c : cases) {
        Rig r;
        r.s.readAttribute({0xF5, 1, 3}, r.now);
        // reply() copies from the last frame sent, so there must be one before it is called.
        ASSERT_EQ(r.wire.frames.size(), 1u);
        r.now += 20;
        if (!c.reply.empty()) r.reply(c.reply);
        r.pass(3000);  // a settled request leaves no timeout behind
        EXPECT_EQ(r.names(), c.want) << c.what;
        if (!c.reply.empty()) {
            EXPECT_EQ(r.s.waiting(), 0u) << c.what;
        }
    }
}

TEST(GenericSession, AValueLongerThanTheWindowsReplyBufferArrivesWhole) {
    Rig r;
    // A ReplyView has no byte at index 100, so 120 bytes would not fit one; the generic read has
    // to take its data from the whole frame.
    Bytes name(120, 'a');
    r.s.readAttribute({0xF5, 1, 6}, r.now);
    r.reply(sendRRDataReply(0x8E, 0, 0, name));
    ASSERT_EQ(r.events.size(), 1u);
    const auto* read = std::get_if<session::AttributeRead>(&r.events[0]);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->data, name);
    EXPECT_EQ(read->path, (AttributePath{0xF5, 1, 6}));
}

TEST(GenericSession, RepliesGoToTheirOwnRequestsByContextAndByOrder) {
    // Both ways of pairing: by the context a device echoes, and by the order of sending when the
    // contexts do not match.
    for (const bool echo : {true, false}) {
        Rig r;
        r.s.readAttribute({0x01, 1, 1}, r.now);
        r.s.writeAttribute({0xF5, 1, 3}, Bytes{0, 0, 0, 0}, r.now);
        r.s.resetDevice(identity::kResetRestart, r.now);
        ASSERT_EQ(r.wire.frames.size(), 3u);
        // Takes the context of request i, where Rig::reply() takes that of the last one. Without
        // echo the helper's own context stays in the reply, so only the order can pair it.
        auto answer = [&](std::size_t i, Bytes b) {
            if (echo) std::copy(r.wire.frames[i].begin() + 12, r.wire.frames[i].begin() + 20, b.begin() + 12);
            for (auto& e : r.s.received(b, r.now)) r.events.push_back(std::move(e));
        };
        // With contexts echoed the device may answer in any order; without, in its own.
        if (echo) {
            // The reset, sent last, is answered first; its refusal must reach neither the read nor
            // the write that still wait.
            answer(2, sendRRDataReply(0x85, 0x08, 0));
            answer(0, sendRRDataReply(0x8E, 0, 0, {0x2A, 0}));
            answer(1, sendRRDataReply(0x90, 0, 0));
        } else {
            answer(0, sendRRDataReply(0x8E, 0, 0, {0x2A, 0}));
            answer(1, sendRRDataReply(0x90, 0, 0));
            answer(2, sendRRDataReply(0x85, 0x08, 0));
        }
        std::vector<std::string> want = echo ? std::vector<std::string>{"ResetRefused", "AttributeRead", "AttributeWritten"}
                                             : std::vector<std::string>{"AttributeRead", "AttributeWritten", "ResetRefused"};
        EXPECT_EQ(r.names(), want) << echo;
        // The names show only the kinds of event; here the path and data are checked to belong to
        // the request that asked.
        for (const auto& e : r.events) {
            if (const auto* a = std::get_if<session::AttributeRead>(&e)) {
                EXPECT_EQ(a->path, (AttributePath{0x01, 1, 1}));
                EXPECT_EQ(a->data, (Bytes{0x2A, 0}));
            }
            if (const auto* w = std::get_if<session::AttributeWritten>(&e)) {
                EXPECT_EQ(w->path, (AttributePath{0xF5, 1, 3}));
            }
            if (const auto* f = std::get_if<session::ResetRefused>(&e)) {
                EXPECT_EQ(f->status.general, 0x08);
            }
        }
        // A second copy of an answered reply is nobody's.
        const std::uint64_t strays = r.s.strays();
        // The write is already settled, so this copy is counted as a stray and adds no event.
        answer(1, sendRRDataReply(0x90, 0, 0));
        EXPECT_EQ(r.events.size(), 3u) << echo;
        EXPECT_EQ(r.s.strays(), strays + 1) << echo;
        r.pass(5000);
        EXPECT_EQ(r.names().size(), 3u) << "no timeout after every reply came";
    }
}

TEST(GenericSession, AGenericReadOfTheMacIsNotTheWindowsMacRead) {
    Rig r;
    // The path is that of the MAC read which route() knows as MacAddress, and the reply has the
    // same six bytes. The kind of request must therefore be kept with it, as path and reply alone
    // cannot tell the two apart.
    r.s.readAttribute({ethernet_link::kClass, 1, ethernet_link::kPhysicalAddressAttr}, r.now);
    r.reply(sendRRDataReply(0x8E, 0, 0, {1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(r.names(), std::vector<std::string>{"AttributeRead"});
}

}  // namespace
