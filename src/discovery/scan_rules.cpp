/*
 * Works out where the broadcasts go and what a reply shows. Addresses pass through parseDotted
 * into 32-bit numbers, where the mask arithmetic is done, and return to text through dottedText.
 * readReply stands apart: it checks a datagram's length and kind before it takes out the fields of
 * a row.
 */
#include "discovery/scan_rules.hpp"

#include <algorithm>
#include <charconv>

#include "rules/format.hpp"
#include "enip/frames.hpp"
#include "enip/objects.hpp"

namespace discovery {

std::optional<std::uint32_t> parseDotted(const std::string& text) {
    std::uint32_t value = 0;
    const char* p = text.data();
    const char* const end = text.data() + text.size();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (p == end || *p != '.') return std::nullopt;
            ++p;
        }
        const char* const start = p;
        while (p != end && *p >= '0' && *p <= '9' && p - start < 3) ++p;
        if (p == start) return std::nullopt;
        unsigned octet = 0;
        std::from_chars(start, p, octet);
        if (octet > 255) return std::nullopt;
        value = (value << 8) | octet;
    }
    if (p != end) return std::nullopt;
    return value;
}

std::string dottedText(std::uint32_t a) {
    return std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 0xFF) + '.' + std::to_string((a >> 8) & 0xFF) +
           '.' + std::to_string(a & 0xFF);
}

std::optional<std::string> broadcastAddress(const std::string& address, const std::string& mask) {
    const auto a = parseDotted(address);
    const auto m = parseDotted(mask);
    if (!a || *a == 0 || !m) return std::nullopt;
    return dottedText(*a | ~*m);
}

void appendTargets(std::vector<std::string>& targets, std::span<const EntryText> entries) {
    for (const auto& e : entries) {
        const auto a = parseDotted(e.address);
        // Text that is no address leaves a empty, so it does not end the walk; broadcastAddress
        // then yields nothing for it.
        if (a && *a == 0) return;  // not connected: the rest of this adapter is not visited
        if (auto b = broadcastAddress(e.address, e.mask)) targets.push_back(std::move(*b));
    }
}

std::optional<ReplyRow> readReply(std::span<const std::uint8_t> datagram) {
    const auto buf = datagram.first(std::min(datagram.size(), enip::kReplyBufferSize));
    // The size must exceed this offset for the length byte itself to be there, since it is read
    // below.
    if (buf.size() <= enip::kOffNameLength) return std::nullopt;
    if (buf[enip::kOffCommand] != enip::kCmdListIdentity || buf[enip::kOffCommand + 1] != 0x00) return std::nullopt;
    if (enip::readLe16(&buf[enip::kOffItemType]) != enip::identity::kItemType) return std::nullopt;
    // The whole name must have arrived, as far as the buffer reaches.
    const std::size_t nameEnd = std::min(enip::kOffName + buf[enip::kOffNameLength], enip::kReplyBufferSize);
    // nameEnd is already cut to the buffer, so a length byte of 50 shortens the name to 37
    // characters instead of failing here.
    if (buf.size() < nameEnd) return std::nullopt;
    ReplyRow row;
    row.name = rules::latin1Name(buf.subspan(enip::kOffName, nameEnd - enip::kOffName));
    row.revision = rules::revisionText(buf[enip::kOffRevMajor], buf[enip::kOffRevMinor]);
    row.serial = rules::serialText(buf.subspan(enip::kOffSerial, 4));
    return row;
}

}  // namespace discovery
