// The plan file and the CSV cells it shares with the commissioning log.
#include <gtest/gtest.h>

#include "rules/csv.hpp"
#include "rules/plan.hpp"

namespace {

TEST(CsvCells, DeviceTextComesBackAsItWasSentAndNeverStartsAFormula) {
    for (const std::string text : {"KT40", "=HYPERLINK(\"http://x\",\"y\")", "+1", "-2", "@SUM(A1)", "\tx", "'quoted",
                                   "a,b", "say \"hi\"", "", "'"}) {
        // The cell may differ from the text, since a formula sign must not come first, but reading
        // it back has to undo that exactly. A text that already starts with a quote, such as
        // 'quoted or a lone ', must keep it.
        const std::string cell = rules::csvCell(text);
        EXPECT_FALSE(!cell.empty() && (cell[0] == '=' || cell[0] == '+' || cell[0] == '-' || cell[0] == '@'))
            << cell;
        // The neighbour shows that the cell ends where it should: if the comma in "a,b" leaked
        // out, three cells would come back instead of two.
        const auto back = rules::csvCells(cell + "," + rules::csvCell("next"));
        ASSERT_EQ(back.size(), 2u) << cell;
        EXPECT_EQ(back[0], text);
        EXPECT_EQ(back[1], "next");
    }
}

TEST(PlanAddresses, DottedAndCidr) {
    EXPECT_EQ(rules::parseDotted("192.168.0.1"), (rules::Octets{192, 168, 0, 1}));
    // Four octets and nothing else: a trailing space, an empty octet and the four-digit 0001 are
    // refused, though 0001 is only 1 in value.
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4 ", "1..2.3", "0001.2.3.4", "a.b.c.d"})
        EXPECT_FALSE(rules::parseDotted(bad)) << bad;
    const auto c = rules::parseAddressWithPrefix("192.168.0.102/24");
    ASSERT_TRUE(c && c->mask);
    EXPECT_EQ(*c->mask, (rules::Octets{255, 255, 255, 0}));
    // A prefix of 0 still gives a mask, all zeros; an address with no prefix parses too but leaves
    // the mask unset.
    EXPECT_EQ(rules::parseAddressWithPrefix("10.0.0.1/0")->mask, (rules::Octets{0, 0, 0, 0}));
    EXPECT_EQ(rules::parseAddressWithPrefix("10.0.0.1/32")->mask, (rules::Octets{255, 255, 255, 255}));
    // 20 bits are two full octets and four bits of the third, 11110000, which is 240.
    EXPECT_EQ(rules::parseAddressWithPrefix("10.0.0.1/20")->mask, (rules::Octets{255, 255, 240, 0}));
    EXPECT_FALSE(rules::parseAddressWithPrefix("10.0.0.1")->mask);
    for (const char* bad : {"10.0.0.1/", "10.0.0.1/33", "10.0.0.1/2x", "10.0.0.1/-1", "10.0.0.1/123"})
        EXPECT_FALSE(rules::parseAddressWithPrefix(bad)) << bad;
}

TEST(Plan, ReadsEitherKeyInAnyColumnOrder) {
    // One text mixes a byte order mark, CRLF and LF line ends, padded header names and a last line
    // with no line end.
    const auto r = rules::parsePlan(
        "\xEF\xBB\xBF"
        "# line 3\r\n"
        "Address, serial ,mac,gateway,mask,name\r\n"
        "\r\n"
        "192.168.0.101,00a1b2c3,,192.168.0.1,255.255.255.0,\"conveyor 1, left\"\r\n"
        "192.168.0.102/24,,00-50-c2-12-34-56,,,\n"
        "192.168.0.103,0x0000BEEF,00:50:C2:12:34:57,,,");
    ASSERT_TRUE(r.plan) << r.error;
    const auto& e = r.plan->entries;
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].line, 4);
    EXPECT_EQ(e[0].serial, "00A1B2C3");
    EXPECT_EQ(e[0].address, (rules::Octets{192, 168, 0, 101}));
    EXPECT_EQ(e[0].mask, (rules::Octets{255, 255, 255, 0}));
    EXPECT_EQ(e[0].gateway, (rules::Octets{192, 168, 0, 1}));
    EXPECT_EQ(e[0].name, "conveyor 1, left");
    EXPECT_EQ(e[1].mac, "00:50:C2:12:34:56");
    // The mask cell is empty here; the /24 in the address supplies it.
    EXPECT_EQ(e[1].mask, (rules::Octets{255, 255, 255, 0}));
    EXPECT_FALSE(e[1].gateway);

    // This entry has no MAC, so the serial alone decides. The result points into the plan's own
    // entries, so it is valid only as long as they are.
    EXPECT_EQ(r.plan->find("00A1B2C3", "whatever"), &e[0]);
    EXPECT_EQ(r.plan->find("11111111", "00:50:C2:12:34:56"), &e[1]);
    // An entry naming both keys wants both.
    EXPECT_EQ(r.plan->find("0000BEEF", "00:50:C2:12:34:57"), &e[2]);
    // The serial fits e[2], but the MAC ends in 99 instead of 57.
    EXPECT_EQ(r.plan->find("0000BEEF", "00:50:C2:12:34:99"), nullptr);
    EXPECT_EQ(r.plan->find("22222222", "unknown"), nullptr);
}

TEST(Plan, NamesTheLineOfTheFirstProblem) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "the plan is empty"},
        {"# only a comment\n", "the plan is empty"},
        {"serial,address,colour\n", "line 1: 'colour' is not a plan column"},
        {"serial,address,serial\n", "line 1: the column 'serial' comes twice"},
        {"serial,mask\n", "line 1: the header names no 'address' column"},
        {"address,name\n", "line 1: the header names neither"},
        {"serial,address\n00A1B2C3\n", "line 2: 1 cells where the header names 2"},
        {"serial,address\nXYZ,10.0.0.1\n", "line 2: 'XYZ' is not a serial number"},
        {"mac,address\n00:50:C2:12:34,10.0.0.1\n", "line 2: '00:50:C2:12:34' is not a MAC address"},
        {"serial,mac,address\n,,10.0.0.1\n", "line 2: names no device"},
        {"serial,address\n00A1B2C3,10.0.0.256\n", "line 2: '10.0.0.256' is not an IPv4 address"},
        {"serial,address,mask\n00A1B2C3,10.0.0.1,255.0.255.0\n", "line 2: '255.0.255.0' is not a subnet mask"},
        {"serial,address,mask\n00A1B2C3,10.0.0.1/24,255.255.0.0\n", "line 2: the mask 255.255.0.0 differs"},
        {"serial,address\n00A1B2C3,10.0.0.1\n00a1b2c3,10.0.0.2\n", "line 3: the serial 00A1B2C3 is planned on line 2"},
        {"mac,address\n00:50:C2:12:34:56,10.0.0.1\n00-50-C2-12-34-56,10.0.0.2\n", "line 3: the MAC"},
        {"serial,address\n00A1B2C3,10.0.0.1\n00A1B2C4,10.0.0.1/8\n", "line 3: the address 10.0.0.1 is planned on line 2"},
    };
    for (const auto& c : cases) {
        const auto r = rules::parsePlan(c.text);
        EXPECT_FALSE(r.plan) << c.text;
        // rfind from position 0 can match only at the start, so each expected text may be just the
        // beginning of the message.
        EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << c.text << " gave: " << r.error;
    }
}

}  // namespace
