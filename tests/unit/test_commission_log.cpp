// The commissioning log read and written without files, and what it says
// about each address: the rules that keep one address on one device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/commission_log.hpp"

namespace {

// Both header lines make parseLog set known; a first line such as name,address leaves it false,
// and then neither rows nor set-aside lines are reported.
const std::string kOld = rules::kLogHeaderV1;
const std::string kNew = rules::kLogHeader;
// Twelve fields, the shape of an older row: it stops at the result, with no reason or status
// behind it.
const std::string kRow12 = "t,0000000A,02:00:00:00:00:0A,KT40,1.7,192.168.0.50,192.168.0.51,cw,full,4096,rpm,ok";
// Fourteen fields: the four settings between the new address and the result are empty, and the
// reason and status follow the result.
const std::string kRow14 = "t,0000000B,unknown,KT40,1.7,192.168.0.50,192.168.0.52,,,,,failed,No answer,0x08";

struct ParseCase {
    const char* name;
    std::string text;
    // Empty text counts as ending in a newline, so endsInNewline is false only where some last
    // line lacks one.
    bool empty, known, endsInNewline;
    std::vector<std::string> serials;  // of the rows read
    // Lines are counted from 1 with the header included: header, good row, cut row gives 3 for the
    // cut one.
    std::vector<int> setAside;         // line numbers
};

// Whether a row counts is decided by its fields, not by its newline: kRow12 at the end of the text
// without one is still read, while a row cut in its third field is set aside. A bad line does not
// stop the reading, so records after it still come through.
TEST(CommissionLogText, LinesReadSetAsideOrRefused) {
    const std::vector<ParseCase> cases = {
        {"nothing yet", "", true, false, true, {}, {}},
        {"header only", kNew + "\n", false, true, true, {}, {}},
        {"an older log's lines", kOld + "\n" + kRow12 + "\n", false, true, true, {"0000000A"}, {}},
        {"old and new lines together", kOld + "\n" + kRow12 + "\n" + kRow14 + "\n", false, true, true,
         {"0000000A", "0000000B"}, {}},
        {"line ends of a spreadsheet", kNew + "\r\n" + kRow14 + "\r\n\r\n", false, true, true, {"0000000B"}, {}},
        {"a whole last line without its newline", kNew + "\n" + kRow12, false, true, false, {"0000000A"}, {}},
        {"an unfinished last line", kNew + "\n" + kRow12 + "\n" + "t,0000000C,02:0", false, true, false,
         {"0000000A"}, {3}},
        {"an unfinished line a later record follows", kNew + "\n" + "t,0000000C\n" + kRow14 + "\n", false, true, true,
         {"0000000B"}, {2}},
        {"some other file", "name,address\nx,1\n", false, false, true, {}, {}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const rules::LogText t = rules::parseLog(c.text);
        EXPECT_EQ(t.empty, c.empty);
        EXPECT_EQ(t.known, c.known);
        EXPECT_EQ(t.endsInNewline, c.endsInNewline);
        std::vector<std::string> serials;
        for (const auto& r : t.rows) serials.push_back(r.serial);
        EXPECT_EQ(serials, c.serials);
        std::vector<int> lines;
        for (const auto& s : t.setAside) lines.push_back(s.line);
        EXPECT_EQ(lines, c.setAside);
    }
}

TEST(CommissionLogText, ARecordIsOneLineAndReadsBackAsWritten) {
    // The fields are filled by position in the order of the log's columns, so a column moved in
    // LogRow shifts the values here without a compile error as long as the types match.
    rules::LogRow r{"2026-01-01T00:00:00.000Z", "0000000A", "unknown", "=HYPERLINK(\"http://x\",\"y\")", "1.7",
                    "192.168.0.50", "192.168.0.51", "cw", "full", "4096", "rpm", "failed",
                    "lost, then\r\nretried", "0x0C/0x0001"};
    const std::string line = rules::logLine(r);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1);  // never two lines
    const rules::LogText t = rules::parseLog(kNew + "\n" + line);
    ASSERT_EQ(t.rows.size(), 1u);
    const rules::LogRow& b = t.rows[0];
    EXPECT_EQ(b.product, r.product);
    // The carriage return and the newline each become one space, hence two spaces after "then";
    // the comma survives, so it must not split the field.
    EXPECT_EQ(b.reason, "lost, then  retried");
    EXPECT_EQ(b.status, r.status);
    EXPECT_EQ(b.result, "failed");
    EXPECT_EQ(line.find("=HYPERLINK"), line.find("'=HYPERLINK") + 1);  // kept as text in a spreadsheet
}

struct Line {
    const char* serial;
    const char* address;
    const char* result;
};

struct LedgerCase {
    const char* name;
    std::vector<Line> lines;
    std::vector<std::pair<std::string, std::string>> given;  // address, serial
    std::vector<std::pair<std::string, std::string>> held;   // address, for serial
};

// Rows are taken in order. "ok" and "settled" give the address; "pending", "failed" and an unknown
// word hold it for the row's serial; "refused" lets go only of a hold by the same serial. "in use"
// and an empty address claim nothing, and a later "pending" cannot turn a given address back into
// a held one.
TEST(CommissionLedger, TheLastWordOnAnAddressDecides) {
    const std::vector<LedgerCase> cases = {
        {"given", {{"A", ".51", "pending"}, {"A", ".51", "ok"}}, {{".51", "A"}}, {}},
        {"killed after the record", {{"A", ".51", "pending"}}, {}, {{".51", "A"}}},
        {"failed after it went out", {{"A", ".51", "pending"}, {"A", ".51", "failed"}}, {}, {{".51", "A"}}},
        {"an older log's failure", {{"A", ".51", "failed"}}, {}, {{".51", "A"}}},
        {"refused: the device did not take it", {{"A", ".51", "pending"}, {"A", ".51", "refused"}}, {}, {}},
        {"a refusal by another device frees nothing", {{"A", ".51", "pending"}, {"B", ".51", "refused"}}, {},
         {{".51", "A"}}},
        {"failed before any address", {{"A", "", "failed"}}, {}, {}},
        {"in use is no claim", {{"A", ".51", "in use"}}, {}, {}},
        {"settled by its own device", {{"A", ".51", "pending"}, {"A", ".51", "settled"}}, {{".51", "A"}}, {}},
        {"a word of a later version holds", {{"A", ".51", "queued"}}, {}, {{".51", "A"}}},
        {"a given address is never held again", {{"A", ".51", "ok"}, {"B", ".51", "pending"}}, {{".51", "A"}}, {}},
    };
    for (const LedgerCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<rules::LogRow> rows;
        for (const Line& l : c.lines) {
            // The other fields stay empty, so the ledger is built from serial, address and result
            // alone.
            rules::LogRow r;
            r.serial = l.serial;
            r.newAddress = l.address;
            r.result = l.result;
            rows.push_back(r);
        }
        const rules::Ledger ledger = rules::ledgerOf(rows);
        std::vector<std::pair<std::string, std::string>> given(ledger.given.begin(), ledger.given.end());
        EXPECT_EQ(given, c.given);
        std::vector<std::pair<std::string, std::string>> held;
        for (const auto& [address, h] : ledger.held) held.emplace_back(address, h.serial);
        EXPECT_EQ(held, c.held);
    }
}

TEST(CommissionLedger, AHeldAddressGoesOnlyToItsOwnDevice) {
    // By position the seventh field is the new address and the twelfth the result: .51 is held for
    // A, .52 is given to B.
    const rules::Ledger l = rules::ledgerOf({{"t", "A", "", "", "", "", ".51", "", "", "", "", "pending", "", ""},
                                             {"t", "B", "", "", "", "", ".52", "", "", "", "", "ok", "", ""}});
    EXPECT_FALSE(l.takenFor(".51", "A"));  // the same device again
    EXPECT_TRUE(l.takenFor(".51", "C"));
    EXPECT_TRUE(l.takenFor(".52", "C"));
    EXPECT_FALSE(l.takenFor(".53", "C"));
    EXPECT_EQ(l.heldFor("A"), ".51");
    // B's "ok" leaves nothing held; its address is found by serial in done instead.
    EXPECT_FALSE(l.heldFor("B"));
    EXPECT_EQ(l.done.at("B"), ".52");
}

}  // namespace
