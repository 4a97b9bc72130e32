// The scan's conversation without sockets: the request and where it goes in,
// answers and the devices they make out. The scan window, `odrim scan` and
// `odrim commission` all take their answers through it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "discovery/scan_rules.hpp"
#include "enip/frames.hpp"

namespace discovery {

struct Answer {
    std::string address;  // the sender, dotted
    ReplyRow row;
    std::uint16_t productCode = 0;
};

struct Device {
    Answer answer;
    // Another serial number answered from the same address.
    bool conflict = false;
};

class Scan {
public:
    explicit Scan(std::vector<std::string> targets);

    const std::vector<std::string>& targets() const { return targets_; }
    // The ListIdentity datagram sent to every target.
    const enip::Bytes& request() const { return request_; }

    // A datagram from `peer`: the answer it makes, when it is one.
    std::optional<Answer> take(std::span<const std::uint8_t> datagram, const std::string& peer);
    // Every answer accepted, in arrival order (a device answering twice twice).
    const std::vector<Answer>& answers() const { return answers_; }
    // One per device, in the order each first answered: a device answering
    // twice is one device; one address answering with two serial numbers is
    // two devices, both in conflict.
    std::vector<Device> devices() const;
    void clear() { answers_.clear(); }

private:
    std::vector<std::string> targets_;
    enip::Bytes request_;
    std::vector<Answer> answers_;
};

}  // namespace discovery
