// A session's link for tests without a socket: every frame it writes, kept.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "enip/frames.hpp"
#include "session/session.hpp"

namespace testreplies {

struct Wire : session::Link {
    std::vector<enip::Bytes> frames;
    void write(std::span<const std::uint8_t> f) override { frames.emplace_back(f.begin(), f.end()); }
};

}  // namespace testreplies
