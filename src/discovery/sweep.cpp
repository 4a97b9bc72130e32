/*
 * Covers the steps of an address sweep: reading the ranges, handing out addresses, pacing the
 * sends and collecting answers. parseRanges turns text into sorted ranges that neither overlap nor
 * touch, and inRanges relies on that order. AddressCursor walks a range list one address per call,
 * while Pacer says how many sends are due at a given time. Sweep keeps one answer per pair of
 * sender and serial number, from which devices() finds address conflicts.
 */
#include "discovery/sweep.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <map>

#include "rules/identity.hpp"

namespace discovery {

namespace {

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::uint32_t address(const std::string& text, const std::string& part) {
    const auto a = parseDotted(text);
    if (!a) throw RangeError("'" + part + "' is no range: '" + text + "' is no IPv4 address");
    return *a;
}

Range onePart(const std::string& part) {
    if (const auto slash = part.find('/'); slash != std::string::npos) {
        const std::uint32_t base = address(part.substr(0, slash), part);
        const std::string bits = part.substr(slash + 1);
        unsigned prefix = 0;
        const auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
        // The end check refuses trailing text such as "24x", which from_chars alone would read as
        // 24.
        if (bits.empty() || ec != std::errc() || end != bits.data() + bits.size() || prefix > 32)
            throw RangeError("'" + part + "' is no range: the prefix length must be 0 to 32");
        // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined.
        const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - prefix);
        Range r{base & mask, base | ~mask};
        // The network and broadcast addresses are no device's.
        if (prefix < 31) {
            ++r.first;
            --r.last;
        }
        return r;
    }
    if (const auto dash = part.find('-'); dash != std::string::npos) {
        Range r{address(trim(part.substr(0, dash)), part), address(trim(part.substr(dash + 1)), part)};
        if (r.last < r.first) throw RangeError("'" + part + "' is no range: it ends before it starts");
        return r;
    }
    const std::uint32_t a = address(part, part);
    return {a, a};
}

constexpr std::uint32_t kMulticast = 0xE0000000u;  // 224.0.0.0 and above

}  // namespace

std::vector<Range> parseRanges(const std::string& text) {
    std::vector<Range> ranges;
    std::size_t start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        const std::string part = trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        // Also reached for empty text and after a trailing comma, so a returned list has at least
        // one range.
        if (part.empty()) throw RangeError("an empty range in '" + text + "'");
        Range r = onePart(part);
        // As first never exceeds last, testing one end against each limit covers the whole range.
        if (r.first < 0x01000000u)
            throw RangeError("'" + part + "' reaches into 0.0.0.0/8, which holds no device address");
        if (r.last >= kMulticast)
            throw RangeError("'" + part + "' reaches 224.0.0.0 or above: multicast and reserved addresses are not swept");
        ranges.push_back(r);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
    std::vector<Range> merged;
    for (const Range& r : ranges) {
        if (!merged.empty() && std::uint64_t(r.first) <= std::uint64_t(merged.back().last) + 1)
            merged.back().last = std::max(merged.back().last, r.last);
        else
            merged.push_back(r);
    }
    // Counted after merging, so overlapping ranges do not use up the limit twice.
    const std::uint64_t n = addressCount(merged);
    if (n > kMaxSweepAddresses)
        throw RangeError("the ranges hold " + std::to_string(n) + " addresses; a sweep takes at most " +
                         std::to_string(kMaxSweepAddresses) + " (a /8)");
    return merged;
}

std::uint64_t addressCount(std::span<const Range> ranges) {
    std::uint64_t n = 0;
    for (const Range& r : ranges) n += r.size();
    return n;
}

bool inRanges(std::span<const Range> ranges, std::uint32_t address) {
    // Finds the first range starting after the address; only the one before it can hold the
    // address. The ranges must be sorted and disjoint.
    const auto it = std::upper_bound(ranges.begin(), ranges.end(), address,
                                     [](std::uint32_t a, const Range& r) { return a < r.first; });
    return it != ranges.begin() && address <= std::prev(it)->last;
}

// total_ is counted from ranges_, not from the moved parameter, so ranges_ must be declared before
// total_.
AddressCursor::AddressCursor(std::vector<Range> ranges) : ranges_(std::move(ranges)), total_(addressCount(ranges_)) {}

std::optional<std::uint32_t> AddressCursor::next() {
    while (index_ < ranges_.size()) {
        const Range& r = ranges_[index_];
        if (offset_ < r.size()) {
            ++taken_;
            return static_cast<std::uint32_t>(r.first + offset_++);
        }
        ++index_;
        offset_ = 0;
    }
    return std::nullopt;
}

// Both values are raised to at least 1; nextDueMs divides by the rate.
Pacer::Pacer(std::uint32_t ratePerSecond, std::uint32_t maxBurst)
    : rate_(std::max<std::uint32_t>(1, ratePerSecond)), maxBurst_(std::max<std::uint32_t>(1, maxBurst)) {}

// Returns how many sends are due and counts them as sent at once, so the caller must send that
// many. At rate 100, 25 ms after an origin with nothing sent, 25 * 100 / 1000 + 1 = 3 are allowed
// in all.
std::uint64_t Pacer::due(std::int64_t nowMs) {
    // A time before the origin would turn into a huge unsigned difference below.
    if (nowMs < originMs_) return 0;
    // Due by now since the origin: the first at the origin itself.
    std::uint64_t allowed = originSent_ + std::uint64_t(nowMs - originMs_) * rate_ / 1000 + 1;
    if (allowed <= sent_) return 0;
    std::uint64_t n = allowed - sent_;
    if (n > maxBurst_) {
        // A stall: send a burst's worth, and pace on from now.
        n = maxBurst_;
        originMs_ = nowMs;
        // The - 1 offsets the + 1 in allowed: with 10 sent and a burst of 5 this is 14, so 15 are
        // allowed now and none is due again at once.
        originSent_ = sent_ + n - 1;
    }
    sent_ += n;
    return n;
}

std::int64_t Pacer::nextDueMs() const {
    // The smallest t with originSent + (t - origin) * rate / 1000 + 1 > sent.
    const std::uint64_t need = sent_ - originSent_;  // >= 1 once anything went
    if (sent_ == 0) return originMs_;
    // Rounded up, or due() would still give 0 at that time: at rate 300 with need 1 this is 4 ms,
    // as 3 ms yields only 900 / 1000.
    return originMs_ + static_cast<std::int64_t>((need * 1000 + rate_ - 1) / rate_);
}

std::optional<Answer> Sweep::take(std::span<const std::uint8_t> datagram, const std::string& peer) {
    const auto row = readReply(datagram);
    if (!row) return std::nullopt;
    // Tested before the limit, so repeats from a device already kept do not raise dropped_.
    if (seen_.count({peer, row->serial})) return std::nullopt;
    if (answers_.size() >= kMaxDevices) {
        // The pair is not entered in seen_, so a device turned away counts again with each further
        // answer.
        ++dropped_;
        return std::nullopt;
    }
    seen_.emplace(peer, row->serial);
    const auto id = rules::parseIdentity(datagram);
    answers_.push_back({peer, *row, id ? id->productCode() : std::uint16_t{0}});
    return answers_.back();
}

std::vector<Device> Sweep::devices() const {
    std::map<std::string, int> perAddress;
    for (const Answer& a : answers_) ++perAddress[a.address];
    std::vector<Device> devices;
    devices.reserve(answers_.size());
    // Answers are unique by address and serial, so more than one at an address means different
    // serials there.
    for (const Answer& a : answers_) devices.push_back({a, perAddress[a.address] > 1});
    return devices;
}

}  // namespace discovery
