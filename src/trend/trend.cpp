/*
 * Keeps timestamped samples in a fixed ring and reduces a stretch of them to line segments for
 * drawing. add() keeps the times in ascending order, and the binary search behind nearest() and
 * envelope() depends on that. A gap is stored as a flag on the sample that follows it, and
 * envelope() starts a new segment there. valueRange() then takes the extremes of the reduced
 * points.
 */
#include "trend/trend.hpp"

#include <algorithm>

namespace trend {

// At least one slot, as indexes are taken modulo the ring's size.
Series::Series(std::size_t capacity, std::int64_t keepMs) : ring_(std::max<std::size_t>(capacity, 1)), keepMs_(keepMs) {}

void Series::add(std::int64_t ms, std::int32_t value) {
    if (count_ > 0) ms = std::max(ms, newest().ms);
    Sample s{ms, value, gapPending_ && count_ > 0};
    gapPending_ = false;
    // A full ring gives up its oldest sample: with 3 slots and head_ 0, head_ becomes 1 and count_
    // 2, so the write lands on the freed slot 0.
    if (count_ == ring_.size()) {
        head_ = (head_ + 1) % ring_.size();
        --count_;
    }
    ring_[(head_ + count_) % ring_.size()] = s;
    ++count_;
    dropOlderThan(ms - keepMs_);
}

void Series::markGap() { gapPending_ = true; }

void Series::clear() {
    head_ = 0;
    count_ = 0;
    gapPending_ = false;
}

void Series::dropOlderThan(std::int64_t ms) {
    while (count_ > 0 && at(0).ms < ms) {
        head_ = (head_ + 1) % ring_.size();
        --count_;
    }
}

// Index of the first sample at or after `ms`.
std::size_t Series::lowerBound(std::int64_t ms) const {
    std::size_t lo = 0, hi = count_;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (at(mid).ms < ms)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

std::optional<Sample> Series::nearest(std::int64_t ms, std::int64_t within) const {
    if (count_ == 0) return std::nullopt;
    const std::size_t i = lowerBound(ms);
    std::optional<Sample> best;
    auto consider = [&](std::size_t k) {
        if (k >= count_) return;
        const Sample& s = at(k);
        const std::int64_t d = s.ms > ms ? s.ms - ms : ms - s.ms;
        if (d > within) return;
        if (!best || d < (best->ms > ms ? best->ms - ms : ms - best->ms)) best = s;
    };
    // With times in order, only the two neighbours of `ms` can be nearest; at equal distance the
    // earlier one stays.
    if (i > 0) consider(i - 1);
    consider(i);
    return best;
}

std::vector<Segment> Series::envelope(std::int64_t from, std::int64_t to, int columns) const {
    std::vector<Segment> out;
    if (count_ == 0 || to < from || columns < 1) return out;
    std::size_t i = lowerBound(from);
    // The sample before the window, so the line reaches its left edge.
    if (i > 0 && (i == count_ || !at(i).breakBefore)) --i;
    // Both ends count, so the width is never zero: for 0 to 999 in 10 columns, 999 falls in column
    // 9.
    const double width = static_cast<double>(to - from + 1);

    Segment seg;
    auto flush = [&] {
        if (!seg.empty()) out.push_back(std::move(seg));
        seg.clear();
    };
    // The first, lowest, highest and last sample of the current column.
    struct Column {
        // -2 means no column is open; -1 is taken by the sample before the window.
        long index = -2;
        std::size_t first = 0, low = 0, high = 0, last = 0;
    } col;
    auto emit = [&] {
        if (col.index == -2) return;
        std::size_t picks[4] = {col.first, col.low, col.high, col.last};
        // Sorting the indexes restores time order, and a sample with several roles is drawn once:
        // 4, 6, 4, 7 becomes 4, 6, 7.
        std::sort(std::begin(picks), std::end(picks));
        const std::size_t* end = std::unique(std::begin(picks), std::end(picks));
        for (const std::size_t* p = picks; p != end; ++p)
            seg.push_back({static_cast<double>(at(*p).ms), static_cast<double>(at(*p).value)});
        col.index = -2;
    };

    for (; i < count_; ++i) {
        const Sample& s = at(i);
        if (s.ms > to) {
            // The sample after the window, so the line reaches its right edge.
            if (!s.breakBefore) {
                emit();
                seg.push_back({static_cast<double>(s.ms), static_cast<double>(s.value)});
            }
            break;
        }
        if (s.breakBefore) {
            // The open column belongs to the old segment, so it is emitted before the flush.
            emit();
            flush();
        }
        const long c = s.ms < from ? -1
                                   : std::min<long>(columns - 1, static_cast<long>(static_cast<double>(s.ms - from) *
                                                                                    columns / width));
        if (c != col.index) {
            emit();
            col = {c, i, i, i, i};
            continue;
        }
        if (s.value < at(col.low).value) col.low = i;
        if (s.value > at(col.high).value) col.high = i;
        col.last = i;
    }
    emit();
    flush();
    return out;
}

// Empty when the segments hold no points; the first point sets both ends.
std::optional<std::pair<double, double>> valueRange(const std::vector<Segment>& segments) {
    std::optional<std::pair<double, double>> r;
    for (const auto& seg : segments)
        for (const auto& p : seg) {
            if (!r)
                r = {p.value, p.value};
            else
                r = std::pair{std::min(r->first, p.value), std::max(r->second, p.value)};
        }
    return r;
}

}  // namespace trend
