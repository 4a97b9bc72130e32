/*
 * Follows a network scan from the local adapters to the list of devices: broadcast addresses are
 * worked out from address and mask, reply datagrams become rows of name, revision and serial, and
 * a Scan gathers the answers. The replies are built in memory by one helper, and the refusal cases
 * change or shorten a good one so that a single thing is wrong with it. The last test feeds one
 * Scan step by step, so the order of its datagrams decides the order and the conflict flags of the
 * devices it expects.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "discovery/scan.hpp"
#include "discovery/scan_rules.hpp"
#include "enip/frames.hpp"
#include "platform/adapters.hpp"

namespace {

using discovery::ReplyRow;

// A ListIdentity reply with one CIP Identity item, as a device sends it.
std::vector<std::uint8_t> identityReply(const std::string& name, std::uint8_t major, std::uint8_t minor,
                                        std::vector<std::uint8_t> serial = {0x12, 0x34, 0x56, 0x78}) {
    // Room for everything before the name, the name and one state byte. The zero fill matters,
    // because bytes not set below, such as the high byte of the command, have to be 0.
    std::vector<std::uint8_t> d(enip::kOffName + name.size() + 1, 0);
    d[0] = 0x63;
    d[24] = 1;     // item count
    d[26] = 0x0C;  // CIP Identity item
    d[enip::kOffRevMajor] = major;
    d[enip::kOffRevMinor] = minor;
    // Copies as many bytes as it is given, so serial must hold exactly four to fill its field and
    // no more.
    std::copy(serial.begin(), serial.end(), d.begin() + enip::kOffSerial);
    d[enip::kOffNameLength] = static_cast<std::uint8_t>(name.size());
    std::copy(name.begin(), name.end(), d.begin() + enip::kOffName);
    d.back() = 3;  // state
    return d;
}

TEST(ScanBroadcast, DirectedBroadcastOfEachEntry) {
    struct Case {
        const char* address;
        const char* mask;
        const char* broadcast;
    };
    // The broadcast address is the address with every host bit set. Mask 240 leaves four host bits
    // in the third octet, so 5 becomes 15. A mask of all ones has no host bits and returns the
    // address itself.
    const Case cases[] = {
        {"192.168.0.5", "255.255.255.0", "192.168.0.255"},
        {"10.1.2.3", "255.0.0.0", "10.255.255.255"},
        {"172.16.5.9", "255.255.240.0", "172.16.15.255"},
        {"192.168.1.77", "255.255.255.255", "192.168.1.77"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(discovery::broadcastAddress(c.address, c.mask), std::optional<std::string>(c.broadcast));
    }
    EXPECT_EQ(discovery::broadcastAddress("0.0.0.0", "0.0.0.0"), std::nullopt);
    EXPECT_EQ(discovery::broadcastAddress("192.168.0.256", "255.255.255.0"), std::nullopt);
    EXPECT_EQ(discovery::broadcastAddress("192.168.0.5", "255.255.255"), std::nullopt);
}

TEST(ScanBroadcast, TargetsWalkEveryAdapterAndStopAtUnconnectedAddress) {
    const std::vector<platform::Adapter> adapters = {
        {"eth0", {{"192.168.0.5", "255.255.255.0"}, {"10.1.2.3", "255.0.0.0"}}},
        {"wlan0", {{"0.0.0.0", "0.0.0.0"}, {"172.16.5.9", "255.255.240.0"}}},
        {"eth1", {{"172.16.5.9", "255.255.240.0"}}},
        {"eth2", {{"192.168.7.1", "255.255.255.0"}, {"0.0.0.0", "0.0.0.0"}, {"10.9.9.9", "255.255.0.0"}}},
    };
    const std::vector<std::string> expected = {"192.168.0.255", "10.255.255.255", "172.16.15.255",
                                               "192.168.7.255"};
    EXPECT_EQ(discovery::broadcastTargets(adapters), expected);
    EXPECT_TRUE(discovery::broadcastTargets(std::vector<platform::Adapter>{}).empty());
}

TEST(ScanReply, RowShowsNameRevisionAndSerialInWireOrder) {
    struct Case {
        std::vector<std::uint8_t> datagram;
        ReplyRow row;
    };
    // The name is passed on byte for byte, including markup and the non-ASCII byte 0xE9. Revision
    // parts are unpadded decimals, so minor 10 gives 1.10, and the serial is hex in the order
    // received.
    const Case cases[] = {
        {identityReply("KT40", 1, 10, {0x12, 0x34, 0x56, 0x78}), {"KT40", "1.10", "12345678"}},
        {identityReply("Enc", 2, 200, {0x0A, 0x0B, 0x0C, 0x0D}), {"Enc", "2.200", "0A0B0C0D"}},
        {identityReply("", 0, 0, {0xFF, 0x00, 0xAB, 0x01}), {"", "0.0", "FF00AB01"}},
        {identityReply("<b>x</b>\xE9", 255, 255), {"<b>x</b>\xE9", "255.255", "12345678"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row.name);
        EXPECT_EQ(discovery::readReply(c.datagram), std::optional<ReplyRow>(c.row));
    }
}

TEST(ScanReply, NameIsCutAtTheEndOfTheReplyBuffer) {
    // 37 is the room left for a name in the reply buffer: 100 bytes less the 63 before it.
    const std::string name37(37, 'a');
    EXPECT_EQ(discovery::readReply(identityReply(name37, 1, 1))->name, name37);
    // 50 announced, 51 + 63 bytes arrived: the buffer keeps bytes 63..99.
    const std::string name50 = name37 + std::string(13, 'b');
    EXPECT_EQ(discovery::readReply(identityReply(name50, 1, 1))->name, name37);
    // Exactly the buffer's 100 bytes of such a reply are enough.
    auto exact = identityReply(name50, 1, 1);
    exact.resize(enip::kReplyBufferSize);
    EXPECT_EQ(discovery::readReply(exact)->name, name37);
}

TEST(ScanReply, DatagramsThatAreNotAcceptedGiveNoRow) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> datagram;
    };
    // Changes one byte of a reply that is otherwise accepted, so the refusal can only come from
    // that byte.
    auto patched = [](std::size_t offset, std::uint8_t value) {
        auto d = identityReply("KT40", 1, 10);
        d[offset] = value;
        return d;
    };
    auto cut = [](std::size_t size) {
        auto d = identityReply("KT40", 1, 10);
        d.resize(size);
        return d;
    };
    auto longName = identityReply(std::string(50, 'n'), 1, 1);
    // One byte short of the full buffer. At 100 bytes the same 50-character name is accepted and
    // cut; at 99 the reply counts as incomplete.
    longName.resize(99);
    const Case cases[] = {
        {"command byte 0", patched(0, 0x65)},
        {"command byte 1", patched(1, 0x01)},
        {"item type", patched(26, 0x0D)},
        {"item type high byte", patched(27, 0x01)},
        {"empty", {}},
        {"header only", cut(24)},
        {"ends before the name length", cut(enip::kOffNameLength)},
        {"name length past the end", cut(enip::kOffName + 3)},
        {"long name cut short of the buffer", longName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(discovery::readReply(c.datagram), std::nullopt);
    }
    // The trailing state byte is not read: a reply that ends with the name is fine.
    EXPECT_TRUE(discovery::readReply(cut(enip::kOffName + 4)).has_value());
}

}  // namespace

// The scan core's devices: what the command line lists and commissions from.
TEST(ScanCore, OneDevicePerAddressAndSerialAndConflictsFlagged) {
    discovery::Scan scan({"192.168.0.255"});
    EXPECT_EQ(scan.request(), enip::buildListIdentity());
    const auto a = identityReply("KT40", 1, 7, {0, 0, 0, 1});
    const auto b = identityReply("KT40", 1, 7, {0, 0, 0, 2});
    struct Datagram {
        std::vector<std::uint8_t> bytes;
        const char* peer;
        bool taken;
    } datagrams[] = {
        {a, "192.168.0.50", true},
        {a, "192.168.0.50", true},  // the same device again
        {b, "192.168.0.51", true},
        {b, "192.168.0.50", true},  // another device at .50: both there conflict
        {std::vector<std::uint8_t>(10, 0x63), "192.168.0.52", false},
    };
    for (const auto& d : datagrams) EXPECT_EQ(scan.take(d.bytes, d.peer).has_value(), d.taken) << d.peer;
    // The repeated datagram is kept as an answer of its own; only devices() merges equal pairs of
    // address and serial, which turns four answers into three devices.
    EXPECT_EQ(scan.answers().size(), 4u);
    const auto devices = scan.devices();
    // This must stop the test on a mismatch, because the loop below uses the same index for want,
    // which has three entries.
    ASSERT_EQ(devices.size(), 3u);
    struct Want {
        const char* address;
        const char* serial;
        // Devices come in order of first arrival. A conflict means two serials at one address, and
        // it also marks the device that was there first. Serial 00000002 at two addresses is two
        // devices, and the one at .51 is not in conflict.
        bool conflict;
    } want[] = {{"192.168.0.50", "00000001", true}, {"192.168.0.51", "00000002", false}, {"192.168.0.50", "00000002", true}};
    for (std::size_t i = 0; i < devices.size(); ++i) {
        EXPECT_EQ(devices[i].answer.address, want[i].address) << i;
        EXPECT_EQ(devices[i].answer.row.serial, want[i].serial) << i;
        EXPECT_EQ(devices[i].conflict, want[i].conflict) << i;
    }
}
