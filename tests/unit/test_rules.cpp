// Pure rules: capability, parameter record, address checks, formatting, conversion.
#include <gtest/gtest.h>

#include "rules/convert.hpp"
#include "rules/format.hpp"
#include "rules/identity.hpp"
#include "rules/ipconfig.hpp"
#include "rules/parameters.hpp"
#include "support/replies.hpp"

using namespace rules;

namespace {

// Packs four octets with the first in the top byte, so ip(192, 168, 0, 10) is 0xC0A8000A. Each
// octet is cast before its shift because 192 << 24 does not fit a signed int. Nothing is masked
// here, so pass only 0 to 255; a larger octet would spill into the one above it.
std::uint32_t ip(int a, int b, int c, int d) {
    return (static_cast<std::uint32_t>(a) << 24) | (static_cast<std::uint32_t>(b) << 16) |
           (static_cast<std::uint32_t>(c) << 8) | static_cast<std::uint32_t>(d);
}

// ---- capability ----

struct CapabilityCase {
    // The two bytes of the product code, then the revision. The code is low + 256 * high. They are
    // plain ints so that the failure message prints numbers, not characters.
    int low, high, major, minor;
    bool allowed;
};

// The rows sit on both sides of each limit. Code 20 is refused at 1.6 and allowed from 1.7, code
// 19 changes at 1.8 and code 18 at 1.6. A higher major revision does not help every code: 20 is
// allowed at 2.0, but 26 is allowed at 1.1 and refused at 2.0. Revision bytes of 128 and above are
// refused, as 1.128 and 128.0 show, while 1.127 and 127.0 pass.
TEST(Capability, Table) {
    const CapabilityCase cases[] = {
        {20, 0, 1, 6, false}, {20, 0, 1, 7, true},   {20, 0, 2, 0, true},    {20, 0, 1, 127, true},
        {20, 0, 1, 128, false}, {19, 0, 1, 7, false}, {19, 0, 1, 8, true},   {18, 0, 1, 5, false},
        {18, 0, 1, 6, true},  {5, 0, 1, 6, true},     {5, 0, 1, 200, false}, {5, 0, 200, 9, false},
        {5, 0, 127, 0, true}, {5, 0, 128, 0, false},  {26, 0, 2, 0, false},  {26, 0, 1, 1, true},
        {127, 0, 1, 1, true}, {128, 0, 3, 3, false},  {200, 0, 3, 3, false}, {25, 0, 5, 5, false},
        {4, 0, 5, 5, false},  {6, 0, 5, 5, false},    {17, 0, 5, 5, false},  {21, 0, 5, 5, false},
        {20, 1, 2, 0, false},  // product code 276: the high byte is not 0
        {0, 0, 1, 1, false},  {26, 0, 0, 1, false},
    };
    for (const auto& c : cases) {
        // Every value in the table is below 256, so the casts lose nothing.
        EXPECT_EQ(deviceSetupAllowed(static_cast<std::uint8_t>(c.low), static_cast<std::uint8_t>(c.high),
                                     static_cast<std::uint8_t>(c.major), static_cast<std::uint8_t>(c.minor)),
                  c.allowed)
            << "code " << c.low + 256 * c.high << " rev " << c.major << "." << c.minor;
    }
}

// The whole product code counts, not its low byte: 276 is 256 + 20 and would pass for 20 if it
// were cut to eight bits. Code 18 may be set up from revision 1.6 on, and is still not an encoder.
TEST(Capability, OnlyProductCodeTwentyIsAnEncoder) {
    EXPECT_TRUE(isEncoder(20));
    EXPECT_FALSE(isEncoder(276));
    EXPECT_FALSE(isEncoder(18));
}

// Only a layout value of exactly 377 gives the base sizes; 376 and 378, one off on either side,
// already give the larger ones. The larger sizes equal the base times 1.25 with the fraction
// dropped: 718 becomes 897.5 and then 897, 250 becomes 312.5 and then 312. The flag changes the
// height of the main window and leaves its width alone.
TEST(Capability, WindowSizesByLayoutTest) {
    EXPECT_EQ(mainWindowSize(377, true), (Size{718, 678}));
    EXPECT_EQ(mainWindowSize(377, false), (Size{718, 300}));
    EXPECT_EQ(mainWindowSize(471, true), (Size{897, 847}));
    EXPECT_EQ(mainWindowSize(376, false), (Size{897, 375}));
    EXPECT_EQ(scanWindowSize(377), (Size{380, 250}));
    EXPECT_EQ(scanWindowSize(378), (Size{475, 312}));
}

TEST(Identity, ParsesFieldsAndCutsTheNameAtWhatArrived) {
    auto full = testreplies::identityReply(20, 1, 7, "KT40");
    auto id = parseIdentity(full);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->productCode(), 20);
    EXPECT_EQ(revisionText(id->major, id->minor), "1.7");
    EXPECT_EQ(id->name, "KT40");

    auto longName = testreplies::identityReply(20, 1, 7, std::string(60, 'N'));
    EXPECT_EQ(parseIdentity(longName)->name.size(), 37u);  // the reply buffer holds bytes 63..99

    // Cut to 66 bytes, the reply ends at offset 65. The name starts at 63, so three characters are
    // left of it.
    auto cut = testreplies::identityReply(20, 1, 7, "Encoder", 200);
    cut.resize(66);
    EXPECT_EQ(parseIdentity(cut)->name, "Enc");

    // An empty name is still a valid identity. It must stay distinct from the reply below, which
    // is too short to parse and gives no value at all.
    auto empty = testreplies::identityReply(20, 1, 7, "");
    EXPECT_EQ(parseIdentity(empty)->name, "");

    // 62 bytes end at offset 61, ahead of the name and the byte in front of it, so the parse fails
    // as a whole instead of returning the fields that did arrive.
    full.resize(62);
    EXPECT_FALSE(parseIdentity(full));
}

// ---- formatting ----

TEST(Format, Values) {
    // The bytes run lowest first: 0x39, 0x30 is 0x3039, which is 12345. The fourth byte carries
    // the sign, so 0x80 there gives the smallest 32-bit value and 0x7F belongs to the largest.
    const struct {
        std::vector<std::uint8_t> bytes;
        const char* text;
    } cases[] = {{{0x39, 0x30, 0, 0}, "12345"},
                 {{0xFF, 0xFF, 0xFF, 0xFF}, "-1"},
                 {{0, 0, 0, 0x80}, "-2147483648"},
                 {{0xFF, 0xFF, 0xFF, 0x7F}, "2147483647"}};
    for (const auto& c : cases) EXPECT_EQ(valueText(le32(c.bytes)), c.text);
}

// A MAC address needs at least six bytes: a shorter input gives an empty string, and a seventh
// byte is ignored. Hex digits are upper case and padded to two. Revisions are unpadded decimals of
// unsigned bytes, so 200 prints as 200 and not as -56. The serial keeps the order of its bytes.
TEST(Format, MacRevisionSerial) {
    const std::vector<std::uint8_t> mac1 = {0x00, 0x0A, 0x3B, 0x1F, 0x02, 0xC4};
    // The parentheses matter: this is six bytes of 0xFF, while braces would make a vector of the
    // two bytes 6 and 0xFF.
    const std::vector<std::uint8_t> mac2(6, 0xFF);
    const std::vector<std::uint8_t> mac3 = {0, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(macText(mac1), "00:0A:3B:1F:02:C4");
    EXPECT_EQ(macText(mac2), "FF:FF:FF:FF:FF:FF");
    EXPECT_EQ(macText(mac3), "00:01:02:03:04:05");
    EXPECT_EQ(macText(std::vector<std::uint8_t>{1, 2, 3}), "");
    EXPECT_EQ(revisionText(0, 0), "0.0");
    EXPECT_EQ(revisionText(10, 5), "10.5");
    EXPECT_EQ(revisionText(2, 200), "2.200");
    EXPECT_EQ(serialText(std::vector<std::uint8_t>{0x0A, 0x0B, 0x0C, 0x0D}), "0A0B0C0D");
}

// ---- parameter record ----

TEST(Parameters, Encode) {
    // The record holds the direction flag in byte 0, the scale flag in byte 1, the units lowest
    // byte first from byte 2, and the velocity code in bytes 6 and 7. So 1000, which is 0x3E8, is
    // stored as E8 03 00, and 65536 sets only byte 4. Byte 5 stays 0 because units in range fit
    // three bytes. The row with scale set and direction clear tells the two flags apart.
    const struct {
        bool ccw, scale;
        std::int32_t units;
        Velocity v;
        ParameterRecord bytes;
    } cases[] = {
        {true, true, 1000, Velocity::Rpm, {0x01, 0x01, 0xE8, 0x03, 0x00, 0x00, 0x0F, 0x1F}},
        {false, false, 16777215, Velocity::PerSecond, {0, 0, 0xFF, 0xFF, 0xFF, 0, 0x04, 0x1F}},
        {false, false, 0, Velocity::PerMillisecond, {0, 0, 0, 0, 0, 0, 0x05, 0x1F}},
        {false, false, 65536, Velocity::Rpm, {0, 0, 0, 0, 0x01, 0, 0x0F, 0x1F}},
        {false, true, 16, Velocity::PerMinute, {0, 1, 0x10, 0, 0, 0, 0x07, 0x1F}},
    };
    for (const auto& c : cases) EXPECT_EQ(encodeParameters(c.ccw, c.scale, c.units, c.v), c.bytes) << c.units;
}

// Three bytes hold 0..16777215; anything else is refused, never cut down to
// its lowest 24 bits (16777217 would be written as 1, -5 as 16777211).
TEST(Parameters, UnitsPerSpanRange) {
    // The refused rows include values that look harmless once cut to 24 bits: 16777216 and
    // -16777216 would both become 0, and 0x7F000001 would become 1. The check therefore has to see
    // the full signed value, before it is encoded.
    const struct {
        std::int32_t units;
        bool refused;
    } cases[] = {{0, false},         {1, false},         {1000, false},     {16777215, false},
                 {16777216, true},   {16777217, true},   {-1, true},        {-5, true},
                 {-16777216, true},  {INT32_MAX, true},  {INT32_MIN, true}, {0x7F000001, true}};
    // An empty optional means no problem. Turning it into an empty string lets one comparison
    // cover both accepted and refused rows.
    for (const auto& c : cases)
        EXPECT_EQ(unitsPerSpanProblem(c.units).value_or(""), c.refused ? kUnitsPerSpanOutOfRange : "") << c.units;
    // The table compares against the constant itself and would hold for any wording, so the text
    // the user reads is fixed here.
    EXPECT_STREQ(kUnitsPerSpanOutOfRange, "Measuring units per Span must be between 0 and 16777215.");
}

TEST(Parameters, DecodeAcceptance) {
    using B = std::vector<std::uint8_t>;
    // Decoding accepts more than encoding produces. A known low velocity byte is enough by itself:
    // 0x04 with byte 7 at 0 is still PerSecond. An unknown one such as 0x20 is read as Rpm when
    // byte 7 is 0x1F, and refused when both bytes are 0. A flag byte of 2 is refused. Units of 0,
    // 0, 2 are 2 * 65536 = 131072.
    const struct {
        B bytes;
        bool accepted;
        // Units and velocity are compared for accepted records only; in refused rows they are just
        // fillers.
        std::uint32_t units;
        Velocity v;
    } cases[] = {
        {{0, 0, 0, 0, 2, 5, 4, 0x1F}, false, 0, {}},  // byte 4 = 2 with byte 5 not 0
        {{0, 0, 0, 0, 2, 0, 4, 0x1F}, true, 131072, Velocity::PerSecond},
        {{0, 0, 0x10, 0, 0, 0, 0x20, 0x1F}, true, 16, Velocity::Rpm},  // byte 7 is 0x1F
        {{0, 0, 0x10, 0, 0, 0, 0x04, 0x00}, true, 16, Velocity::PerSecond},
        {{0, 0, 0x10, 0, 0, 0, 0x00, 0x00}, false, 0, {}},
        {{2, 0, 0, 0, 0, 0, 0x0F, 0x1F}, false, 0, {}},
        {{0, 2, 0, 0, 0, 0, 0x0F, 0x1F}, false, 0, {}},
        {{1, 1, 0xE8, 0x03, 0, 0, 0x0F, 0x1F}, true, 1000, Velocity::Rpm},
        {{0, 0, 0, 0, 0, 0, 0x07, 0x1F}, true, 0, Velocity::PerMinute},
        {{0, 0, 0, 0, 0, 0, 0x05}, false, 0, {}},  // fewer than eight bytes
    };
    for (const auto& c : cases) {
        auto p = decodeParameters(c.bytes);
        // This ends the test on a mismatch, so a wrongly accepted record is never compared with a
        // refused row's filler values.
        ASSERT_EQ(p.has_value(), c.accepted) << ::testing::PrintToString(c.bytes);
        if (p) {
            EXPECT_EQ(p->unitsPerSpan, c.units);
            EXPECT_EQ(p->velocity, c.v);
        }
    }
    // The table compares only units and velocity, so the two flags are checked here.
    auto ccw = decodeParameters(std::vector<std::uint8_t>{1, 1, 0, 0, 0, 0, 0x0F, 0x1F});
    EXPECT_TRUE(ccw->counterClockwise);
    EXPECT_TRUE(ccw->scale);
}

// ---- conversion ----

TEST(Convert, PlatformIntegerConversion) {
    // Leading blanks are skipped, but a trailing one makes the text invalid. Hex may start with
    // 0x, $ or x and may fill all 32 bits, so $FFFFFFFF is -1, while decimal 2147483648 is one too
    // many. A sign or prefix without digits is no number. 16777216 converts here even though it is
    // out of range as units per span: conversion and range are separate checks.
    const struct {
        const char* text;
        std::optional<std::int32_t> value;
    } cases[] = {{"1000", 1000},      {"  42", 42},          {"-1", -1},         {"+7", 7},
                 {"0x10", 16},        {"$10", 16},           {"x1F", 31},        {"$FFFFFFFF", -1},
                 {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}, {"2147483648", std::nullopt},
                 {"", std::nullopt},  {"abc", std::nullopt}, {"12 ", std::nullopt}, {"0x", std::nullopt},
                 {"-", std::nullopt}, {"1.5", std::nullopt}, {"16777216", 16777216}};
    // The quotes in the failure text make leading and trailing blanks visible.
    for (const auto& c : cases) EXPECT_EQ(strToInt(c.text), c.value) << "'" << c.text << "'";
}

// The stop is added only when the last character sorts after '.' in ASCII. Letters, digits and '/'
// do; a blank, '-' and '.' itself do not, so a text that already ends in a stop does not get a
// second one. Empty text stays empty. Where strToInt returns no value, strToIntOrThrow throws
// ConvertError.
TEST(Convert, MessagesAndFullStop) {
    EXPECT_EQ(notAnIntegerMessage("abc"), "'abc' is not a valid integer value");
    EXPECT_EQ(notAnIntegerMessage(""), "'' is not a valid integer value");
    EXPECT_THROW(strToIntOrThrow(""), ConvertError);
    EXPECT_EQ(withFullStop("'' is not a valid integer value"), "'' is not a valid integer value.");
    EXPECT_EQ(withFullStop("ends in 7"), "ends in 7.");
    EXPECT_EQ(withFullStop("done."), "done.");
    EXPECT_EQ(withFullStop("trailing "), "trailing ");
    EXPECT_EQ(withFullStop("dash-"), "dash-");
    EXPECT_EQ(withFullStop("slash/"), "slash/.");  // '/' comes after '.'
    EXPECT_EQ(withFullStop(""), "");
}

// ---- connect address checks ----

TEST(ConnectAddress, ThreeChecks) {
    const struct {
        // The octets are ints, so 300 or -1 reaches the check unchanged.
        int a, b, c, d;
        bool refused;
    } cases[] = {{224, 0, 0, 1, true},       {239, 1, 2, 3, true},   {224, 0, 0, 0, true},
                 {223, 255, 255, 254, false}, {192, 168, 0, 0, true}, {192, 168, 0, 255, true},
                 {0, 1, 2, 3, true},          {127, 0, 0, 1, true},   {0, 0, 0, 0, true},
                 {192, 168, 0, 50, false},    {10, 0, 0, 1, false},   {255, 255, 255, 255, true},
                 // An octet above 255 is refused, not read as its low 8 bits.
                 {300, 168, 0, 50, true},     {44, 168, 0, 50, false}, {192, 168, 0, 306, true},
                 {192, 168, 256, 50, true},   {192, 424, 0, 50, true}, {383, 0, 0, 1, true},
                 {-1, 168, 0, 50, true}};
    for (const auto& c : cases)
        EXPECT_EQ(connectAddressProblem({c.a, c.b, c.c, c.d}).value_or(""), c.refused ? kIpInvalid : "")
            << c.a << "." << c.b << "." << c.c << "." << c.d;
}

// Whatever octet of the field is out of range, and by however much.
TEST(ConnectAddress, EveryOctetAbove255IsRefused) {
    // 999 is the most that three digits can hold. The address is rebuilt on each pass, so exactly
    // one octet is wrong at a time, and the assertion stops at the first failure instead of
    // reporting up to 2976 of them.
    for (std::size_t at = 0; at < 4; ++at)
        for (int v = 256; v <= 999; ++v) {
            Octets o = {192, 168, 0, 50};
            o[at] = v;
            ASSERT_EQ(connectAddressProblem(o).value_or(""), kIpInvalid) << "octet " << at + 1 << " = " << v;
        }
}

// ---- IP configuration checks ----

struct IpCase {
    const char* name;
    Octets ip, mask, gw;
    // A short tag that expectedMessage turns into the full text; nullptr means the configuration
    // is accepted.
    const char* expected;  // "ip", "mask", "gw" or nullptr
};

// The null test has to come first, because building a std::string from a null pointer is
// undefined. Any tag other than "ip" and "mask" ends up at the gateway message.
std::string expectedMessage(const IpCase& c) {
    if (!c.expected) return "";
    // Wrapped in std::string because == between two char pointers compares addresses, not text.
    if (std::string(c.expected) == "ip") return kIpInvalid;
    if (std::string(c.expected) == "mask") return kMaskInvalid;
    return gatewayMessage(c.gw);  // the gateway as typed
}

TEST(IpConfiguration, NineChecksInOrder) {
    const IpCase cases[] = {
        {"good", {192, 168, 0, 10}, {255, 255, 255, 0}, {192, 168, 0, 1}, nullptr},
        {"gateway zero", {192, 168, 0, 10}, {255, 255, 255, 0}, {0, 0, 0, 0}, "gw"},
        {"multicast address with zero gateway", {230, 1, 1, 1}, {255, 255, 255, 0}, {0, 0, 0, 0}, "gw"},
        {"224.0.0.0 passes the first test", {224, 0, 0, 0}, {255, 255, 255, 0}, {224, 0, 0, 1}, "ip"},
        {"224.0.0.1 fails it", {224, 0, 0, 1}, {255, 255, 255, 0}, {224, 0, 0, 2}, "ip"},
        // Under 128.0.0.0 nothing but the first test speaks to 224.0.0.x.
        {"224.0.0.0 passes every test", {224, 0, 0, 0}, {128, 0, 0, 0}, {224, 0, 0, 1}, nullptr},
        {"224.0.0.1 fails only the first", {224, 0, 0, 1}, {128, 0, 0, 0}, {224, 0, 0, 2}, "ip"},
        // Where two tests hold, the earlier one speaks.
        {"above 224 before a bad mask", {230, 1, 1, 1}, {255, 0, 255, 0}, {230, 1, 1, 2}, "ip"},
        {"bad mask before a zero host part", {192, 0, 5, 0}, {255, 0, 255, 0}, {192, 0, 5, 1}, "mask"},
        {"mask zero", {192, 168, 0, 10}, {0, 0, 0, 0}, {192, 168, 0, 1}, "mask"},
        {"mask with a hole", {192, 168, 0, 10}, {255, 0, 255, 0}, {192, 168, 0, 1}, "mask"},
        {"mask all ones", {192, 168, 0, 10}, {255, 255, 255, 255}, {192, 168, 0, 1}, "ip"},
        {"mask 254", {192, 168, 0, 10}, {255, 255, 255, 254}, {192, 168, 0, 11}, "ip"},
        {"mask 252 is fine", {192, 168, 0, 9}, {255, 255, 255, 252}, {192, 168, 0, 10}, nullptr},
        {"host part zero", {10, 0, 0, 0}, {255, 0, 0, 0}, {10, 0, 0, 1}, "ip"},
        {"host part ones", {10, 255, 255, 255}, {255, 0, 0, 0}, {10, 0, 0, 1}, "ip"},
        {"first octet 127", {127, 0, 0, 5}, {255, 255, 255, 0}, {127, 0, 0, 1}, "ip"},
        {"first octet 0", {0, 1, 2, 3}, {255, 255, 255, 0}, {0, 1, 2, 1}, "ip"},
        {"gateway other subnet", {192, 168, 0, 10}, {255, 255, 255, 0}, {192, 168, 1, 1}, "gw"},
        {"gateway equals address", {192, 168, 0, 10}, {255, 255, 255, 0}, {192, 168, 0, 10}, "gw"},
        {"gateway host zero", {192, 168, 0, 10}, {255, 255, 255, 0}, {192, 168, 0, 0}, "gw"},
        {"gateway host ones", {192, 168, 0, 10}, {255, 255, 255, 0}, {192, 168, 0, 255}, "gw"},
        {"everything zero: the mask speaks first", {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, "mask"},
        // A mask that leaves the first octet partly to the host lets a gateway
        // with first octet 0 or 127 share the address's subnet; only its own
        // test refuses it.
        {"gateway first octet 0", {10, 0, 0, 5}, {128, 0, 0, 0}, {0, 0, 0, 1}, "gw"},
        {"gateway first octet 127", {100, 1, 2, 3}, {192, 0, 0, 0}, {127, 0, 0, 1}, "gw"},
        {"gateway first octet 126 is fine", {100, 1, 2, 3}, {192, 0, 0, 0}, {126, 0, 0, 1}, nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ipConfigurationProblem({c.ip, c.mask, c.gw}).value_or(""), expectedMessage(c)) << c.name;
}

// An octet above 255 is not read as its low 8 bits: each of these went out
// as another, valid-looking configuration.
TEST(IpConfiguration, OctetAbove255DrawsItsFieldsMessage) {
    const IpCase cases[] = {
        {"383 is not 127", {383, 0, 0, 5}, {255, 255, 255, 0}, {383, 0, 0, 1}, "ip"},
        {"256 is not 0", {256, 1, 2, 3}, {255, 255, 255, 0}, {0, 1, 2, 1}, "ip"},
        {"address last octet", {192, 168, 0, 266}, {255, 255, 255, 0}, {192, 168, 0, 1}, "ip"},
        {"gateway 999 is not 231", {192, 168, 0, 10}, {255, 255, 255, 0}, {192, 168, 0, 999}, "gw"},
        {"gateway first octet", {192, 168, 0, 10}, {255, 255, 255, 0}, {448, 168, 0, 1}, "gw"},
        {"mask 511 is not 255", {192, 168, 0, 10}, {511, 255, 255, 0}, {192, 168, 0, 1}, "mask"},
        {"mask last octet", {192, 168, 0, 10}, {255, 255, 255, 256}, {192, 168, 0, 1}, "mask"},
        // Fields in order: address, mask, gateway; before the nine tests.
        {"address before mask", {300, 168, 0, 10}, {511, 255, 255, 0}, {192, 168, 0, 999}, "ip"},
        {"mask before gateway", {192, 168, 0, 10}, {511, 255, 255, 0}, {192, 168, 0, 999}, "mask"},
        {"before the gateway-zero test", {192, 168, 0, 10}, {255, 255, 255, 0}, {0, 0, 0, 256}, "gw"},
        {"before the mask test", {192, 168, 0, 300}, {0, 0, 0, 0}, {192, 168, 0, 1}, "ip"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ipConfigurationProblem({c.ip, c.mask, c.gw}).value_or(""), expectedMessage(c)) << c.name;
    // 31 characters are the 18 of "The Gateway Value " and the 13 of the address, so the octet
    // appears as 999 and not as 231.
    EXPECT_EQ(gatewayMessage({192, 168, 0, 999}).substr(0, 31), "The Gateway Value 192.168.0.999");

    // Any octet of any field, up to what three digits hold.
    const IpFields good{{192, 168, 0, 10}, {255, 255, 255, 0}, {192, 168, 0, 1}};
    // The starting point must be accepted; otherwise the loops below could see a message that has
    // nothing to do with the octet they change.
    ASSERT_FALSE(ipConfigurationProblem(good));
    for (int field = 0; field < 3; ++field)
        for (std::size_t at = 0; at < 4; ++at)
            for (int v : {256, 257, 383, 511, 767, 999, -1}) {
                IpFields f = good;
                // A reference into the fresh copy, so the assignment below changes f itself and
                // leaves good intact for the next pass.
                Octets& o = field == 0 ? f.ip : field == 1 ? f.mask : f.gw;
                o[at] = v;
                // Built after the octet is changed, because the gateway message quotes the gateway
                // with the bad value in it.
                const std::string want = field == 0   ? kIpInvalid
                                         : field == 1 ? kMaskInvalid
                                                      : gatewayMessage(f.gw);
                ASSERT_EQ(ipConfigurationProblem(f).value_or(""), want)
                    << "field " << field << " octet " << at << " = " << v;
            }
}

// The complete wording is fixed here, since the tables build their expected text with
// gatewayMessage itself and would follow any change to it.
TEST(IpConfiguration, GatewayMessageNamesTheOctetsAsTyped) {
    EXPECT_EQ(gatewayMessage({0, 0, 0, 0}),
              "The Gateway Value 0.0.0.0 is invalid. Please enter a valid value and try again. Use the address of "
              "your scanner if your system does not have a defined Default Gateway.");
    EXPECT_EQ(gatewayMessage({192, 168, 999, 1}).substr(0, 31), "The Gateway Value 192.168.999.1");
}

TEST(IpConfiguration, Records) {
    const InterfaceConfiguration ipRec = interfaceConfiguration({192, 168, 0, 10}, {255, 255, 255, 0}, {192, 168, 0, 1});
    const InterfaceConfiguration want = {0x0A, 0x00, 0xA8, 0xC0, 0x00, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0xA8,
                                         0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(ipRec, want);
    EXPECT_EQ(addressValue({192, 168, 0, 10}), ip(192, 168, 0, 10));
    EXPECT_EQ(addressValue({255, 255, 255, 0}), 0xFFFFFF00u);
    InterfaceConfiguration modbus{}, enipRec{};
    // Bytes 4 to 7 are where an IP configuration carries its mask. A protocol switch repeats its
    // marker there and leaves the rest of the record zero.
    for (int i = 4; i < 8; ++i) {
        modbus[static_cast<std::size_t>(i)] = 0xAA;
        enipRec[static_cast<std::size_t>(i)] = 0xBB;
    }
    EXPECT_EQ(protocolSwitchRecord(0xAA), modbus);
    EXPECT_EQ(protocolSwitchRecord(0xBB), enipRec);
    // Every mask that passes the checks keeps its top byte clear of the markers.
    for (unsigned n = 0; n < 32; ++n) {
        // n stays below 32 because shifting a 32-bit value by 32 is undefined.
        const std::uint32_t mask = 0xFFFFFFFFu << n;
        // The top byte is a run of ones followed by zeros, from 0xFF down to 0x80. 0xAA and 0xBB
        // have zeros between ones, so byte 7 of a record can tell a marker from a real mask.
        const std::uint8_t top = static_cast<std::uint8_t>(mask >> 24);
        EXPECT_NE(top, 0xAA);
        EXPECT_NE(top, 0xBB);
    }
}

}  // namespace
