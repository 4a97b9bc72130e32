/*
 * Collects stream bytes in one buffer and cuts complete frames from its front; one call may finish
 * several or none.
 */
#include "enip/stream.hpp"

namespace enip {

FrameAssembler::Result FrameAssembler::feed(std::span<const std::uint8_t> data, std::vector<Bytes>& out) {
    if (broken_) return Result::Broken;
    buffer_.insert(buffer_.end(), data.begin(), data.end());
    std::size_t pos = 0;
    while (buffer_.size() - pos >= kHeaderSize) {
        const std::size_t length = readLe16(&buffer_[pos + kOffLength]);
        // Tested before the body is waited for. Frames cut earlier in the same call stay in `out`
        // even when Broken is returned.
        if (length > kMaxLength) {
            broken_ = true;
            buffer_.clear();
            return Result::Broken;
        }
        // Length excludes the header.
        const std::size_t total = kHeaderSize + length;
        if (buffer_.size() - pos < total) break;
        out.emplace_back(buffer_.begin() + static_cast<std::ptrdiff_t>(pos),
                         buffer_.begin() + static_cast<std::ptrdiff_t>(pos + total));
        pos += total;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos));
    return Result::Ok;
}

void FrameAssembler::reset() {
    buffer_.clear();
    broken_ = false;
}

}  // namespace enip
