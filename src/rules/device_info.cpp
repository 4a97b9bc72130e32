/*
 * Decodes attribute bytes from a device into numbers, strings and flag structs, puts status codes
 * into words, and parses the numbers and hex an operator types. The small readers check the length
 * before touching a byte and return nothing when data is short; the larger ones are built from
 * them. The decoders for status words take values already read, so they cannot fail.
 */
#include "rules/device_info.hpp"

namespace rules {

std::optional<std::uint16_t> readUint(Data d) {
    if (d.size() < 2) return std::nullopt;
    // Low byte first: 34 12 reads as 0x1234.
    return static_cast<std::uint16_t>(d[0] | (d[1] << 8));
}

std::optional<std::uint32_t> readUdint(Data d) {
    if (d.size() < 4) return std::nullopt;
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more shifted by
    // 24 would not fit.
    return static_cast<std::uint32_t>(d[0]) | (static_cast<std::uint32_t>(d[1]) << 8) |
           (static_cast<std::uint32_t>(d[2]) << 16) | (static_cast<std::uint32_t>(d[3]) << 24);
}

std::optional<std::string> readShortString(Data d) {
    // The empty test must come first: it guards d[0] and keeps size() - 1 from wrapping round. A
    // length byte of 0 gives an empty string, not a failure.
    if (d.empty() || d.size() - 1 < d[0]) return std::nullopt;
    return std::string(d.begin() + 1, d.begin() + 1 + d[0]);
}

std::optional<std::string> readString(Data d) {
    const auto n = readUint(d);
    // A value in n means at least two bytes are there, so size() - 2 cannot wrap.
    if (!n || d.size() - 2 < *n) return std::nullopt;
    return std::string(d.begin() + 2, d.begin() + 2 + *n);
}

std::optional<std::vector<std::uint32_t>> readUdints(Data d, std::size_t count) {
    if (d.size() < 4 * count) return std::nullopt;
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(*readUdint(d.subspan(4 * i)));
    return out;
}

IdentityStatus decodeIdentityStatus(std::uint16_t w) {
    IdentityStatus s;
    s.owned = w & 0x0001;
    s.configured = w & 0x0004;
    // For 0x0034 this gives 3, and the 4 left in the low bits sets configured.
    s.extended = static_cast<std::uint8_t>((w >> 4) & 0x0F);
    s.minorRecoverable = w & 0x0100;
    s.minorUnrecoverable = w & 0x0200;
    s.majorRecoverable = w & 0x0400;
    s.majorUnrecoverable = w & 0x0800;
    return s;
}

const char* extendedStatusText(std::uint8_t nibble) {
    switch (nibble & 0x0F) {
        case 0: return "self-testing or unknown";
        case 1: return "firmware update in progress";
        case 2: return "at least one faulted I/O connection";
        case 3: return "no I/O connections established";
        case 4: return "non-volatile configuration bad";
        case 5: return "major fault";
        case 6: return "at least one I/O connection in run mode";
        case 7: return "at least one I/O connection established, all in idle mode";
        case 8:
        case 9: return "reserved";
        default: return "vendor specific";
    }
}

const char* configMethodText(std::uint32_t control) {
    switch (control & 0x0F) {
        case 0: return "static";
        case 1: return "BOOTP";
        case 2: return "DHCP";
        default: return "reserved";
    }
}

const char* interfaceStatusText(std::uint32_t status) {
    switch (status & 0x0F) {
        case 0: return "not configured";
        case 1: return "configured (BOOTP, DHCP or stored)";
        case 2: return "configured by hardware settings";
        default: return "reserved";
    }
}

std::vector<std::string> capabilityNames(std::uint32_t capability) {
    static constexpr const char* kNames[] = {"BOOTP client",       "DNS client",
                                             "DHCP client",        "DHCP-DNS update",
                                             "configuration settable", "hardware configurable",
                                             "change requires reset",  "address conflict detection"};
    std::vector<std::string> out;
    // Bits above the named ones are ignored. For 0x14, bits 2 and 4 give "DHCP client" and
    // "configuration settable".
    for (std::size_t bit = 0; bit < std::size(kNames); ++bit)
        if (capability & (1u << bit)) out.emplace_back(kNames[bit]);
    return out;
}

std::optional<InterfaceConfig> readInterfaceConfig(Data d) {
    // Five addresses of 4 bytes and the domain's 2-byte length make 22. With that many present,
    // the dereferences below cannot meet an empty result.
    if (d.size() < 22) return std::nullopt;
    InterfaceConfig c;
    c.ip = *readUdint(d);
    c.mask = *readUdint(d.subspan(4));
    c.gateway = *readUdint(d.subspan(8));
    c.nameServer = *readUdint(d.subspan(12));
    c.nameServer2 = *readUdint(d.subspan(16));
    auto domain = readString(d.subspan(20));
    // A domain that announces more characters than were sent discards the whole configuration,
    // addresses included.
    if (!domain) return std::nullopt;
    c.domain = std::move(*domain);
    return c;
}

std::string dottedAddress(std::uint32_t v) {
    return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xFF) + "." + std::to_string((v >> 8) & 0xFF) +
           "." + std::to_string(v & 0xFF);
}

InterfaceFlags decodeInterfaceFlags(std::uint32_t f) {
    InterfaceFlags s;
    s.linkActive = f & 0x01;
    s.fullDuplex = f & 0x02;
    // For flags 0x0F this gives 3, "speed and duplex negotiated", with the link active and full
    // duplex.
    s.negotiation = static_cast<std::uint8_t>((f >> 2) & 0x07);
    s.manualSettingRequiresReset = f & 0x20;
    s.hardwareFault = f & 0x40;
    return s;
}

const char* negotiationText(std::uint8_t status) {
    switch (status) {
        case 0: return "auto-negotiation in progress";
        case 1: return "auto-negotiation and speed detection failed";
        case 2: return "auto-negotiation failed, speed detected";
        case 3: return "speed and duplex negotiated";
        case 4: return "auto-negotiation not attempted, forced speed and duplex";
        default: return "reserved";
    }
}

namespace {
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

// Blanks and signs are refused, since each character must be a digit of the base.
std::optional<std::uint32_t> parseCipNumber(std::string_view text, std::uint32_t max) {
    unsigned base = 10;
    // A bare "0x" is too short to count as a prefix, so it is read as decimal and fails at the
    // 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // Ten digits at most, leading zeros included, keep v within 64 bits even in hex (40 bits), so
    // the limit can wait until after the loop.
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : text) {
        const int d = hexDigit(c);
        // hexDigit takes letters in either base; the comparison with base is what rejects "1a" as
        // decimal.
        if (d < 0 || static_cast<unsigned>(d) >= base) return std::nullopt;
        v = v * base + static_cast<unsigned>(d);
    }
    if (v > max) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

std::optional<std::vector<std::uint8_t>> parseHexBytes(std::string_view text) {
    std::vector<std::uint8_t> out;
    // The first digit of a pair while its second is awaited, or -1 between pairs. "01 02" and
    // "0102" both give two bytes, while "0 1" fails at the blank.
    int high = -1;
    for (const char c : text) {
        if (c == ' ' || c == ':' || c == '\t') {
            if (high >= 0) return std::nullopt;  // a separator inside a pair
            continue;
        }
        const int d = hexDigit(c);
        if (d < 0) return std::nullopt;
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | d));
            high = -1;
        }
    }
    // An odd digit left at the end, as in "012", fails the whole text rather than losing the
    // digit.
    if (high >= 0) return std::nullopt;
    return out;
}

}  // namespace rules
