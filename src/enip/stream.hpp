// Cuts encapsulation frames out of the TCP byte stream by their Length field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "enip/frames.hpp"

namespace enip {

class FrameAssembler {
public:
    // No reply this tool asks for comes near this; a larger Length means the
    // stream is broken or hostile, and buffering for it would be unbounded.
    static constexpr std::size_t kMaxLength = 4096;

    enum class Result { Ok, Broken };

    // Appends every frame completed by `data` to `out`, in stream order. A
    // partial frame is kept for the next call. After Broken nothing more is
    // accepted until reset().
    Result feed(std::span<const std::uint8_t> data, std::vector<Bytes>& out);
    void reset();
    std::size_t buffered() const { return buffer_.size(); }
    bool broken() const { return broken_; }

private:
    Bytes buffer_;
    bool broken_ = false;
};

}  // namespace enip
