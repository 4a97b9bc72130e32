// Request frames byte for byte.
#include <gtest/gtest.h>

#include "enip/frames.hpp"
#include "enip/objects.hpp"

using namespace enip;

namespace {

// The cast keeps the low eight bits of every int, so 0xF6 goes in as one byte and 'O' as its
// character code.
Bytes hex(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
    return b;
}

// Four different bytes, so a handle copied in another order or to another place shows up at bytes
// 4 to 7.
const SessionHandle kSession = {0x11, 0x22, 0x33, 0x44};
// The counter's bytes differ too: stored least significant first, 0x0A0B0C0D must come out as 0D
// 0C 0B 0A behind the four letters of the prefix.
const SenderContext kContext = senderContext(0x0A0B0C0D);

}  // namespace

TEST(Frames, ListIdentityIsCommandThenZeros) {
    // 24 bytes is the bare header; its length field at bytes 2 and 3 stays zero because no data
    // follows.
    Bytes expected(24, 0);
    expected[0] = 0x63;
    EXPECT_EQ(buildListIdentity(), expected);
}

TEST(Frames, RegisterSession) {
    // A 24-byte header and 4 data bytes: the length at byte 2 is therefore 4, and the data begin
    // at byte 24 with protocol version 1, low byte first.
    Bytes expected(28, 0);
    expected[0] = 0x65;
    expected[2] = 0x04;
    expected[24] = 0x01;
    EXPECT_EQ(buildRegisterSession(), expected);
}

// An expected frame with its sizes written by hand. They depend on one another: length is size
// less the 24-byte header, item2Length is size less the 40 bytes before the request, so a 70-byte
// frame has 46 and 30.
struct FrameCase {
    const char* name;
    Bytes frame;
    std::size_t size;
    std::uint16_t length;
    std::uint16_t item2Length;
    Bytes mr;  // bytes 40.. of the Message Router request
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in FrameCase's namespace;
// without it a failing case would be printed as raw bytes.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class SendRRDataFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(SendRRDataFrames, Layout) {
    const FrameCase& c = GetParam();
    const Bytes& f = c.frame;
    // Fatal, because the lines below index and slice at fixed offsets and would read past the end
    // of a shorter frame.
    ASSERT_EQ(f.size(), c.size);
    EXPECT_EQ(f[0], 0x6F);
    EXPECT_EQ(f[1], 0x00);
    EXPECT_EQ(readLe16(&f[2]), c.length);
    EXPECT_EQ(c.length + 24u, f.size());
    EXPECT_EQ(Bytes(f.begin() + 4, f.begin() + 8), Bytes(kSession.begin(), kSession.end()));
    EXPECT_EQ(Bytes(f.begin() + 8, f.begin() + 12), Bytes(4, 0));
    EXPECT_EQ(Bytes(f.begin() + 12, f.begin() + 20), hex({'O', 'd', 'r', 'm', 0x0D, 0x0C, 0x0B, 0x0A}));
    EXPECT_EQ(Bytes(f.begin() + 20, f.begin() + 28), Bytes(8, 0));  // options, interface handle
    // The item count, 2, stands at bytes 30 and 31; then come an empty address item (type 0,
    // length 0) and the type 0x00B2 of the item that carries the request.
    EXPECT_EQ(Bytes(f.begin() + 28, f.begin() + 38), hex({0x00, 0x04, 0x02, 0x00, 0, 0, 0, 0, 0xB2, 0x00}));
    EXPECT_EQ(readLe16(&f[38]), c.item2Length);
    EXPECT_EQ(c.item2Length + 40u, f.size());
    // In the cases below mr is as long as item2Length, so this comparison reaches the frame's last
    // byte.
    EXPECT_EQ(Bytes(f.begin() + 40, f.begin() + 40 + static_cast<std::ptrdiff_t>(c.mr.size())), c.mr);
}

const Bytes kIpRecord = hex({0x0A, 0x00, 0xA8, 0xC0, 0x00, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0xA8,
                             0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
const Bytes kParams = hex({0x01, 0x01, 0xE8, 0x03, 0x00, 0x00, 0x0F, 0x1F});

// Takes mr by value and appends to that copy: the data follow the path directly, with no length or
// padding between.
Bytes withData(Bytes mr, const Bytes& data) {
    mr.insert(mr.end(), data.begin(), data.end());
    return mr;
}

// A path with class, instance and attribute is three 2-byte segments, hence the path size of 3
// words and 8 request bytes. SaveClass names no attribute: 2 words, 6 bytes, and a frame of 40 + 6
// = 46. The case names become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    All, SendRRDataFrames,
    ::testing::Values(
        FrameCase{"GetMac", buildGetAttributeSingle(kSession, kContext, 0xF6, 1, 3), 48, 24, 8,
                  hex({0x0E, 0x03, 0x20, 0xF6, 0x24, 0x01, 0x30, 0x03})},
        FrameCase{"GetPosition", buildGetAttributeSingle(kSession, kContext, 0x23, 1, 10), 48, 24, 8,
                  hex({0x0E, 0x03, 0x20, 0x23, 0x24, 0x01, 0x30, 0x0A})},
        FrameCase{"SetInterface22", buildSetAttributeSingle(kSession, kContext, 0xF5, 1, 5, kIpRecord), 70, 46, 30,
                  withData(hex({0x10, 0x03, 0x20, 0xF5, 0x24, 0x01, 0x30, 0x05}), kIpRecord)},
        FrameCase{"SetParameters8", buildSetAttributeSingle(kSession, kContext, 4, 102, 3, kParams), 56, 32, 16,
                  withData(hex({0x10, 0x03, 0x20, 0x04, 0x24, 0x66, 0x30, 0x03}), kParams)},
        FrameCase{"SaveClass", buildSave(kSession, kContext, 0x23, 0), 46, 22, 6, hex({0x16, 0x02, 0x20, 0x23, 0x24, 0x00})}),
    [](const auto& tc) { return tc.param.name; });

TEST(Frames, SetDataIsCutAtSixtyFourBytes) {
    // 16 bytes over the limit. What is left is 48 + 64 = 112 bytes, and the length field must
    // count the data as cut, not as passed in.
    const Bytes data(80, 0x5A);
    const Bytes f = buildSetAttributeSingle(kSession, kContext, 1, 1, 1, data);
    EXPECT_EQ(f.size(), kSetFrameBuffer);
    EXPECT_EQ(readLe16(&f[2]), 24 + 64);
}

TEST(Frames, SessionHandleBeforeRegistrationIsZero) {
    const Bytes f = buildGetAttributeSingle(SessionHandle{}, kContext, 0xF6, 1, 3);
    EXPECT_EQ(Bytes(f.begin() + 4, f.begin() + 8), Bytes(4, 0));
}

TEST(Frames, OnlyOurOwnContextsGiveACounter) {
    struct Case {
        const char* name;
        Bytes context;
        std::optional<std::uint32_t> counter;
    } cases[] = {
        {"ours", hex({'O', 'd', 'r', 'm', 0x01, 0, 0, 0}), 1u},
        {"ours, largest", hex({'O', 'd', 'r', 'm', 0xFF, 0xFF, 0xFF, 0xFF}), 0xFFFFFFFFu},
        {"zeros", Bytes(8, 0), std::nullopt},
        {"a fixed text", hex({'M', 'o', 'r', 'v', 'a', 'n', 't', 'a'}), std::nullopt},
        {"prefix cut", hex({'O', 'd', 'r', 'x', 1, 0, 0, 0}), std::nullopt},
        {"too short", hex({'O', 'd', 'r', 'm', 1, 0, 0}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(contextCounter(c.context), c.counter) << c.name;
    // Zero is a counter like the others, which is why "not ours" is an empty optional and not a
    // special number.
    for (std::uint32_t n : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) EXPECT_EQ(contextCounter(senderContext(n)), n);
}

// The objects as the encoder has them: the one place the numbers are written
// out, so a slip in objects.hpp cannot hide behind tests that use it.
TEST(Objects, AreTheEncodersPaths) {
    struct Case {
        const char* name;
        ObjectPath path;
        int cls, instance, attribute;
    } cases[] = {
        {"Position", position_sensor::kPosition, 0x23, 1, 10},
        {"Velocity", position_sensor::kVelocity, 0x23, 1, 24},
        {"Physical Address", ethernet_link::kPhysicalAddress, 0xF6, 1, 3},
        {"Parameters", assembly::kParameters, 4, 102, 3},
        {"Interface Configuration", tcpip_interface::kInterfaceConfiguration, 0xF5, 1, 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.path.cls, c.cls) << c.name;
        EXPECT_EQ(c.path.instance, c.instance) << c.name;
        EXPECT_EQ(c.path.attribute, c.attribute) << c.name;
    }
    // Instance 0 addresses the class itself, as in the SaveClass frame above.
    EXPECT_EQ(position_sensor::kSaveInstance, 0);
    EXPECT_EQ(identity::kItemType, 0x0C);
}
