// The trend's history and the recording's lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <random>
#include <string>

#include "trend/csv.hpp"
#include "trend/trend.hpp"

using trend::Point;
using trend::Segment;
using trend::Series;

namespace {

// Values in index order, oldest first, so one comparison checks both what was kept and its order.
std::vector<std::int32_t> values(const Series& s) {
    std::vector<std::int32_t> v;
    for (std::size_t i = 0; i < s.size(); ++i) v.push_back(s.at(i).value);
    return v;
}

// Reads through a handle of its own, so it sees what has reached the file and not what a writer
// still buffers. A file that cannot be opened reads as empty.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST(TrendSeries, KeepsOrderAndForgetsPastTheLongestSpan) {
    Series s;
    for (int i = 0; i < 5; ++i) s.add(i * 10, i);
    EXPECT_EQ(values(s), (std::vector<std::int32_t>{0, 1, 2, 3, 4}));
    // A sample the longest span after the first pushes the older ones out.
    s.add(40 + trend::kLongestSpanMs - 20, 99);
    // The new sample is at the longest span plus 20 ms, so the cut falls at 20. Samples at 0 and
    // 10 go; the one at exactly 20 is still within the span and stays.
    EXPECT_EQ(values(s), (std::vector<std::int32_t>{2, 3, 4, 99}));
    EXPECT_EQ(s.at(0).ms, 20);
}

TEST(TrendSeries, FullAtCapacityDropsTheOldest) {
    // Seven samples 1 ms apart are far inside the span, so the capacity alone pushes out 0, 1 and
    // 2.
    Series s(4, trend::kLongestSpanMs);
    for (int i = 0; i < 7; ++i) s.add(i, i);
    EXPECT_EQ(values(s), (std::vector<std::int32_t>{3, 4, 5, 6}));
    // The capacity of the real thing: ten minutes at the fastest rate.
    Series full;
    // Steps of 10 ms with 500 samples too many. The size must end at the capacity itself, so the
    // span limit must not cut in below it.
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(trend::kCapacity) + 500; ++i) full.add(i * 10, 1);
    EXPECT_EQ(full.size(), trend::kCapacity);
}

TEST(TrendSeries, TimeNeverRunsBackwards) {
    Series s;
    s.add(100, 1);
    // A sample stamped earlier than the last is kept, but takes the last one's time: 50 becomes
    // 100.
    s.add(50, 2);
    EXPECT_EQ(s.at(1).ms, 100);
}

TEST(TrendSeries, GapBreaksTheLineOnlyBeforeTheNextSample) {
    Series s;
    s.markGap();  // nothing before it: no break
    s.add(0, 1);
    s.add(10, 2);
    s.markGap();
    // A gap is a pending mark that the next sample takes up, so two marks in a row still make one
    // break.
    s.markGap();
    s.add(500, 3);
    s.add(510, 4);
    EXPECT_FALSE(s.at(0).breakBefore);
    EXPECT_FALSE(s.at(1).breakBefore);
    EXPECT_TRUE(s.at(2).breakBefore);
    EXPECT_FALSE(s.at(3).breakBefore);
    // The break at the third sample splits the line in two. The marks before the first sample must
    // not leave an empty segment in front.
    const auto segs = s.envelope(0, 1000, 1000);
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(segs[0], (Segment{{0, 1}, {10, 2}}));
    EXPECT_EQ(segs[1], (Segment{{500, 3}, {510, 4}}));
    s.clear();
    EXPECT_TRUE(s.empty());
    EXPECT_TRUE(s.envelope(0, 1000, 10).empty());
}

TEST(TrendSeries, EnvelopeKeepsASpikeAndStaysBounded) {
    Series s;
    // 10 min at 100 a second, flat at 0 except one sample.
    for (std::int64_t i = 0; i < 60000; ++i) s.add(i * 10, i == 31234 ? 5000 : 0);
    const auto segs = s.envelope(0, 600000, 800);
    ASSERT_EQ(segs.size(), 1u);
    // 60000 samples over 800 columns are 75 to a column; at most four points of each may remain,
    // 3200 in all. Thinning by picking every so many samples would meet this bound but could lose
    // the spike, hence the range check below.
    EXPECT_LE(segs[0].size(), 4u * 800);
    const auto range = trend::valueRange(segs);
    ASSERT_TRUE(range);
    EXPECT_EQ(range->first, 0);
    EXPECT_EQ(range->second, 5000);
    // Time order holds within the line.
    for (std::size_t k = 1; k < segs[0].size(); ++k) EXPECT_LE(segs[0][k - 1].ms, segs[0][k].ms);
}

TEST(TrendSeries, EnvelopeOfFewSamplesIsTheSamplesAndReachesTheEdges) {
    Series s;
    for (int i = 0; i < 10; ++i) s.add(i * 100, i);
    // [250, 650]: the samples inside, plus the one before and after.
    const auto segs = s.envelope(250, 650, 800);
    ASSERT_EQ(segs.size(), 1u);
    // 800 columns for 400 ms is more than there are samples, so nothing is thinned out.
    EXPECT_EQ(segs[0], (Segment{{200, 2}, {300, 3}, {400, 4}, {500, 5}, {600, 6}, {700, 7}}));
}

TEST(TrendSeries, NearestWithinReach) {
    Series s;
    for (int i = 0; i < 10; ++i) s.add(i * 100, i);
    // At 149 the sample at 100 is 49 away and the one at 200 is 51, so value 1 wins; at 151 it
    // turns to 2. At 950 the last sample is 50 away, past the reach of 40. A time before the first
    // sample still finds it if near enough.
    struct Case {
        std::int64_t at, within;
        std::optional<std::int32_t> value;
    } cases[] = {{0, 10, 0}, {149, 60, 1}, {151, 60, 2}, {950, 40, std::nullopt}, {-30, 50, 0}, {2000, 100, std::nullopt}};
    for (const auto& c : cases) {
        const auto n = s.nearest(c.at, c.within);
        // Compared as optionals, so finding nothing differs from finding the value 0, which the
        // first case expects.
        EXPECT_EQ(n ? std::optional<std::int32_t>(n->value) : std::nullopt, c.value) << c.at;
    }
}

TEST(TrendCsv, LineFormat) {
    // Milliseconds become seconds with three decimals, and a time below zero is written as zero. A
    // missing value leaves its field empty but keeps the comma, so the columns stay in place. The
    // smallest value is spelled as a subtraction because 2147483648 does not fit an int.
    struct Case {
        std::int64_t ms;
        std::optional<std::int32_t> position, velocity;
        const char* line;
    } cases[] = {
        {0, 12345, std::nullopt, "0.000,12345,"},
        {1, std::nullopt, -1, "0.001,,-1"},
        {12345, -2147483647 - 1, std::nullopt, "12.345,-2147483648,"},
        {600000, std::nullopt, 2147483647, "600.000,,2147483647"},
        {-5, 7, std::nullopt, "0.000,7,"},
    };
    for (const auto& c : cases) EXPECT_EQ(trend::csvLine(c.ms, c.position, c.velocity), c.line);
    EXPECT_STREQ(trend::kCsvHeader, "time,position,velocity");
}

TEST(TrendCsv, RecorderWritesEachLineAtOnce) {
    namespace fs = std::filesystem;
    // The random suffix keeps runs at the same time apart; creating the folder fails if the name
    // is already there.
    const fs::path dir = fs::temp_directory_path() / ("trend-csv-" + std::to_string(std::random_device{}()));
    ASSERT_TRUE(fs::create_directory(dir));
    const std::string path = (dir / "rec.csv").string();
    trend::CsvRecorder rec;
    // The second argument is the recording's zero: a sample at 2500 is written as 1.500.
    ASSERT_TRUE(rec.open(path, 1000));
    EXPECT_TRUE(rec.position(1000, 5));
    // Already in the file while it is still open: flushed per line.
    EXPECT_EQ(readFile(path), "time,position,velocity\n0.000,5,\n");
    EXPECT_TRUE(rec.velocity(2500, -3));
    EXPECT_EQ(readFile(path), "time,position,velocity\n0.000,5,\n1.500,,-3\n");
    // The header is not counted.
    EXPECT_EQ(rec.lines(), 2u);
    rec.close();
    // After closing, a sample is refused and not written.
    EXPECT_FALSE(rec.position(3000, 1));
    // A new recording replaces the file.
    ASSERT_TRUE(rec.open(path, 0));
    rec.close();
    // The header is written on opening, so a recording without samples still has it.
    EXPECT_EQ(readFile(path), "time,position,velocity\n");
    fs::remove_all(dir);
}

TEST(TrendCsv, RecorderReportsWhatItCannotWrite) {
    trend::CsvRecorder rec;
    EXPECT_FALSE(rec.open("/nonexistent-dir/rec.csv", 0));
    EXPECT_FALSE(rec.recording());
    EXPECT_FALSE(rec.error().empty());
    // A full device: the recording stops and says why.
    if (FILE* probe = std::fopen("/dev/full", "w")) {
        // The probe only tells whether this system has such a device; without it the block is
        // skipped.
        std::fclose(probe);
        // Either step may be the one that fails, depending on when the first bytes are pushed out.
        // The sample is tried only if opening succeeded.
        ASSERT_TRUE(!rec.open("/dev/full", 0) || !rec.position(0, 1));
        // The failed write itself ends the recording; no close is called here.
        EXPECT_FALSE(rec.recording());
        EXPECT_FALSE(rec.error().empty());
    }
}
