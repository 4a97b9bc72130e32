// A sweep of address ranges: unicast ListIdentity to every address, paced,
// for devices behind routers. The addresses are made one at a time from the
// ranges, so a sweep holds the ranges and its answers, never the addresses.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "discovery/scan.hpp"

namespace discovery {

// Text that names no range; what() says why, for the operator.
class RangeError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Inclusive, first <= last.
struct Range {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::uint64_t size() const { return std::uint64_t(last) - first + 1; }
    bool operator==(const Range&) const = default;
};

// At most a /8 per sweep: a larger one at any pace a plant network bears
// would run for days.
constexpr std::uint64_t kMaxSweepAddresses = std::uint64_t(1) << 24;

// "CIDR|FIRST-LAST[,...]": "10.1.0.0/16" (its network and broadcast
// addresses left out, except for /31 and /32, which have none),
// "10.1.0.20-10.1.0.40", "10.1.0.7" (one address). Ranges are sorted and
// merged, so an address in two of them is asked once. Refused: text that is
// no range, a range ending before it starts, 0.0.0.0/8, multicast and
// reserved addresses (224.0.0.0 and above), more than kMaxSweepAddresses.
std::vector<Range> parseRanges(const std::string& text);
std::uint64_t addressCount(std::span<const Range> ranges);
// Whether `address` lies in the sorted, merged ranges parseRanges gives.
bool inRanges(std::span<const Range> ranges, std::uint32_t address);

// The addresses of the ranges in order, one by one.
class AddressCursor {
public:
    explicit AddressCursor(std::vector<Range> ranges);
    std::optional<std::uint32_t> next();
    std::uint64_t taken() const { return taken_; }
    std::uint64_t total() const { return total_; }

private:
    std::vector<Range> ranges_;
    std::size_t index_ = 0;
    std::uint64_t offset_ = 0;
    std::uint64_t taken_ = 0;
    std::uint64_t total_ = 0;
};

// Datagrams due by a time at `rate` per second from the start: the first
// at once, then one every 1/rate s on average, never a burst to catch up
// on more than `maxBurst` after a stall of the sender.
class Pacer {
public:
    Pacer(std::uint32_t ratePerSecond, std::uint32_t maxBurst);
    // How many may go now (ms since the start); counted as sent.
    std::uint64_t due(std::int64_t nowMs);
    // When the next one is due, ms since the start.
    std::int64_t nextDueMs() const;

private:
    std::uint32_t rate_;
    std::uint32_t maxBurst_;
    std::uint64_t sent_ = 0;
    // Sending resumes from here after a stall: the lost time is not made up.
    std::int64_t originMs_ = 0;
    std::uint64_t originSent_ = 0;
};

// The answers of a sweep, each device once: the same (address, serial)
// twice is one device, as the local scan lists it.
class Sweep {
public:
    // Devices kept at most: far more than a plant holds, and a bound on what
    // a flood of forged answers can take.
    static constexpr std::size_t kMaxDevices = std::size_t(1) << 18;

    // An answer not heard before; nothing for a repeat, no answer, or one
    // past kMaxDevices (counted in `dropped`).
    std::optional<Answer> take(std::span<const std::uint8_t> datagram, const std::string& peer);
    std::size_t dropped() const { return dropped_; }
    // In the order each first answered, flagged as the local scan flags
    // one address answering with two serial numbers.
    std::vector<Device> devices() const;
    std::size_t found() const { return answers_.size(); }

private:
    std::set<std::pair<std::string, std::string>> seen_;
    std::vector<Answer> answers_;
    std::size_t dropped_ = 0;
};

}  // namespace discovery
