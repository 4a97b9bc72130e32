// The history of one polled value: a ring of timestamped samples bounded by
// the longest span shown, with breaks where polling stopped.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace trend {

// The longest span the window offers, and the fastest a series can fill.
constexpr std::int64_t kLongestSpanMs = 10 * 60 * 1000;
constexpr std::int64_t kMaxSamplesPerSecond = 100;
constexpr std::size_t kCapacity = static_cast<std::size_t>(kLongestSpanMs / 1000 * kMaxSamplesPerSecond);

struct Sample {
    std::int64_t ms = 0;
    std::int32_t value = 0;
    // The line is not drawn from the previous sample to this one.
    bool breakBefore = false;
};

struct Point {
    double ms = 0;
    double value = 0;
    bool operator==(const Point&) const = default;
};

// Points of one unbroken stretch of line.
using Segment = std::vector<Point>;

class Series {
public:
    explicit Series(std::size_t capacity = kCapacity, std::int64_t keepMs = kLongestSpanMs);

    // Times never run backwards: an earlier time is taken as the last one.
    void add(std::int64_t ms, std::int32_t value);
    // The next sample starts a new stretch of line.
    void markGap();
    void clear();

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // i = 0 is the oldest kept.
    const Sample& at(std::size_t i) const { return ring_[(head_ + i) % ring_.size()]; }
    const Sample& newest() const { return at(count_ - 1); }

    // The sample nearest to `ms` no further than `within` from it.
    std::optional<Sample> nearest(std::int64_t ms, std::int64_t within) const;

    // What to draw of [from, to] in `columns` columns: at most the first,
    // the lowest, the highest and the last sample of each column, in time
    // order, so a spike of one sample survives and the line stays bounded
    // whatever the poll rate. Breaks start new segments.
    std::vector<Segment> envelope(std::int64_t from, std::int64_t to, int columns) const;

private:
    std::size_t lowerBound(std::int64_t ms) const;
    void dropOlderThan(std::int64_t ms);

    std::vector<Sample> ring_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::int64_t keepMs_;
    bool gapPending_ = false;
};

// Lowest and highest value of the points, if any.
std::optional<std::pair<double, double>> valueRange(const std::vector<Segment>& segments);

}  // namespace trend
