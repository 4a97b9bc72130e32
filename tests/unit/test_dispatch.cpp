// Routing of replies, the stream cutter, and the pairing of replies with requests.
#include <gtest/gtest.h>

#include "enip/dispatch.hpp"
#include "enip/objects.hpp"
#include "enip/stream.hpp"
#include "support/replies.hpp"

using namespace enip;
using namespace testreplies;

namespace {

// The three payloads have just the length their rows need: four bytes for position and velocity,
// six for the MAC, eight for the parameters. The short rows further down are one byte below each.
const Bytes k4 = {0x39, 0x30, 0, 0};
const Bytes k6 = {0, 0x0A, 0x3B, 0x1F, 0x02, 0xC4};
const Bytes k8 = {0, 0, 0x10, 0, 0, 0, 0x0F, 0x1F};

struct RouteCase {
    // It also becomes the gtest name of the row, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    Bytes reply;
    PendingRequest pending;
    // Sets of the interface configuration share one path, so the marker tells their replies apart:
    // 0xAA and 0xBB are protocol switches, 0xFF an address change. Rows of other kinds pass 0.
    std::uint8_t marker;
    Route expected;
};

// A pending request remembers the tag and the path, since a reply names its service but not the
// object it was sent to.
PendingRequest record(std::int32_t tag, const ObjectPath& o) { return {tag, o.cls, o.instance, o.attribute}; }
const PendingRequest kPos = record(kTagGet, position_sensor::kPosition);
const PendingRequest kVel = record(kTagGet, position_sensor::kVelocity);
const PendingRequest kMac = record(kTagGet, ethernet_link::kPhysicalAddress);
const PendingRequest kParamGet = record(kTagGet, assembly::kParameters);
const PendingRequest kParamSet = record(kTagSet, assembly::kParameters);
const PendingRequest kIfSet = record(kTagSet, tcpip_interface::kInterfaceConfiguration);
// A save is known by its tag and has instance and attribute 0; a ListIdentity request has no path
// at all.
const PendingRequest kSave{kTagSave, 0x23, 0, 0};
const PendingRequest kIdent{kTagListIdentity, 0, 0, 0};

// gtest finds this by the argument's type and prints the row's name instead of its raw bytes.
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class Routing : public ::testing::TestWithParam<RouteCase> {};

TEST_P(Routing, Row) {
    const auto& c = GetParam();
    // Comparing names makes a failure show two words; the std::string makes it a comparison of
    // text, not of pointers.
    EXPECT_EQ(routeName(route(ReplyView(c.reply), c.pending, c.marker)), std::string(routeName(c.expected)));
}

// A reply's service is the request's with the top bit set: Get 0x0E comes back as 0x8E, Set 0x10
// as 0x90, Save 0x16 as 0x96. The helper's next two arguments are the general status and the
// number of additional status words; either one above zero makes a refusal. Refused Sets have
// routes of their own, a refused Get has none, and a Save is routed the same both ways. A reply
// that fails its row's conditions ends as Route::None.
INSTANTIATE_TEST_SUITE_P(
    Table, Routing,
    ::testing::Values(
        RouteCase{"Row1Position", sendRRDataReply(0x8E, 0, 0, k4), kPos, 0, Route::Position},
        RouteCase{"Row2Velocity", sendRRDataReply(0x8E, 0, 0, k4), kVel, 0, Route::Velocity},
        RouteCase{"Row3Mac", sendRRDataReply(0x8E, 0, 0, k6), kMac, 0, Route::MacAddress},
        RouteCase{"Row4ParamRead", sendRRDataReply(0x8E, 0, 0, k8), kParamGet, 0, Route::ParameterRead},
        // The Get rows look at the path, not the tag.
        RouteCase{"GetRowIgnoresTag", sendRRDataReply(0x8E, 0, 0, k4), {kTagListIdentity, 0x23, 1, 10}, 0,
                  Route::Position},
        RouteCase{"Row5ParamSet", sendRRDataReply(0x90, 0, 0), kParamSet, 0, Route::ParameterSet},
        RouteCase{"Row6SwitchModbus", sendRRDataReply(0x90, 0, 0), kIfSet, 0xAA, Route::ProtocolSwitchReply},
        RouteCase{"Row7SwitchEnip", sendRRDataReply(0x90, 0, 0), kIfSet, 0xBB, Route::ProtocolSwitchReply},
        RouteCase{"Row8IpConfig", sendRRDataReply(0x90, 0, 0), kIfSet, 0xFF, Route::IpConfigurationReply},
        RouteCase{"Row9SwitchModbusRefused", sendRRDataReply(0x90, 0x08, 0), kIfSet, 0xAA,
                  Route::ProtocolSwitchRefused},
        RouteCase{"Row10SwitchEnipRefused", sendRRDataReply(0x90, 0x08, 0), kIfSet, 0xBB,
                  Route::ProtocolSwitchRefused},
        RouteCase{"Row11IpRefused", sendRRDataReply(0x90, 0x09, 0), kIfSet, 0x00, Route::IpConfigurationRefused},
        RouteCase{"Row11AnyInterfaceSet", sendRRDataReply(0x90, 0x09, 0), {kTagSet, 0xF5, 2, 9}, 0xAA,
                  Route::IpConfigurationRefused},
        RouteCase{"Row12ParamSetRefused", sendRRDataReply(0x90, 0x09, 0), kParamSet, 0, Route::ParameterSetRefused},
        RouteCase{"Row13SaveOk", sendRRDataReply(0x96, 0, 0), kSave, 0, Route::ParameterSave},
        RouteCase{"Row14SaveRefused", sendRRDataReply(0x96, 0x08, 0), kSave, 0, Route::ParameterSave},
        // Additional status makes a refusal even with general status 0.
        RouteCase{"AdditionalStatusRefusesGet", sendRRDataReply(0x8E, 0, 1, k4), kPos, 0, Route::None},
        RouteCase{"AdditionalStatusRefusesSet", sendRRDataReply(0x90, 0, 1), kParamSet, 0, Route::ParameterSetRefused},
        RouteCase{"RefusedGetMatchesNoRow", sendRRDataReply(0x8E, 0x14, 0), kMac, 0, Route::None},
        RouteCase{"SetReplyToGetRecordIsIgnored", sendRRDataReply(0x90, 0, 0), kPos, 0, Route::None},
        RouteCase{"UnknownService", sendRRDataReply(0x81, 0, 0), kPos, 0, Route::None},
        RouteCase{"SaveReplyNeedsSaveTag", sendRRDataReply(0x96, 0, 0), kParamSet, 0, Route::None},
        // Too short for the row: no row.
        RouteCase{"ShortPosition", sendRRDataReply(0x8E, 0, 0, {1, 2, 3}), kPos, 0, Route::None},
        RouteCase{"ShortMac", sendRRDataReply(0x8E, 0, 0, {1, 2, 3, 4, 5}), kMac, 0, Route::None},
        RouteCase{"ShortParams", sendRRDataReply(0x8E, 0, 0, {0, 0, 0, 0, 0, 0, 0}), kParamGet, 0, Route::None},
        RouteCase{"EncapsulationErrorOnly", Bytes{0x6F, 0, 0, 0, 1, 2, 3, 4, 0x64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                  0, 0, 0, 0},
                  kPos, 0, Route::None},
        RouteCase{"RegisterSession", registerReply({1, 2, 3, 4}), kPos, 0, Route::RegisterSession},
        RouteCase{"RegisterSessionShort", Bytes{0x65, 0, 4, 0, 1, 2, 3, 4, 0, 0}, kPos, 0, Route::None},
        RouteCase{"IdentityWithTag63", identityReply(20, 1, 7, "KT40"), kIdent, 0, Route::Identity},
        RouteCase{"IdentityAfterMacRead", identityReply(20, 1, 7, "KT40"), kMac, 0, Route::None},
        RouteCase{"IdentityTooShort", Bytes(62, 0x63), kIdent, 0, Route::None},
        // Only byte 0 of the command is compared.
        RouteCase{"CommandHighByteIgnored",
                  [] {
                      // The lambda runs in place because the frame must be changed before it
                      // enters the table. The command 0x006F becomes 0x126F, and the row still
                      // matches as a position.
                      Bytes b = sendRRDataReply(0x8E, 0, 0, k4);
                      b[1] = 0x12;
                      return b;
                  }(),
                  kPos, 0, Route::Position},
        RouteCase{"Empty", Bytes{}, kPos, 0, Route::None}),
    [](const auto& tc) { return tc.param.name; });

// ---- stream cutter ----

TEST(FrameAssembler, TwoFramesInOneRead) {
    Bytes a = sendRRDataReply(0x8E, 0, 0, k4), b = sendRRDataReply(0x90, 0, 0);
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    FrameAssembler asmb;
    std::vector<Bytes> out;
    // Both frames come out of a single feed(), which therefore has to go on cutting until less
    // than one frame is left.
    ASSERT_EQ(asmb.feed(both, out), FrameAssembler::Result::Ok);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], a);
    EXPECT_EQ(out[1], b);
    EXPECT_EQ(asmb.buffered(), 0u);
}

TEST(FrameAssembler, SplitsAnywhere) {
    // One frame over three reads, split inside its header and inside its data,
    // followed by the start of the next frame.
    const Bytes a = identityReply(20, 1, 7, "KT40 Encoder");
    const Bytes b = registerReply({9, 8, 7, 6});
    Bytes stream = a;
    stream.insert(stream.end(), b.begin(), b.end());
    // The first cut moves in steps of three bytes through the whole frame, so it falls inside the
    // header as well as the data.
    for (std::size_t cut1 = 1; cut1 < a.size(); cut1 += 3) {
        // The second cut comes one byte after the first, one byte before the frame's end, or five
        // bytes into the next frame.
        for (std::size_t cut2 : {cut1 + 1, a.size() - 1, a.size() + 5}) {
            // Near the end of the frame the second cut can meet or fall behind the first; the
            // length cut2 - cut1 would then be zero or wrap around, so such pairs are skipped.
            if (cut2 <= cut1 || cut2 >= stream.size()) continue;
            // A new assembler for each pair, so that nothing buffered by one split reaches the
            // next.
            FrameAssembler asmb;
            std::vector<Bytes> out;
            const std::uint8_t* p = stream.data();
            asmb.feed({p, cut1}, out);
            asmb.feed({p + cut1, cut2 - cut1}, out);
            // Up to here the first frame is still incomplete. With the cut at a.size() + 5 it is
            // already out, and five bytes of the second one wait.
            if (cut2 < a.size()) {
                EXPECT_TRUE(out.empty()) << cut1 << "/" << cut2;
            }
            asmb.feed({p + cut2, stream.size() - cut2}, out);
            ASSERT_EQ(out.size(), 2u) << cut1 << "/" << cut2;
            EXPECT_EQ(out[0], a);
            EXPECT_EQ(out[1], b);
        }
    }
}

TEST(FrameAssembler, AbsurdLengthBreaksTheStream) {
    const Bytes ok = sendRRDataReply(0x8E, 0, 0, k4);
    Bytes bad(24, 0);
    bad[0] = 0x6F;
    // The header announces 65535 bytes. Waiting for them would swallow the good frames that
    // follow, so the length is refused as soon as it is read.
    writeLe16(&bad[2], 0xFFFF);
    Bytes stream = ok;
    stream.insert(stream.end(), bad.begin(), bad.end());
    FrameAssembler asmb;
    std::vector<Bytes> out;
    EXPECT_EQ(asmb.feed(stream, out), FrameAssembler::Result::Broken);
    ASSERT_EQ(out.size(), 1u);  // what came before is still handled
    EXPECT_EQ(asmb.buffered(), 0u);
    // Broken lasts: after a bad length the next frame's start is unknown, so even a sound frame is
    // refused until reset() and adds nothing to out.
    EXPECT_EQ(asmb.feed(ok, out), FrameAssembler::Result::Broken);
    asmb.reset();
    EXPECT_EQ(asmb.feed(ok, out), FrameAssembler::Result::Ok);
    EXPECT_EQ(out.size(), 2u);
}

TEST(FrameAssembler, LargestAcceptedLength) {
    // The length field does not count the 24-byte header, so this frame is exactly at the limit,
    // which is still accepted.
    Bytes f(24 + FrameAssembler::kMaxLength, 0);
    f[0] = 0x63;
    writeLe16(&f[2], FrameAssembler::kMaxLength);
    FrameAssembler asmb;
    std::vector<Bytes> out;
    EXPECT_EQ(asmb.feed(f, out), FrameAssembler::Result::Ok);
    EXPECT_EQ(out.size(), 1u);
}

TEST(ReplyView, HoldsAtMostTheReplyBuffer) {
    // More than a view keeps; the rest is cut off. Reading beyond the kept part gives an empty
    // result, from at() and from() alike.
    const Bytes big(300, 1);
    ReplyView v(big);
    EXPECT_EQ(v.size(), kReplyBufferSize);
    EXPECT_FALSE(v.at(100).has_value());
    EXPECT_TRUE(v.from(200).empty());
}

}  // namespace
