// The simulated encoder, checked byte for byte from a loopback client.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <cerrno>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "sim_harness.hpp"

using namespace simtest;

namespace {

// Direction 1, scaling on, 1000 counts per turn (E8 03 00 low byte first) and velocity code
// 0x1F0F. It differs from the initial record in direction, scaling and resolution, so a read shows
// which of the two is in force.
const Bytes kGoodParams = {0x01, 0x01, 0xE8, 0x03, 0x00, 0x00, 0x0F, 0x1F};
// The record of a simulator started without saved state. Its resolution field holds 4096 but
// scaling is off, so the motion test reckons with 8192 counts per turn instead.
const Bytes kInitialParams = {0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x0F, 0x1F};

Bytes ipRecord(const std::string& ip, const std::string& mask, const std::string& gw) {
    Bytes b;
    for (const auto* s : {&ip, &mask, &gw}) {
        unsigned o[4];
        std::sscanf(s->c_str(), "%u.%u.%u.%u", &o[0], &o[1], &o[2], &o[3]);
        for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(o[i]));
    }
    b.resize(22, 0);
    return b;
}

// Puts the pattern where a configuration has its network mask, bytes 4 to 7, and leaves the rest
// zero. The simulator tells a protocol switch from an address change by this shape.
Bytes switchRecord(std::uint8_t pattern) {
    Bytes b(22, 0);
    for (std::size_t i = 4; i < 8; ++i) b[i] = pattern;
    return b;
}

// A connected client with a registered session.
struct Connected {
    explicit Connected(int port) : client(port), session(client.registerSession()) {}
    // A timeout gives an empty frame, from which mrReply also makes an empty result. The
    // comparison in the test then fails with a readable difference instead of reading out of
    // range.
    Bytes ask(const Bytes& request) {
        client.send(request);
        auto f = client.frame();
        return f ? *f : Bytes{};
    }
    Bytes get(unsigned c, unsigned i, unsigned a) { return mrReply(ask(getRequest(session, c, i, a))); }
    Bytes set(unsigned c, unsigned i, unsigned a, const Bytes& d) { return mrReply(ask(setRequest(session, c, i, a, d))); }
    Bytes save() { return mrReply(ask(saveRequest(session, 0x23, 0))); }
    std::int32_t value(unsigned attr) {
        const Bytes r = get(0x23, 1, attr);
        // Four reply header bytes and four data bytes. Any other size, such as a refusal, gives a
        // number that the callers' range and value checks do not accept.
        if (r.size() != 8) return 0x7FFFFFFF;
        // The top byte is shifted as an unsigned number, since shifting it into the sign bit of an
        // int is to be avoided. F8 FF FF FF comes out as -8.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(r[4] | (r[5] << 8) | (r[6] << 16)) |
                                         (static_cast<std::uint32_t>(r[7]) << 24));
    }
    // Must stay declared before session: members are initialised in declaration order, and the
    // session handle is fetched through this client.
    Client client;
    Bytes session;
};

// The expected reply: the service with its top bit set, a zero byte, the status, and zero
// additional status words. A Get, 0x0E, is answered as 0x8E.
Bytes reply(std::uint8_t service, std::uint8_t status, const Bytes& data = {}) {
    Bytes r = {static_cast<std::uint8_t>(service | 0x80), 0, status, 0};
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

}  // namespace

TEST(EncoderSim, ListIdentityOverTcpAndUdpCarriesOneIdentityItem) {
    SimProcess sim({"--serial", "0A0B0C0D", "--name", "KT40", "--vendor", "0x1234", "--product-code", "20",
                    "--revision", "1.7", "--identity-state", "3"});
    // The port stands high byte first inside the identity item's socket address, unlike the
    // little-endian numbers around it.
    const auto p = static_cast<std::uint8_t>(sim.port() >> 8), q = static_cast<std::uint8_t>(sim.port() & 0xFF);
    const Bytes context = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
    // 0x2C is 44: two bytes of item count, four of item type and length, and the 38-byte item.
    // Those 38 grow with the name, here four letters long.
    Bytes expected = {0x63, 0x00, 0x2C, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
    expected.insert(expected.end(), context.begin(), context.end());
    const Bytes rest = {0, 0, 0, 0,                                  // options
                        0x01, 0x00, 0x0C, 0x00, 0x26, 0x00,          // one CIP Identity item, 38 bytes
                        0x01, 0x00,                                  // protocol version
                        0x00, 0x02, p, q, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,
                        0x34, 0x12, 0x22, 0x00, 0x14, 0x00, 0x01, 0x07, 0x00, 0x00,
                        0x0A, 0x0B, 0x0C, 0x0D, 0x04, 'K', 'T', '4', '0', 0x03};
    expected.insert(expected.end(), rest.begin(), rest.end());

    Client tcp(sim.port());
    tcp.send(listIdentity(context));
    EXPECT_EQ(hex(tcp.frame().value_or(Bytes{})), hex(expected));

    // Over UDP the same item, the request's zero context echoed.
    auto udp = udpExchange(sim.port(), listIdentity());
    ASSERT_TRUE(udp) << "no UDP answer from 127.0.0.1:" << sim.port();
    // Only the context differs between the two answers, so the TCP expectation is reused with its
    // eight context bytes cleared.
    for (std::size_t i = 12; i < 20; ++i) expected[i] = 0;
    EXPECT_EQ(hex(*udp), hex(expected));
}

TEST(EncoderSim, DefaultIdentityIsTheEncoder) {
    SimProcess sim({});
    auto udp = udpExchange(sim.port(), listIdentity());
    ASSERT_TRUE(udp);
    // Guards the fixed offsets below up to the name's length byte at 62. The name itself starts at
    // 63.
    ASSERT_GE(udp->size(), 63u);
    const Bytes& r = *udp;
    // The item starts behind 30 bytes of header, count and item head. Protocol version, socket
    // address and vendor fill 30 to 49, then come device type at 50, product code at 52 and
    // revision at 54.
    EXPECT_EQ(r[52] | (r[53] << 8), 20);
    EXPECT_EQ(r[50] | (r[51] << 8), 0x22);
    EXPECT_EQ(r[54], 1);
    EXPECT_EQ(r[55], 7);
    EXPECT_EQ(hex(Bytes(r.begin() + 58, r.begin() + 62)), "12345678");
    const std::string name(r.begin() + 63, r.begin() + 63 + r[62]);
    EXPECT_EQ(name, "KT40 Absolute Rotary Encoder");
    EXPECT_LE(name.size(), 37u);
    // 63 bytes before the name and one state byte after it. With the 28 letters of the default
    // name the frame is 92 bytes long.
    EXPECT_EQ(r.size(), 64u + name.size());
    EXPECT_EQ(sim.address(), "127.0.0.1");
}

TEST(EncoderSim, RegisterSessionGivesFreshHandlesAndUnknownHandlesGetStatus64) {
    SimProcess sim({});
    Client a(sim.port());
    // Sent by hand and not through registerSession, because the whole reply is compared and not
    // just its handle.
    a.send(registerSessionRequest());
    const Bytes r = a.frame().value_or(Bytes{});
    ASSERT_EQ(r.size(), 28u);
    EXPECT_EQ(hex(Bytes(r.begin(), r.begin() + 4)), "65000400");
    // From offset 8 on: status, echoed context, options, then the protocol version 1 and option
    // flags 0 that the request carried.
    EXPECT_EQ(hex(Bytes(r.begin() + 8, r.end())), "00000000" "0000000000000000" "00000000" "01000000");
    const Bytes handle(r.begin() + 4, r.begin() + 8);
    EXPECT_NE(hex(handle), "00000000");

    Client b(sim.port());
    const Bytes other = b.registerSession();
    EXPECT_NE(hex(other), hex(handle));

    // A's handle on B's connection, and a never-issued one: header only, status 0x64.
    for (const Bytes& bad : {handle, Bytes{0, 0, 0, 0}}) {
        // A handle belongs to the connection that registered it, so even the valid one of A counts
        // as unknown on B.
        b.send(getRequest(bad, 0xF6, 1, 3));
        const Bytes f = b.frame().value_or(Bytes{});
        // Length is 0 because nothing follows the header. The handle and the context of the
        // request come back unchanged, which lets the sender match the refusal.
        Bytes want = {0x6F, 0, 0, 0};
        want.insert(want.end(), bad.begin(), bad.end());
        want.insert(want.end(), {0x64, 0, 0, 0, 'M', 'o', 'r', 'v', 'a', 'n', 't', 'a', 0, 0, 0, 0});
        EXPECT_EQ(hex(f), hex(want));
    }
    // The connection stays usable.
    b.send(getRequest(other, 0xF6, 1, 3));
    // Ten bytes are the four-byte reply header and the six bytes of the MAC address.
    EXPECT_EQ(mrReply(b.frame().value_or(Bytes{})).size(), 10u);
}

TEST(EncoderSim, SendRRDataReplyIsWrappedLikeADevice) {
    SimProcess sim({"--mac", "00:0A:3B:1F:02:C4"});
    Connected c(sim.port());
    const Bytes f = c.ask(getRequest(c.session, 0xF6, 1, 3));
    // 0x1A is 26: the 16-byte wrapper and a ten-byte message.
    Bytes want = {0x6F, 0x00, 0x1A, 0x00};
    want.reserve(64);  // GCC 12 otherwise warns (array-bounds) about the insert below, wrongly
    want.insert(want.end(), c.session.begin(), c.session.end());
    const Bytes rest = {0, 0, 0, 0, 'M', 'o', 'r', 'v', 'a', 'n', 't', 'a', 0, 0, 0, 0,
                        0, 0, 0, 0, 0, 0,          // interface handle, timeout
                        2, 0, 0, 0, 0, 0,          // two items: null address
                        0xB2, 0, 10, 0,            // unconnected data, 10 bytes
                        0x8E, 0, 0, 0, 0x00, 0x0A, 0x3B, 0x1F, 0x02, 0xC4};
    want.insert(want.end(), rest.begin(), rest.end());
    EXPECT_EQ(hex(f), hex(want));
}

TEST(EncoderSim, ObjectRequestsGetTheStatusARealDeviceGives) {
    SimProcess sim({});
    Connected c(sim.port());
    struct Case {
        const char* what;
        Bytes request;
        Bytes expected;
    };
    const Bytes& s = c.session;
    // The statuses separate the levels at which a request can fail: 0x05 when class or instance
    // does not exist, 0x14 for a missing attribute, 0x08 for a service not offered, 0x0E for a Set
    // of a read-only attribute. A Set to an attribute that does not exist gets 0x14, so existence
    // is judged before writability.
    const std::vector<Case> cases = {
        {"MAC", getRequest(s, 0xF6, 1, 3), reply(0x0E, 0, {0x02, 0x4B, 0x54, 0x40, 0x00, 0x01})},
        {"parameters", getRequest(s, 4, 102, 3), reply(0x0E, 0, kInitialParams)},
        {"IP configuration", getRequest(s, 0xF5, 1, 5), reply(0x0E, 0, ipRecord("127.0.0.1", "255.255.255.0", "127.0.0.1"))},
        {"unknown class", getRequest(s, 0x99, 1, 1), reply(0x0E, 0x05)},
        {"unknown instance", getRequest(s, 0xF6, 2, 3), reply(0x0E, 0x05)},
        {"unknown assembly", getRequest(s, 4, 100, 3), reply(0x0E, 0x05)},
        {"unknown attribute", getRequest(s, 0xF6, 1, 9), reply(0x0E, 0x14)},
        {"unknown service", serviceRequest(s, 0x4C, 0xF6, 1, 3), reply(0x4C, 0x08)},
        {"set of read-only MAC", setRequest(s, 0xF6, 1, 3, {1, 2, 3, 4, 5, 6}), reply(0x10, 0x0E)},
        {"set of read-only position", setRequest(s, 0x23, 1, 10, {0, 0, 0, 0}), reply(0x10, 0x0E)},
        {"set of unknown attribute", setRequest(s, 4, 102, 9, {0}), reply(0x10, 0x14)},
        {"save to another class", saveRequest(s, 0xF6, 1), reply(0x16, 0x08)},
        {"save", saveRequest(s, 0x23, 0), reply(0x16, 0)},
    };
    for (const auto& k : cases) EXPECT_EQ(hex(mrReply(c.ask(k.request))), hex(k.expected)) << k.what;
}

// Three records are in play: the initial one must survive every refusal, the saved one must come
// back after the restart, and the one written last without a save must be gone.
TEST(EncoderSim, ParameterRecordIsValidatedAndSavedAcrossRestart) {
    const std::string state = tempPath("state");
    {
        SimProcess sim({"--state", state});
        Connected c(sim.port());
        struct Case {
            const char* what;
            Bytes data;
            std::uint8_t status;
        };
        // A wrong value gets 0x09, too few bytes 0x13 and too many 0x15. The velocity code is two
        // bytes, low byte first, so 06 1F is 0x1F06.
        const std::vector<Case> refused = {
            {"direction 2", {2, 0, 0, 0x10, 0, 0, 0x0F, 0x1F}, 0x09},
            {"scaling 2", {0, 2, 0, 0x10, 0, 0, 0x0F, 0x1F}, 0x09},
            {"byte 5 set", {0, 0, 0, 0x10, 0, 1, 0x0F, 0x1F}, 0x09},
            {"velocity 0x1F06", {0, 0, 0, 0x10, 0, 0, 0x06, 0x1F}, 0x09},
            {"velocity 0x0004", {0, 0, 0, 0x10, 0, 0, 0x04, 0x00}, 0x09},
            {"seven bytes", {0, 0, 0, 0x10, 0, 0, 0x0F}, 0x13},
            {"nine bytes", {0, 0, 0, 0x10, 0, 0, 0x0F, 0x1F, 0}, 0x15},
        };
        for (const auto& k : refused) {
            EXPECT_EQ(hex(c.set(4, 102, 3, k.data)), hex(reply(0x10, k.status))) << k.what;
            // Read back after every refusal, so a record that was partly taken over before the
            // check failed would show up here.
            EXPECT_EQ(hex(c.get(4, 102, 3)), hex(reply(0x0E, 0, kInitialParams))) << k.what << " left the record alone";
        }
        // The low bytes of the velocity codes that are accepted; the high byte stays 0x1F from the
        // good record.
        for (std::uint8_t code : std::initializer_list<std::uint8_t>{0x04, 0x05, 0x07, 0x0F}) {
            Bytes d = kGoodParams;
            d[6] = code;
            // Cast to int because a std::uint8_t would be printed as a character.
            EXPECT_EQ(hex(c.set(4, 102, 3, d)), hex(reply(0x10, 0))) << int(code);
        }
        EXPECT_EQ(hex(c.set(4, 102, 3, kGoodParams)), hex(reply(0x10, 0)));
        EXPECT_EQ(hex(c.get(4, 102, 3)), hex(reply(0x0E, 0, kGoodParams)));
        // The save has to come before the next Set. In the other order the unsaved record would be
        // the one found after the restart.
        EXPECT_EQ(hex(c.save()), hex(reply(0x16, 0)));
        // Written after the save but never saved: lost at power-off.
        Bytes unsaved = kGoodParams;
        unsaved[0] = 0;
        EXPECT_EQ(hex(c.set(4, 102, 3, unsaved)), hex(reply(0x10, 0)));
        // Stopping inside the block ends the first process before the second one opens the same
        // state file.
        EXPECT_EQ(sim.stop(), 0);
    }
    SimProcess again({"--state", state});
    Connected c(again.port());
    EXPECT_EQ(hex(c.get(4, 102, 3)), hex(reply(0x0E, 0, kGoodParams)));
}

// The counterpart of the restart test above: the save is still answered with success, but with no
// file given there is nothing for the next process to load.
TEST(EncoderSim, WithoutStateFileARestartForgetsTheSave) {
    {
        SimProcess sim({});
        Connected c(sim.port());
        c.set(4, 102, 3, kGoodParams);
        EXPECT_EQ(hex(c.save()), hex(reply(0x16, 0)));
    }
    SimProcess again({});
    Connected c(again.port());
    EXPECT_EQ(hex(c.get(4, 102, 3)), hex(reply(0x0E, 0, kInitialParams)));
}

// One parameter record with the motion it must produce. A negative step or velocity belongs to
// direction 1.
struct MotionCase {
    const char* name;
    Bytes params;
    std::int32_t step;      // position change per read (250 ms of shaft time)
    std::int32_t velocity;  // reported in the record's velocity unit
};

// GoogleTest finds this by argument lookup. Without it a failing case would be printed as raw
// bytes instead of its name.
void PrintTo(const MotionCase& c, std::ostream* os) { *os << c.name; }

class Motion : public ::testing::TestWithParam<MotionCase> {};

TEST_P(Motion, PositionAndVelocityFollowDirectionAndUnits) {
    const auto& k = GetParam();
    // 60 turns a minute is one a second, so a step of 250 ms moves the shaft a quarter turn per
    // read: 2048 of 8192 counts, or 250 of 1000 with scaling on.
    SimProcess sim({"--rpm", "60", "--time-step", "250"});
    Connected c(sim.port());
    ASSERT_EQ(hex(c.set(4, 102, 3, k.params)), hex(reply(0x10, 0)));
    // Bytes 2 to 4 count only when the scaling byte is set. E8 03 00 gives 1000; otherwise 8192
    // applies, whatever the field says.
    const std::int64_t cpr = k.params[1] ? (k.params[2] | (k.params[3] << 8) | (k.params[4] << 16)) : 8192;
    // Positions run over 4096 turns and then wrap: 8192 counts per turn give the range 0 to
    // 33554431.
    const std::int64_t range = cpr * 4096;
    const std::int32_t p1 = c.value(10);
    const std::int32_t p2 = c.value(10);
    EXPECT_GE(p1, 0);
    EXPECT_LT(p1, range);
    // Both sides are brought into 0 to range - 1, since the position may wrap between the reads
    // and % keeps the sign in C++. Going down 2048 from 100 lands at range - 1948; the difference,
    // range - 2048, equals -2048 brought into the range.
    EXPECT_EQ(((p2 - p1) % range + range) % range, (k.step % range + range) % range);
    EXPECT_EQ(c.value(24), k.velocity);
}

// The velocities are one turn a second in the unit of byte 6. 0x0F gives 60 rpm and 0x04 counts
// per second. 0x05 gives counts per millisecond, where 8.192 is cut to 8. 0x07 gives counts per
// minute, 1000 times 60. The lambda turns the names into test names, so they may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EncoderSim, Motion,
    ::testing::Values(MotionCase{"cw_full_rpm", {0, 0, 0, 0x10, 0, 0, 0x0F, 0x1F}, 2048, 60},
                      MotionCase{"ccw_full_rpm", {1, 0, 0, 0x10, 0, 0, 0x0F, 0x1F}, -2048, -60},
                      MotionCase{"cw_full_per_s", {0, 0, 0, 0x10, 0, 0, 0x04, 0x1F}, 2048, 8192},
                      MotionCase{"ccw_full_per_ms", {1, 0, 0, 0x10, 0, 0, 0x05, 0x1F}, -2048, -8},
                      MotionCase{"cw_scaled_per_min", {0, 1, 0xE8, 0x03, 0, 0, 0x07, 0x1F}, 250, 60000},
                      MotionCase{"ccw_scaled_per_s", {1, 1, 0xE8, 0x03, 0, 0, 0x04, 0x1F}, -250, -1000}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(EncoderSim, IpConfigurationIsCheckedAndTakesEffectAtRestart) {
    const std::string state = tempPath("state");
    // The expected answer for as long as no new configuration has taken effect: a write alone must
    // not change it.
    const Bytes current = ipRecord("127.0.0.1", "255.255.255.0", "127.0.0.1");
    {
        SimProcess sim({"--state", state});
        Connected c(sim.port());
        struct Case {
            const char* what;
            Bytes data;
            std::uint8_t status;
        };
        // A record that is valid except for its length. One byte less and one byte more must
        // therefore be refused for the size, with 0x13 and 0x15, and not for the contents.
        Bytes shortRecord = ipRecord("192.168.0.77", "255.255.255.0", "192.168.0.1");
        shortRecord.pop_back();
        Bytes longRecord = ipRecord("192.168.0.77", "255.255.255.0", "192.168.0.1");
        longRecord.push_back(0);
        // A switch pattern counts only in an otherwise zero record. With one address byte set it
        // is an ordinary configuration with the mask AA AA AA AA, which has holes.
        Bytes patternWithAddress = switchRecord(0xAA);
        patternWithAddress[0] = 1;
        const std::vector<Case> refused = {
            {"mask with a hole", ipRecord("192.168.0.77", "255.0.255.0", "192.168.0.1"), 0x09},
            {"mask zero", ipRecord("192.168.0.77", "0.0.0.0", "0.0.0.0"), 0x09},
            {"loopback address", ipRecord("127.0.0.5", "255.255.255.0", "127.0.0.1"), 0x09},
            {"zero network", ipRecord("0.1.2.3", "255.255.255.0", "0.1.2.1"), 0x09},
            {"multicast", ipRecord("224.0.0.1", "255.255.255.0", "224.0.0.2"), 0x09},
            {"host part zero", ipRecord("10.0.0.0", "255.0.0.0", "10.0.0.1"), 0x09},
            {"host part ones", ipRecord("10.255.255.255", "255.0.0.0", "10.0.0.1"), 0x09},
            {"gateway elsewhere", ipRecord("192.168.0.77", "255.255.255.0", "192.168.1.1"), 0x09},
            {"pattern with an address", patternWithAddress, 0x09},
            {"21 bytes", shortRecord, 0x13},
            {"23 bytes", longRecord, 0x15},
        };
        for (const auto& k : refused) EXPECT_EQ(hex(c.set(0xF5, 1, 5, k.data)), hex(reply(0x10, k.status))) << k.what;
        EXPECT_EQ(hex(c.set(0xF5, 1, 5, ipRecord("10.1.2.3", "255.0.0.0", "0.0.0.0"))), hex(reply(0x10, 0)))
            << "no gateway is a valid configuration";
        // Replaces the configuration accepted just before. The last one written is the one that
        // takes effect after the restart.
        EXPECT_EQ(hex(c.set(0xF5, 1, 5, ipRecord("192.168.0.77", "255.255.255.0", "192.168.0.1"))), hex(reply(0x10, 0)));
        // Pending until the power is cycled.
        EXPECT_EQ(hex(c.get(0xF5, 1, 5)), hex(reply(0x0E, 0, current)));
        // The line is printed by another process, so give it up to 200 ms to arrive in the pipe
        // before searching.
        sim.drainStdout(200);
        EXPECT_NE(std::find(sim.stdoutLines().begin(), sim.stdoutLines().end(), "pending address 192.168.0.77"),
                  sim.stdoutLines().end());
        EXPECT_EQ(sim.stop(), 0);
    }
    // Bound to loopback, the restarted device stays there but reports and uses its new configuration.
    SimProcess again({"--state", state});
    // This is the address the simulator reports, not the one it listens on; the client still
    // connects over loopback.
    EXPECT_EQ(again.address(), "192.168.0.77");
    Connected c(again.port());
    EXPECT_EQ(hex(c.get(0xF5, 1, 5)), hex(reply(0x0E, 0, ipRecord("192.168.0.77", "255.255.255.0", "192.168.0.1"))));
    c.client.send(listIdentity());
    const Bytes id = c.client.frame().value_or(Bytes{});
    ASSERT_GE(id.size(), 40u);
    // The socket address in the identity item begins at 32 with family and port, so its address is
    // at 36. It stands high byte first there: C0 A8 00 4D is 192.168.0.77.
    EXPECT_EQ(hex(Bytes(id.begin() + 36, id.begin() + 40)), "c0a8004d");
}

TEST(EncoderSim, ProtocolSwitchPatternsAreAcceptedAndLogged) {
    const std::string log = tempPath("log.json");
    SimProcess sim({"--log", log});
    Connected c(sim.port());
    EXPECT_EQ(hex(c.set(0xF5, 1, 5, switchRecord(0xAA))), hex(reply(0x10, 0)));
    EXPECT_EQ(hex(c.set(0xF5, 1, 5, switchRecord(0xBB))), hex(reply(0x10, 0)));
    const auto lines = readLines(log);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("\"note\":\"protocol modbus-tcp\""), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("\"note\":\"protocol ethernet-ip\""), std::string::npos) << lines[2];
    EXPECT_NE(lines[1].find("\"op\":\"switch\""), std::string::npos);
}

TEST(EncoderSim, LogHasOneLinePerRequestWithTheValuesSent) {
    const std::string log = tempPath("log.json");
    SimProcess sim({"--log", log, "--silent", "get-velocity"});
    Connected c(sim.port());
    // Kept to compare with the log below, which must show exactly the value this reply carried.
    const std::int32_t position = c.value(10);
    c.client.send(getRequest(c.session, 0x23, 1, 24));
    // No answer can only be shown by waiting. The request is still logged, with a null status.
    EXPECT_FALSE(c.client.frame(300)) << "silent operation answered";
    c.set(4, 102, 3, kGoodParams);
    c.save();
    EXPECT_TRUE(udpExchange(sim.port(), listIdentity()));

    const auto lines = readLines(log);
    // One line each for RegisterSession, position, the unanswered velocity, Set, Save and the UDP
    // ListIdentity, in the order they were sent.
    ASSERT_EQ(lines.size(), 6u);
    const std::regex prefix(R"re(^\{"t":[0-9]+\.[0-9]+,"kind":"([A-Za-z]+)","transport":"(tcp|udp)","peer":"127\.0\.0\.1:[0-9]+")re");
    const char* kinds[] = {"RegisterSession", "Get", "Get", "Set", "Save", "ListIdentity"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(lines[i], m, prefix)) << lines[i];
        EXPECT_EQ(m[1], kinds[i]) << lines[i];
        EXPECT_EQ(m[2], i == 5 ? "udp" : "tcp");
    }
    char pos[64];
    const auto u = static_cast<std::uint32_t>(position);
    // The log shows the reply data as bytes on the wire, low byte first, and the same number in
    // decimal: position 2048 reads 00080000 and 2048.
    std::snprintf(pos, sizeof pos, "\"reply\":\"%02x%02x%02x%02x\",\"value\":%d", u & 255, (u >> 8) & 255,
                  (u >> 16) & 255, u >> 24, position);
    EXPECT_NE(lines[1].find("\"path\":[35,1,10]"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("\"status\":0"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(pos), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("\"path\":[35,1,24]"), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find("\"status\":null"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("\"path\":[4,102,3],\"data\":\"" + hex(kGoodParams) + "\",\"status\":0"), std::string::npos)
        << lines[3];
    // A Save addresses class 0x23, instance 0, without an attribute, so its path has two numbers,
    // not three.
    EXPECT_NE(lines[4].find("\"path\":[35,0],"), std::string::npos) << lines[4];
}

TEST(EncoderSim, FramesAreCutFromTheStreamWhateverTheSegments) {
    SimProcess sim({});
    Connected c(sim.port());
    const Bytes get = getRequest(c.session, 0xF6, 1, 3);
    // Split inside the header, then two requests in one write.
    c.client.send(Bytes(get.begin(), get.begin() + 5));
    // Gives the first five bytes time to arrive alone. Length stands at offsets 2 and 3, but the
    // header is not complete yet and the simulator must wait for the rest.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.client.send(Bytes(get.begin() + 5, get.end()));
    EXPECT_EQ(mrReply(c.client.frame().value_or(Bytes{})).size(), 10u);
    Bytes two = get;
    two.insert(two.end(), get.begin(), get.end());
    // Both requests may arrive in one read, so the simulator has to go on cutting its buffer after
    // the first frame instead of waiting for more data.
    c.client.send(two);
    EXPECT_EQ(mrReply(c.client.frame().value_or(Bytes{})).size(), 10u);
    EXPECT_EQ(mrReply(c.client.frame().value_or(Bytes{})).size(), 10u);
}

TEST(EncoderSim, RefusedOperationsGetTheChosenStatus) {
    // An operation may be followed by a status and an additional status word. Without them the
    // refusal uses 0x08, as the checks for the plain names show.
    SimProcess sim({"--refuse", "get-params,set-params:0x0C,save:0:0x1234,set-ip,switch,get-mac,get-position"});
    Connected c(sim.port());
    EXPECT_EQ(hex(c.get(4, 102, 3)), hex(reply(0x0E, 0x08)));
    EXPECT_EQ(hex(c.set(4, 102, 3, kGoodParams)), hex(reply(0x10, 0x0C)));
    // Status 0 would mean success but for the size byte 01 behind it, which announces one
    // additional word; 0x1234 follows low byte first.
    EXPECT_EQ(hex(c.save()), "96000001" "3412") << "success status with an additional status word";
    EXPECT_EQ(hex(c.set(0xF5, 1, 5, ipRecord("192.168.0.77", "255.255.255.0", "192.168.0.1"))), hex(reply(0x10, 0x08)));
    EXPECT_EQ(hex(c.set(0xF5, 1, 5, switchRecord(0xAA))), hex(reply(0x10, 0x08)));
    EXPECT_EQ(hex(c.get(0xF6, 1, 3)), hex(reply(0x0E, 0x08)));
    EXPECT_EQ(hex(c.get(0x23, 1, 10)), hex(reply(0x0E, 0x08)));
    EXPECT_EQ(c.get(0x23, 1, 24).size(), 8u) << "velocity is not refused";
}

TEST(EncoderSim, RefusedRegisterSessionHasNonZeroStatus) {
    SimProcess sim({"--refuse", "register-session"});
    Client c(sim.port());
    // The raw exchange is used because the reply's status field has to be looked at, and
    // registerSession returns the handle bytes alone.
    c.send(registerSessionRequest());
    const Bytes r = c.frame().value_or(Bytes{});
    ASSERT_EQ(r.size(), 28u);
    EXPECT_NE(hex(Bytes(r.begin() + 8, r.begin() + 12)), "00000000");
    EXPECT_EQ(hex(Bytes(r.begin() + 4, r.begin() + 8)), "00000000");
}

TEST(EncoderSim, SilentAfterAnswersOnlyTheFirstRequests) {
    // RegisterSession counts as a request, which leaves two answered Gets. The UDP request at the
    // end goes unanswered too, so the limit is not confined to the TCP connection.
    SimProcess sim({"--silent-after", "3"});
    Connected c(sim.port());  // request 1
    EXPECT_EQ(c.get(0xF6, 1, 3).size(), 10u);
    EXPECT_EQ(c.get(0xF6, 1, 3).size(), 10u);
    c.client.send(getRequest(c.session, 0xF6, 1, 3));
    EXPECT_FALSE(c.client.frame(300));
    EXPECT_FALSE(udpExchange(sim.port(), listIdentity(), 300));
}

TEST(EncoderSim, SplitRepliesArriveInTwoPiecesCutInsideTheHeader) {
    SimProcess sim({"--split"});
    Client c(sim.port());
    c.send(registerSessionRequest());
    const Bytes first = c.recvSome(3000);
    // recvSome makes a single recv call, so the sizes show the pieces. Ten bytes are fewer than a
    // header, and the other 18 complete the 28-byte reply.
    EXPECT_EQ(first.size(), 10u);
    const Bytes second = c.recvSome(3000);
    EXPECT_EQ(first.size() + second.size(), 28u);
}

TEST(EncoderSim, CoalescedRepliesArriveInOneWrite) {
    SimProcess sim({"--coalesce"});
    Client c(sim.port());
    Bytes two = listIdentity();
    const Bytes reg = registerSessionRequest();
    two.insert(two.end(), reg.begin(), reg.end());
    c.send(two);
    // One recv must bring both replies; frame would hide whether they came together, as it joins
    // separate reads.
    const Bytes both = c.recvSome(3000);
    ASSERT_GE(both.size(), 24u);
    // The first reply's own Length tells where it ends, so the check does not depend on the name
    // in it.
    const auto idLen = static_cast<std::size_t>(24 + (both[2] | (both[3] << 8)));
    EXPECT_EQ(both.size(), idLen + 28) << "ListIdentity and RegisterSession replies in one segment";
    // A lone reply still comes, once the wait for a partner is over.
    c.send(listIdentity());
    EXPECT_TRUE(c.frame(3000));
}

TEST(EncoderSim, CloseAfterEndsTheConnectionAfterTheNthReply) {
    SimProcess sim({"--close-after", "2"});
    Client c(sim.port());
    c.send(listIdentity());
    EXPECT_TRUE(c.frame());
    c.send(registerSessionRequest());
    EXPECT_TRUE(c.frame());
    // The first two calls of frame have taken both replies, so what is left on the connection is
    // its end.
    EXPECT_TRUE(c.closedWithin(3000));
    Client d(sim.port());  // the next connection is served again
    EXPECT_EQ(d.registerSession().size(), 4u);
}

TEST(EncoderSim, ResetAfterAnswersTheNthRequestThenResets) {
    // An orderly close reads as end of stream, a reset as ECONNRESET.
    struct Case {
        const char* option;
        int recvError;
    };
    // Runs both options through the same steps, so the one difference left is how the connection
    // ends.
    for (const Case& k : {Case{"--close-after", 0}, Case{"--reset-after", ECONNRESET}}) {
        SCOPED_TRACE(k.option);
        SimProcess sim({k.option, "2"});
        Client c(sim.port());
        c.send(listIdentity());
        EXPECT_TRUE(c.frame());
        c.send(registerSessionRequest());
        ASSERT_TRUE(c.frame()) << "the Nth request is still answered";
        // Uses poll and recv directly because closedWithin treats an orderly close and a reset
        // alike, and this test has to tell them apart.
        pollfd p{c.fd(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 3000), 1);
        std::uint8_t byte;
        const ssize_t n = recv(c.fd(), &byte, 1, 0);
        EXPECT_EQ(n, k.recvError ? -1 : 0);
        if (k.recvError) {
            EXPECT_EQ(errno, k.recvError);
        }
    }
}

TEST(EncoderSim, LatencyHoldsEveryReplyAndKeepsTheOrder) {
    SimProcess sim({"--latency", "300"});
    Client c(sim.port());
    const auto start = std::chrono::steady_clock::now();
    Bytes two = listIdentity();
    const Bytes reg = registerSessionRequest();
    two.insert(two.end(), reg.begin(), reg.end());
    // Sent in one write, so both requests arrive almost together and their delays run side by
    // side. Only the lower bound is checked, since a busy machine may add to it.
    c.send(two);
    const auto a = c.frame();
    const auto b = c.frame();
    ASSERT_TRUE(a && b);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ((*a)[0], 0x63);
    EXPECT_EQ((*b)[0], 0x65);
}

TEST(EncoderSim, LatencyCountsFromEachRequestsArrival) {
    // The late-reply tests rely on this: a request that arrives while an
    // earlier one is delayed is answered its latency after its own arrival,
    // not after the earlier reply.
    SimProcess sim({"--latency", "600"});
    Client c(sim.port());
    const Bytes session = c.registerSession();
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    c.send(getRequest(session, 0x23, 1, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Taken before the send, so the time measured can only be longer than the simulator's own
    // delay and the lower bound below holds.
    const auto second = clock::now();
    c.send(getRequest(session, 0x23, 1, 24));
    ASSERT_TRUE(c.frame(3000));
    const auto first = clock::now();
    ASSERT_TRUE(c.frame(3000));
    const auto last = clock::now();
    EXPECT_GE(first - start, std::chrono::milliseconds(600));
    // With the second request sent about 300 ms after the first, its answer is due near 900 ms.
    EXPECT_GE(last - second, std::chrono::milliseconds(600));
    // 900 ms after the start, not 1200: well short of the earlier reply plus 600.
    EXPECT_LT(last - start, std::chrono::milliseconds(1150));
}

// The reply faults. Each request carries its number on the connection as its
// sender context (a counter, as the client sends it), so the contexts of the
// frames that come back show which replies came, in what order, how often.
namespace {

// The number low byte first, as contextOf reads it back: 99 becomes 63 followed by seven zero
// bytes.
Bytes counter(int n) {
    Bytes b(8, 0);
    for (std::size_t i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(n) >> (8 * i));
    return b;
}

// Overwrites the fixed context that the frame builder put in at offsets 12 to 19. The request is
// taken by value, so the caller's copy stays as it was.
Bytes numbered(Bytes request, int n) {
    const Bytes ctx = counter(n);
    std::copy(ctx.begin(), ctx.end(), request.begin() + 12);
    return request;
}

// -1: no number any request carried.
int contextOf(const Bytes& frame) {
    std::uint64_t n = 0;
    for (std::size_t i = 8; i-- > 0;) n = (n << 8) | frame.at(12 + i);
    // The numbers sent stay below 1000. A changed context would almost surely read as a huge
    // number, and it gives -1 instead of being cut down to an int that might look valid.
    return n < 1000 ? static_cast<int>(n) : -1;
}

// p: position, v: velocity, m: MAC.
Bytes request(const Bytes& session, char what) {
    switch (what) {
        case 'p': return getRequest(session, 0x23, 1, 10);
        case 'v': return getRequest(session, 0x23, 1, 24);
        default: return getRequest(session, 0xF6, 1, 3);
    }
}

// One write and the replies it must bring. Request numbers run on over the exchanges of a case, so
// a second exchange after three requests starts at 4.
struct Exchange {
    std::string requests;     // sent in one write
    std::vector<int> frames;  // contexts of the frames that come back, in wire order
    int atLeastMs = 0;        // the last of them comes no sooner after the write
};

// A simulator run with its options, the traffic, and what the log must say about it. A request
// missing from faults must have no fault in its log line.
struct FaultCase {
    const char* what;
    std::vector<std::string> args;
    std::vector<Exchange> exchanges;
    std::map<int, std::string> faults;  // the log's "fault" by request number; none for the others
};

// Runs the exchanges on one connection and then the same on a second one: the
// Nth request is counted per connection, so both see the same bytes.
void runFaultCase(const FaultCase& k) {
    SCOPED_TRACE(k.what);
    const std::string log = tempPath("log.json");
    std::vector<std::string> args = k.args;
    args.insert(args.end(), {"--log", log});
    SimProcess sim(args);
    int requests = 0;
    for (int connection = 1; connection <= 2; ++connection) {
        SCOPED_TRACE("connection " + std::to_string(connection));
        Connected c(sim.port());
        // The first frame seen for each context. A second one with the same number must match it
        // byte for byte, which tells a true duplicate from a reply built anew.
        std::map<int, Bytes> seen;
        int n = 0;
        for (const auto& x : k.exchanges) {
            Bytes batch;
            for (char r : x.requests) {
                // Numbering starts at 1 on each connection, and the RegisterSession sent by
                // Connected is left out of it.
                const Bytes one = numbered(request(c.session, r), ++n);
                batch.insert(batch.end(), one.begin(), one.end());
            }
            const auto start = std::chrono::steady_clock::now();
            c.client.send(batch);
            std::vector<int> got;
            // Reads just as many frames as are expected, so the normal case does not wait for a
            // timeout. A missing reply ends the loop early and the comparison shows what came.
            while (got.size() < x.frames.size()) {
                const auto f = c.client.frame(3000);
                if (!f) break;
                const int ctx = contextOf(*f);
                if (seen.count(ctx)) {
                    EXPECT_EQ(hex(*f), hex(seen[ctx])) << "a copy is the same frame";
                }
                seen[ctx] = *f;
                got.push_back(ctx);
            }
            EXPECT_EQ(got, x.frames) << x.requests;
            // The clock was started before the write, so the bound covers the delay in full. It is
            // a lower bound; lateness is not judged.
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(x.atLeastMs)) << x.requests;
        }
        // Nothing more was on its way: the reply to one more request is the next frame.
        c.client.send(numbered(request(c.session, 'm'), 99));
        const auto last = c.client.frame(3000);
        ASSERT_TRUE(last);
        EXPECT_EQ(contextOf(*last), 99);
        requests = n;
    }
    const auto lines = readLines(log);
    // RegisterSession comes before the numbered requests and number 99 after them, hence the two
    // extra lines.
    const std::size_t perConnection = static_cast<std::size_t>(requests) + 2;
    ASSERT_EQ(lines.size(), 2 * perConnection);
    const std::regex fault(R"re(,"fault":"([a-z,]+)")re");
    for (std::size_t block = 0; block < 2; ++block)
        for (int i = 1; i <= requests; ++i) {
            const std::string& line = lines[block * perConnection + static_cast<std::size_t>(i)];
            EXPECT_NE(line.find("\"context\":\"" + hex(counter(i)) + "\""), std::string::npos) << line;
            std::smatch m;
            // No fault entry in the line gives an empty string, to match a request that is not in
            // the table.
            const std::string logged = std::regex_search(line, m, fault) ? m[1].str() : "";
            const auto want = k.faults.find(i);
            EXPECT_EQ(logged, want == k.faults.end() ? "" : want->second) << line;
        }
}

}  // namespace

TEST(EncoderSim, DuplicateSendsTheSameReplyTwice) {
    // The number behind an operation counts that operation's own requests: in pvpvp,
    // get-position:3 is request 5 and get-velocity:1 is request 2. With coalescing, replies 1 and
    // 2 share a write and the copy of 1 comes behind it, giving 1, 2, 1.
    const std::vector<FaultCase> cases = {
        {"every reply to the operation", {"--duplicate", "get-position"}, {{"pvp", {1, 1, 2, 3, 3}}},
         {{1, "duplicate"}, {3, "duplicate"}}},
        {"only the Nth", {"--duplicate", "get-position:2"}, {{"ppp", {1, 2, 2, 3}}}, {{2, "duplicate"}}},
        {"several operations", {"--duplicate", "get-velocity:1,get-position:3"}, {{"pvpvp", {1, 2, 2, 3, 4, 5, 5}}},
         {{2, "duplicate"}, {5, "duplicate"}}},
        {"a refusal behind --latency", {"--refuse", "get-position", "--latency", "100", "--duplicate", "get-position"},
         {{"pv", {1, 1, 2}, 100}}, {{1, "duplicate"}}},
        {"with --split", {"--split", "--duplicate", "get-position"}, {{"pv", {1, 1, 2}}}, {{1, "duplicate"}}},
        {"with --coalesce the copy follows the write carrying the original", {"--coalesce", "--coalesce-wait", "50", "--duplicate", "get-position"},
         {{"pv", {1, 2, 1}}}, {{1, "duplicate"}}},
        {"nothing to double for a silent operation", {"--silent", "get-position", "--duplicate", "get-position"},
         {{"pv", {2}}}, {}},
    };
    for (const auto& k : cases) runFaultCase(k);
}

TEST(EncoderSim, DelayReplyLetsLaterRepliesOvertake) {
    // An option names the operation, the milliseconds and which of its requests to delay, the
    // first if nothing is said. In pvp with 200 ms, request 1 is held while 2 and 3 are answered,
    // so the order is 2, 3, 1; request 4 is a position Get as well but is not delayed. Added to a
    // latency of 100 the bound becomes 300 ms.
    const std::vector<FaultCase> cases = {
        {"the first by default", {"--delay-reply", "get-position:200"}, {{"pvp", {2, 3, 1}, 200}, {"p", {4}}},
         {{1, "delayed"}}},
        {"the Nth", {"--delay-reply", "get-position:200:2"}, {{"ppp", {1, 3, 2}, 200}}, {{2, "delayed"}}},
        {"all, in their order", {"--delay-reply", "get-position:200:all"}, {{"pvp", {2, 1, 3}, 200}},
         {{1, "delayed"}, {3, "delayed"}}},
        {"on top of --latency", {"--latency", "100", "--delay-reply", "get-position:200"}, {{"pv", {2, 1}, 300}},
         {{1, "delayed"}}},
        {"with --split the second is due inside the first: waits for its end",
         {"--split", "--delay-reply", "get-position:200:all"}, {{"ppv", {3, 1, 2}, 200}}, {{1, "delayed"}, {2, "delayed"}}},
        {"never coalesced, the others pair", {"--coalesce", "--coalesce-wait", "50", "--delay-reply", "get-position:200"},
         {{"pvv", {2, 3, 1}, 200}}, {{1, "delayed"}}},
        {"duplicated too", {"--delay-reply", "get-position:200", "--duplicate", "get-position:1"},
         {{"pv", {2, 1, 1}, 200}}, {{1, "duplicate,delayed"}}},
    };
    for (const auto& k : cases) runFaultCase(k);
}

TEST(EncoderSim, SwapSendsAReplyBehindTheNextOne) {
    // A held reply goes out right behind the next one, and that next one is not held itself: in
    // pvpp, 1 waits for 2 and 3 for 4, giving 2, 1, 4, 3. If no reply follows, it goes alone after
    // 500 ms. When the next reply is delayed the held one waits with it, so pvm ends as 3, 2, 1.
    const std::vector<FaultCase> cases = {
        {"pairs, whatever the next operation; alone after 500 ms", {"--swap", "get-position"},
         {{"pvpp", {2, 1, 4, 3}}, {"p", {5}, 500}}, {{1, "swapped"}, {3, "swapped"}, {5, "swapped"}}},
        {"behind the next reply's --latency", {"--latency", "100", "--swap", "get-position"}, {{"pv", {2, 1}, 100}},
         {{1, "swapped"}}},
        {"a silent next request releases nothing", {"--silent", "get-velocity", "--swap", "get-position"},
         {{"pv", {1}, 500}}, {{1, "swapped"}}},
        {"behind a delayed next reply", {"--swap", "get-position", "--delay-reply", "get-velocity:200"},
         {{"pvm", {3, 2, 1}, 200}}, {{1, "swapped"}, {2, "delayed"}}},
        {"with --coalesce the pair is one write", {"--coalesce", "--coalesce-wait", "50", "--swap", "get-position"}, {{"pvv", {2, 1, 3}}},
         {{1, "swapped"}}},
    };
    for (const auto& k : cases) runFaultCase(k);
}

TEST(EncoderSim, ContextModeSetsTheSenderContextOfTcpReplies) {
    // Eight bytes with no symmetry, including FF and 00, so a context that is reversed, shifted or
    // cut short cannot pass for an echo.
    const Bytes sent = {0x01, 0x02, 0x03, 0x04, 0xA5, 0x5A, 0xFF, 0x00};
    struct Case {
        const char* mode;
        Bytes tcp;
    };
    // Garbling combines each byte with 0x5A by exclusive or: 01 becomes 5B, A5 becomes FF and 5A
    // becomes 00.
    for (const Case& k : {Case{"echo", sent}, Case{"zero", Bytes(8, 0)},
                          Case{"garble", {0x5B, 0x58, 0x59, 0x5E, 0xFF, 0x00, 0xA5, 0x5A}}}) {
        SCOPED_TRACE(k.mode);
        const std::string log = tempPath("log.json");
        SimProcess sim({"--context", k.mode, "--log", log});
        Client c(sim.port());
        Bytes reg = registerSessionRequest();
        std::copy(sent.begin(), sent.end(), reg.begin() + 12);
        c.send(reg);
        // If no reply came, 28 zero bytes keep the handle's slice in range; the context check
        // below then reports the failure for the echo and garble modes.
        const Bytes r = c.frame().value_or(Bytes(28, 0));
        const Bytes session(r.begin() + 4, r.begin() + 8);
        std::vector<Bytes> frames = {r};
        // A reply with data, the header alone for an unknown session, a ListIdentity.
        for (Bytes q : {getRequest(session, 0xF6, 1, 3), getRequest({9, 9, 9, 9}, 0xF6, 1, 3), listIdentity(sent)}) {
            // The Get builder puts in a fixed context, so it has to be replaced for the expected
            // bytes to apply to all three requests.
            std::copy(sent.begin(), sent.end(), q.begin() + 12);
            c.send(q);
            frames.push_back(c.frame().value_or(Bytes{}));
        }
        for (const auto& f : frames) {
            ASSERT_GE(f.size(), 24u);
            EXPECT_EQ(hex(Bytes(f.begin() + 12, f.begin() + 20)), hex(k.tcp)) << hex(f);
        }
        const auto udp = udpExchange(sim.port(), listIdentity(sent));
        ASSERT_TRUE(udp);
        EXPECT_EQ(hex(Bytes(udp->begin() + 12, udp->begin() + 20)), hex(sent)) << "UDP answers echo";
        // The log has the context as it came, whatever was sent back.
        const auto lines = readLines(log);
        // RegisterSession, the three requests of the loop and the UDP ListIdentity.
        ASSERT_EQ(lines.size(), 5u);
        for (const auto& l : lines) EXPECT_NE(l.find("\"context\":\"" + hex(sent) + "\""), std::string::npos) << l;
    }
}

TEST(EncoderSim, FaultOptionsRejectBadValues) {
    for (const char* bad : {"--duplicate get-position:0", "--duplicate get-place", "--duplicate get-position:1:2",
                            "--delay-reply get-position", "--delay-reply get-position:-5",
                            "--delay-reply get-position:100:first", "--swap all", "--context random"}) {
        // The timeout matters if an option is wrongly accepted: the simulator would then run on,
        // and timeout would end it with a status other than 2.
        const std::string cmd = std::string("timeout 5 ") + ENCODER_SIM_PATH + " --bind 127.0.0.1 --port 0 " + bad +
                                " >/dev/null 2>&1";
        // system returns a wait status, not the exit code, so it has to be taken apart before it
        // is compared with 2.
        const int status = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << bad;
    }
}

TEST(EncoderSim, HostileModesBreakTheRepliesAsAsked) {
    {
        SimProcess sim({"--hostile", "bad-name-length"});
        auto r = udpExchange(sim.port(), listIdentity());
        ASSERT_TRUE(r);
        // Offset 62 is the name's length byte. It promises 255 letters while the frame's own
        // Length still matches the bytes sent, so the lie is inside the item only.
        EXPECT_EQ((*r)[62], 0xFF);
        EXPECT_EQ(r->size(), 24u + static_cast<unsigned>((*r)[2] | ((*r)[3] << 8))) << "frame itself stays well formed";
    }
    {
        SimProcess sim({"--hostile", "absurd-length"});
        Client c(sim.port());
        c.send(registerSessionRequest());
        // recvSome is needed here: with Length FFFF, frame would wait for 24 + 65535 = 65559 bytes
        // and time out.
        const Bytes r = c.recvSome(3000);
        ASSERT_EQ(r.size(), 28u);
        EXPECT_EQ(hex(Bytes(r.begin(), r.begin() + 4)), "6500ffff");
    }
    {
        SimProcess sim({"--hostile", "drip"});
        Client c(sim.port());
        c.send(registerSessionRequest());
        // A single recv brings one byte, so the reply is sent in the smallest pieces possible.
        EXPECT_EQ(c.recvSome(3000).size(), 1u);
    }
    {
        SimProcess sim({"--hostile", "reset-mid-frame"});
        Client c(sim.port());
        c.send(registerSessionRequest());
        // frame returns nothing for a timeout as well as for a broken connection, so the next line
        // checks that the connection has ended.
        EXPECT_FALSE(c.frame(3000)) << "only part of the reply comes before the reset";
        EXPECT_TRUE(c.closedWithin(1000));
    }
    {
        SimProcess sim({"--hostile", "flood"});
        Client c(sim.port());
        c.send(listIdentity());
        int frames = 0;
        while (frames < 50 && c.frame(3000)) ++frames;
        // Fifty is just a count that a single ListIdentity could not explain; the loop stops there
        // because the stream need not end.
        EXPECT_EQ(frames, 50) << "unsolicited frames keep coming after one request";
    }
    {
        SimProcess sim({"--hostile", "random-bytes", "--seed", "7"});
        Client c(sim.port());
        c.send(registerSessionRequest());
        const Bytes r = c.recvSome(3000);
        EXPECT_EQ(r.size(), 28u);
        // The reply keeps its size but not its contents: 65 00 04 00 would be the start of a
        // proper one. The seed fixes the bytes, so the result does not change from run to run.
        EXPECT_NE(hex(Bytes(r.begin(), r.begin() + 4)), "65000400");
    }
}

TEST(EncoderSim, UnregisterSessionClosesAndSignalsEndCleanly) {
    SimProcess sim({});
    Client c(sim.port());
    const Bytes h = c.registerSession();
    // UnregisterSession is a bare header with Length 0 and the handle at offset 4. The simulator's
    // answer to it is the close itself, so no frame is read.
    Bytes unreg = {0x66, 0, 0, 0};
    unreg.insert(unreg.end(), h.begin(), h.end());
    unreg.resize(24, 0);
    c.send(unreg);
    EXPECT_TRUE(c.closedWithin(3000));
    EXPECT_EQ(sim.stop(), 0);
}

// tshark, an independent decoder, reads a capture of a whole conversation.
TEST(EncoderSim, TsharkDecodesTheConversationWithoutComplaint) {
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark not installed";
    if (geteuid() != 0) GTEST_SKIP() << "capturing on lo needs root";
    SimProcess sim({"--mac", "00:0A:3B:1F:02:C4"});
    // An empty name leaves the directory with its closing slash, ready for file names to be added.
    const std::string dir = tempPath("");
    const std::string pcap = dir + "cap.pcapng", err = dir + "tshark.err", decoded = dir + "decoded.txt";
    const std::string port = std::to_string(sim.port());
    // tshark runs in the background and its process number goes to a file, since the shell that
    // started it ends as soon as system returns.
    const std::string capture = "tshark -i lo -f 'tcp port " + port + " or udp port " + port + "' -w " + pcap +
                                " 2>" + err + " & echo $! > " + dir + "pid";
    ASSERT_EQ(std::system(capture.c_str()), 0);
    // Wait until the capture runs.
    for (int i = 0; i < 100; ++i) {
        std::ifstream in(err);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Until tshark reports this on its error output, packets could pass uncaptured. The loop
        // gives it about five seconds, 100 rounds of 50 ms.
        if (text.find("Capturing on") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        // ListIdentity needs no session, so it is sent from a client that never registers one.
        Client raw(sim.port());
        raw.send(listIdentity());
        ASSERT_TRUE(raw.frame());
        Connected c(sim.port());
        c.get(0xF6, 1, 3);
        c.get(4, 102, 3);
        c.set(4, 102, 3, kGoodParams);
        c.save();
        c.get(0x23, 1, 10);
        c.get(0x23, 1, 24);
        c.set(0xF5, 1, 5, ipRecord("192.168.0.77", "255.255.255.0", "192.168.0.1"));
        c.set(0xF5, 1, 5, switchRecord(0xAA));
        c.get(0x99, 1, 1);
        // A handle that was not issued, to bring the header-only refusal into the capture; the
        // decoder shows it as Invalid Session Handle.
        c.client.send(getRequest({9, 9, 9, 9}, 0xF6, 1, 3));
        c.client.frame();
        ASSERT_TRUE(udpExchange(sim.port(), listIdentity()));
    }
    // Captured packets reach tshark with some delay. Stopping it at once could leave the last
    // replies out of the file.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // SIGINT lets tshark finish its file. The loop polls with kill -0 because tshark is not a
    // child of this shell, which therefore cannot wait for it.
    ASSERT_EQ(std::system(("kill -INT $(cat " + dir + "pid); while kill -0 $(cat " + dir + "pid) 2>/dev/null; do sleep 0.1; done").c_str()), 0);
    // The simulator's port was chosen by the system, so the decoder has to be told to read it as
    // EtherNet/IP.
    const std::string decode = "tshark -r " + pcap + " -d tcp.port==" + port + ",enip -d udp.port==" + port +
                               ",enip -V > " + decoded + " 2>/dev/null";
    ASSERT_EQ(std::system(decode.c_str()), 0);
    std::ifstream in(decoded);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("Malformed"), std::string::npos);
    EXPECT_EQ(text.find("Expert Info (Warning"), std::string::npos);
    EXPECT_EQ(text.find("Expert Info (Error"), std::string::npos);
    // Names that the decoder derives from the bytes itself, so the frames are checked against a
    // second reading of the protocol. Instance 0x66 is the assembly 102.
    for (const char* want : {"Command: List Identity (0x0063)", "Command: Register Session (0x0065)",
                             "Command: Send RR Data (0x006f)", "Service: Get Attribute Single (Response)",
                             "Service: Set Attribute Single (Response)", "Service: Save (Response)",
                             "Class: Ethernet Link (0xf6)", "Class: Assembly (0x04)", "Class: Position Sensor (0x23)",
                             "Class: TCP/IP Interface (0xf5)", "Instance: 0x66", "Attribute: 3 (Physical Address)",
                             "Attribute: 5 (Interface Configuration)", "Attribute: 10", "Attribute: 24",
                             "Product Name: KT40 Absolute Rotary Encoder", "Invalid Session Handle"})
        EXPECT_NE(text.find(want), std::string::npos) << want;
}

// ---- Configuration Control, the Identity Reset, objects a device lacks ----

namespace {
// Low byte first, with each cast dropping the higher bits: 0x21 becomes 21 00 00 00.
Bytes le32Bytes(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}
// The Identity object's Reset with its type byte (none: the default type).
Bytes resetRequest(const Bytes& session, std::optional<std::uint8_t> type) {
    Bytes f = setRequest(session, 0x01, 1, 0, type ? Bytes{*type} : Bytes{});
    // Offset 40 is the service code, behind the 24-byte header and the 16-byte wrapper. Replacing
    // the Set's 0x10 turns the frame into a Reset with the same path and lengths.
    f[40] = 0x05;
    return f;
}
// The simulator has printed `line` `times` times within waitMs.
bool printed(SimProcess& sim, const std::string& line, int waitMs, long times = 1) {
    // A waitMs of 0 still makes one round of up to 50 ms. Lines are counted since the process
    // started, so times has to include the earlier occurrences.
    for (int waited = 0; waited <= waitMs; waited += 50) {
        sim.drainStdout(50);
        const auto& l = sim.stdoutLines();
        if (std::count(l.begin(), l.end(), line) >= times) return true;
    }
    return false;
}
}  // namespace

TEST(EncoderSim, ADhcpDeviceRefusesANewConfigurationUntilItsControlIsStatic) {
    const std::string state = tempPath("control.state");
    const Bytes config = ipRecord("192.168.0.77", "255.255.255.0", "192.168.0.1");
    {
        SimProcess sim({"--config-control", "dhcp", "--state", state});
        Connected c(sim.port());
        // The value 2 is DHCP. While it stands, both a configuration and a switch pattern get
        // 0x0C, the status for an object in the wrong state.
        EXPECT_EQ(hex(c.get(0xF5, 1, 3)), hex(reply(0x0E, 0, le32Bytes(2))));
        EXPECT_EQ(hex(c.set(0xF5, 1, 5, config)), hex(reply(0x10, 0x0C)));
        EXPECT_EQ(hex(c.set(0xF5, 1, 5, switchRecord(0xAA))), hex(reply(0x10, 0x0C)));
        // Method 3 is refused for its value; the other two would hold the valid value 0 and are
        // refused for their length alone.
        struct Case {
            const char* what;
            Bytes data;
            std::uint8_t status;
        } cases[] = {{"method 3", le32Bytes(3), 0x09}, {"two bytes", {0, 0}, 0x13}, {"five bytes", {0, 0, 0, 0, 0}, 0x15}};
        for (const Case& k : cases) EXPECT_EQ(hex(c.set(0xF5, 1, 3, k.data)), hex(reply(0x10, k.status))) << k.what;
        EXPECT_EQ(hex(c.set(0xF5, 1, 3, le32Bytes(0x10))), hex(reply(0x10, 0)));  // static, DNS bit kept
        EXPECT_EQ(hex(c.set(0xF5, 1, 5, config)), hex(reply(0x10, 0)));
        // 0x21 is 0x01, configured, together with 0x20, a configuration that waits for the
        // restart.
        EXPECT_EQ(hex(c.get(0xF5, 1, 1)), hex(reply(0x0E, 0, le32Bytes(0x21))));  // configuration pending
        EXPECT_EQ(sim.stop(), 0);
    }
    // The control written is kept over a power cycle.
    SimProcess again({"--config-control", "dhcp", "--state", state});
    Connected c(again.port());
    // The process was started with dhcp on its command line again, so this also shows that the
    // saved control goes before the option.
    EXPECT_EQ(hex(c.get(0xF5, 1, 3)), hex(reply(0x0E, 0, le32Bytes(0x10))));
}

TEST(EncoderSim, AnAcceptedResetClosesRestartsAndTakesTheWrittenConfiguration) {
    const std::string state = tempPath("reset.state");
    // The same process lives through both resets, so its port stays valid for the later clients.
    SimProcess sim({"--state", state, "--reset-delay", "300"});
    {
        Connected c(sim.port());
        EXPECT_EQ(hex(c.set(0xF5, 1, 5, ipRecord("192.168.0.77", "255.255.255.0", "192.168.0.1"))), hex(reply(0x10, 0)));
        // The refused type comes first on the connection: it must change nothing, so the accepted
        // Reset can follow on the same session.
        EXPECT_EQ(hex(mrReply(c.ask(resetRequest(c.session, 2)))), hex(reply(0x05, 0x20)));  // no such type
        EXPECT_EQ(hex(mrReply(c.ask(resetRequest(c.session, std::nullopt)))), hex(reply(0x05, 0)));
        EXPECT_TRUE(c.client.closedWithin(2000));
    }
    EXPECT_TRUE(printed(sim, "restarting", 1000));
    // Looked up in the printed lines because address() is filled at the start alone and would
    // still give the old address.
    EXPECT_TRUE(printed(sim, "address 192.168.0.77", 3000));
    Connected c(sim.port());
    EXPECT_EQ(hex(c.get(0xF5, 1, 5)), hex(reply(0x0E, 0, ipRecord("192.168.0.77", "255.255.255.0", "192.168.0.1"))));
    // The pending bit 0x20 has gone and 1 is left, so the written configuration is now the one in
    // use.
    EXPECT_EQ(hex(c.get(0xF5, 1, 1)), hex(reply(0x0E, 0, le32Bytes(1))));

    // Type 1: the factory settings, then the restart.
    EXPECT_EQ(hex(c.set(4, 102, 3, {1, 1, 0xE8, 0x03, 0, 0, 0x0F, 0x1F})), hex(reply(0x10, 0)));
    // Saved on purpose. A plain restart would bring this record back, so finding the initial one
    // afterwards shows that type 1 clears saved settings as well.
    EXPECT_EQ(hex(c.save()), hex(reply(0x16, 0)));
    EXPECT_EQ(hex(mrReply(c.ask(resetRequest(c.session, 1)))), hex(reply(0x05, 0)));
    EXPECT_TRUE(c.client.closedWithin(2000));
    // The first Reset has already printed this line once, hence the count of two.
    EXPECT_TRUE(printed(sim, "restarted", 3000, 2));
    // One occurrence is from the first start and the second follows the factory reset.
    EXPECT_TRUE(printed(sim, "address 127.0.0.1", 0, 2));
    Connected f(sim.port());
    EXPECT_EQ(hex(f.get(0xF5, 1, 5)), hex(reply(0x0E, 0, ipRecord("127.0.0.1", "255.255.255.0", "127.0.0.1"))));
    EXPECT_EQ(hex(f.get(4, 102, 3)), hex(reply(0x0E, 0, kInitialParams)));
}

TEST(EncoderSim, ResetRefusedAndObjectsAndAttributesLacked) {
    // A class with an attribute takes away that attribute, answered with 0x14; a class alone takes
    // away the whole object, answered with 0x05. Attribute 6 of 0xF5 stays missing although a host
    // name is given.
    SimProcess sim({"--refuse", "reset", "--lack", "0xF6/4,0xF5/6,0x23", "--host-name", "unused"});
    Connected c(sim.port());
    EXPECT_EQ(hex(mrReply(c.ask(resetRequest(c.session, 0)))), hex(reply(0x05, 0x08)));
    EXPECT_EQ(hex(c.get(0xF6, 1, 4)), hex(reply(0x0E, 0x14)));
    EXPECT_EQ(hex(c.get(0xF5, 1, 6)), hex(reply(0x0E, 0x14)));
    EXPECT_EQ(hex(c.get(0x23, 1, 10)), hex(reply(0x0E, 0x05)));
    // The neighbour of the missing attribute 4 still answers: four reply header bytes and 48 bytes
    // of data.
    EXPECT_EQ(c.get(0xF6, 1, 5).size(), 4u + 48);  // the media counters it has
    EXPECT_EQ(hex(c.get(0xF6, 1, 1)), hex(reply(0x0E, 0, le32Bytes(100))));
    EXPECT_FALSE(c.client.closedWithin(300));  // a refused reset restarts nothing
}
