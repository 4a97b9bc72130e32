/*
 * Checks a network sweep from its text input to its list of devices. Range text becomes sorted
 * inclusive address ranges, a cursor walks these one address at a time, a pacer says how many
 * sends are due at a given time, and a collector turns raw reply bytes into devices. The parts are
 * tested apart: time is passed in as plain milliseconds and replies are built in memory, so no
 * test opens a socket or waits. Cursor, pacer and collector keep state between calls, so the order
 * of calls within a test is part of what it checks.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "discovery/sweep.hpp"
#include "enip/frames.hpp"

namespace {

using discovery::Range;

std::uint32_t ip(const char* text) { return *discovery::parseDotted(text); }

TEST(SweepRanges, ParsedSortedAndMerged) {
    struct Case {
        const char* text;
        std::vector<Range> want;
    };
    const Case cases[] = {
        {"10.1.0.0/16", {{ip("10.1.0.1"), ip("10.1.255.254")}}},
        {"10.1.2.3/24", {{ip("10.1.2.1"), ip("10.1.2.254")}}},  // host bits ignored
        {"10.1.0.8/30", {{ip("10.1.0.9"), ip("10.1.0.10")}}},
        {"10.1.0.8/31", {{ip("10.1.0.8"), ip("10.1.0.9")}}},  // no network or broadcast address
        {"10.1.0.8/32", {{ip("10.1.0.8"), ip("10.1.0.8")}}},
        {"10.1.0.7", {{ip("10.1.0.7"), ip("10.1.0.7")}}},
        {"10.1.0.20-10.1.0.40", {{ip("10.1.0.20"), ip("10.1.0.40")}}},
        {" 10.1.0.20 - 10.1.0.40 ", {{ip("10.1.0.20"), ip("10.1.0.40")}}},
        // Out of order, overlapping and adjacent: one range each address once.
        {"10.2.0.5-10.2.0.9,10.1.0.1-10.1.0.3,10.2.0.1-10.2.0.6,10.2.0.10",
         {{ip("10.1.0.1"), ip("10.1.0.3")}, {ip("10.2.0.1"), ip("10.2.0.10")}}},
        {"1.0.0.0/8", {{ip("1.0.0.1"), ip("1.255.255.254")}}},
        {"223.255.255.254-223.255.255.255", {{ip("223.255.255.254"), ip("223.255.255.255")}}},
    };
    for (const Case& c : cases) EXPECT_EQ(discovery::parseRanges(c.text), c.want) << c.text;
}

TEST(SweepRanges, AbsurdInputRefusedWithItsReason) {
    struct Case {
        const char* text;
        const char* says;
    };
    const Case cases[] = {
        {"", "empty range"},
        {"10.1.0.0/16,", "empty range"},
        {"10.1.0.0/33", "prefix length"},
        {"10.1.0.0/", "prefix length"},
        {"10.1.0.0/1x", "prefix length"},
        {"10.1.0.300", "no IPv4 address"},
        {"plant.local", "no IPv4 address"},
        {"10.1.0.9-10.1.0.2", "ends before it starts"},
        {"10.1.0.9-", "no IPv4 address"},
        {"0.0.0.0/8", "0.0.0.0/8"},
        {"0.255.255.255-1.0.0.5", "0.0.0.0/8"},
        {"224.0.0.1", "multicast"},
        {"223.255.255.0-224.0.0.0", "multicast"},
        {"10.0.0.0/7", "at most 16777216"},
        {"10.0.0.0-10.255.255.255,11.0.0.1", "at most 16777216"},
    };
    for (const Case& c : cases) {
        try {
            discovery::parseRanges(c.text);
            // Reached only when nothing was thrown. It records the failure without leaving the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << c.text << " was taken";
        } catch (const discovery::RangeError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.text << ": " << e.what();
        }
    }
    // A /8 is the largest taken.
    EXPECT_EQ(discovery::addressCount(discovery::parseRanges("10.0.0.0/8")), (1u << 24) - 2);
    // Written with a dash, the same block keeps its .0.0.0 and .255.255.255 ends, two more than
    // the prefix form, and so meets the limit exactly.
    EXPECT_EQ(discovery::addressCount(discovery::parseRanges("10.0.0.0-10.255.255.255")), 1u << 24);
}

TEST(SweepCursor, EveryAddressOnceInOrder) {
    discovery::AddressCursor c(discovery::parseRanges("10.0.0.254-10.0.1.1,10.0.2.0/31,10.9.9.9"));
    std::vector<std::string> got;
    while (auto a = c.next()) got.push_back(discovery::dottedText(*a));
    const std::vector<std::string> want = {"10.0.0.254", "10.0.0.255", "10.0.1.0", "10.0.1.1",
                                           "10.0.2.0",   "10.0.2.1",   "10.9.9.9"};
    EXPECT_EQ(got, want);
    // 4 addresses from the first range, 2 from the /31 and 1 single.
    EXPECT_EQ(c.taken(), 7u);
    EXPECT_EQ(c.total(), 7u);
    // A cursor that has run out stays empty when asked again.
    EXPECT_FALSE(c.next());
    // The top of the address space does not wrap round.
    discovery::AddressCursor top({{0xDFFFFFFEu, 0xDFFFFFFFu}});
    EXPECT_EQ(top.next(), 0xDFFFFFFEu);
    EXPECT_EQ(top.next(), 0xDFFFFFFFu);
    EXPECT_FALSE(top.next());
}

TEST(SweepCursor, InRangesAtTheEdges) {
    const auto r = discovery::parseRanges("10.0.0.5-10.0.0.9,10.0.1.0/30,10.0.2.7");
    struct Case {
        const char* address;
        bool in;
    };
    const Case cases[] = {{"10.0.0.4", false}, {"10.0.0.5", true},  {"10.0.0.9", true},  {"10.0.0.10", false},
                          {"10.0.1.0", false}, {"10.0.1.1", true},  {"10.0.1.2", true},  {"10.0.1.3", false},
                          {"10.0.2.7", true},  {"10.0.2.8", false}, {"9.255.255.255", false}};
    for (const Case& c : cases) EXPECT_EQ(discovery::inRanges(r, ip(c.address)), c.in) << c.address;
    EXPECT_FALSE(discovery::inRanges({}, ip("10.0.0.5")));
}

TEST(SweepPacer, HoldsTheRateAndMakesUpNoStall) {
    // 100/s: the first at once, then one per 10 ms, whatever the tick.
    discovery::Pacer p(100, 5);
    std::uint64_t sent = 0;
    // Ticks of 2 ms hit each due time 0, 10, ... 1000 exactly, which makes 100 intervals plus the
    // send at 0.
    for (std::int64_t t = 0; t <= 1000; t += 2) sent += p.due(t);
    EXPECT_EQ(sent, 101u);
    EXPECT_EQ(p.nextDueMs(), 1010);
    // A sender stalled for a second gets one burst, not the 100 it missed.
    EXPECT_EQ(p.due(2000), 5u);
    // The burst used up what was due and the missed rest is forgotten. The schedule now runs on
    // from 2000, so the next send falls at 2010.
    EXPECT_EQ(p.due(2000), 0u);
    EXPECT_EQ(p.due(2010), 1u);
    // A high rate: the share of each 5 ms tick.
    discovery::Pacer fast(20000, 1000);
    std::uint64_t n = 0;
    for (std::int64_t t = 0; t < 1000; t += 5) n += fast.due(t);
    // One send per 0.05 ms, finer than the clock's unit, so fractions must carry over between
    // ticks. The last tick is at 995 ms: 995 / 0.05 = 19900, plus the first at 0.
    EXPECT_EQ(n, 19901u);  // due by 995 ms
}

// Builds a reply that the collector accepts, with all unset bytes zero. Tests vary the last serial
// byte to make a different device, or spoil one byte to have it refused.
std::vector<std::uint8_t> reply(std::uint8_t serialLow, const std::string& name = "KT40") {
    std::vector<std::uint8_t> d(enip::kOffName + name.size() + 1, 0);
    d[0] = 0x63;
    d[24] = 1;
    d[26] = 0x0C;
    d[enip::kOffRevMajor] = 1;
    d[enip::kOffRevMinor] = 2;
    d[enip::kOffSerial] = 0x5C;
    // The serial is shown with its first byte leading, so 0x5C here and a last byte of 1 read as
    // 5C000001.
    d[enip::kOffSerial + 3] = serialLow;
    // The length takes one byte, so a name must stay within 255 characters for the two to agree.
    d[enip::kOffNameLength] = static_cast<std::uint8_t>(name.size());
    std::copy(name.begin(), name.end(), d.begin() + enip::kOffName);
    return d;
}

TEST(SweepAnswers, EachDeviceOnceAndConflictsFlagged) {
    discovery::Sweep s;
    EXPECT_TRUE(s.take(reply(1), "10.1.0.1"));
    EXPECT_FALSE(s.take(reply(1), "10.1.0.1"));  // the same device again (a broadcast and a unicast)
    EXPECT_TRUE(s.take(reply(2), "10.1.0.2"));
    // The address alone does not identify a device: the same address with another serial is a new
    // entry, while the same pair is a repeat.
    EXPECT_TRUE(s.take(reply(3), "10.1.0.1"));   // a second device at one address
    auto bad = reply(4);
    // One changed byte is enough to have an otherwise valid reply refused. Neither this one nor
    // the ten-byte one below adds a device.
    bad[26] = 0x0D;
    EXPECT_FALSE(s.take(bad, "10.1.0.4"));
    EXPECT_FALSE(s.take(std::vector<std::uint8_t>(10, 0x63), "10.1.0.5"));
    // Devices come in order of arrival: serial 5C000003 is last although it shares its address
    // with the first. The conflict mark reaches back to the entry that was there before.
    const auto d = s.devices();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].answer.address, "10.1.0.1");
    EXPECT_EQ(d[0].answer.row.serial, "5C000001");
    EXPECT_TRUE(d[0].conflict);
    EXPECT_EQ(d[1].answer.address, "10.1.0.2");
    EXPECT_FALSE(d[1].conflict);
    EXPECT_EQ(d[2].answer.row.serial, "5C000003");
    EXPECT_TRUE(d[2].conflict);
}

TEST(SweepAnswers, BoundedWhateverAnswers) {
    // A flood of answers from ever new addresses: kept up to the bound, the
    // rest counted, nothing kept twice.
    discovery::Sweep s;
    const auto r = reply(1);
    // The <= runs one past the bound, so exactly one answer is dropped. The reply is the same each
    // time; the new address alone makes it a new device.
    for (std::uint32_t i = 0; i <= discovery::Sweep::kMaxDevices; ++i)
        s.take(r, discovery::dottedText(0x0A000000u + i));
    EXPECT_EQ(s.found(), discovery::Sweep::kMaxDevices);
    EXPECT_EQ(s.dropped(), 1u);
    EXPECT_FALSE(s.take(r, "10.0.0.0"));  // a repeat is no new device, and not dropped
    EXPECT_EQ(s.dropped(), 1u);
}

}  // namespace
