// A datagram arriving at the scan's socket, and the address texts the scan
// works with. A row holds only bytes that arrived; nothing past the
// datagram or the reply buffer is read.
//
// Input: the datagram. Its first byte also splits a copy of the input into
// two texts for the broadcast-address rules.
#include <algorithm>
#include <string>

#include "check.hpp"
#include "discovery/scan_rules.hpp"
#include "enip/frames.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> datagram(data, size);
    const auto row = discovery::readReply(datagram);
    const std::size_t buffered = std::min(size, enip::kReplyBufferSize);
    if (row) {
        FUZZ_CHECK(buffered > enip::kOffNameLength);
        FUZZ_CHECK(data[0] == 0x63 && data[1] == 0 && data[26] == 0x0C && data[27] == 0);
        const std::size_t want = data[enip::kOffNameLength];
        FUZZ_CHECK(row->name.size() == std::min(want, enip::kReplyBufferSize - enip::kOffName));
        FUZZ_CHECK(enip::kOffName + row->name.size() <= buffered);
        FUZZ_CHECK(std::equal(row->name.begin(), row->name.end(), data + enip::kOffName,
                              [](char c, std::uint8_t u) { return static_cast<std::uint8_t>(c) == u; }));
        FUZZ_CHECK(row->serial.size() == 8);
        FUZZ_CHECK(row->revision ==
                   std::to_string(data[enip::kOffRevMajor]) + "." + std::to_string(data[enip::kOffRevMinor]));
    }

    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t split = std::min<std::size_t>(data[0], text.size());
    const std::string address = text.substr(0, split), mask = text.substr(split);
    if (const auto a = discovery::parseDotted(address)) FUZZ_CHECK(discovery::parseDotted(discovery::dottedText(*a)) == a);
    if (const auto b = discovery::broadcastAddress(address, mask)) FUZZ_CHECK(discovery::parseDotted(*b).has_value());
    const std::string addresses[] = {address, mask};
    const std::string masks[] = {mask, "255.255.255.0"};
    const discovery::EntryText entries[] = {{addresses[0], masks[0]}, {addresses[1], masks[1]}};
    std::vector<std::string> targets;
    discovery::appendTargets(targets, entries);
    FUZZ_CHECK(targets.size() <= 2);
    return 0;
}
