/*
 * Translates DHCP and BOOTP packets between wire bytes and a Message. Decoding reads the fixed
 * header by offset, then gathers options by code into a map, from the vendor area and, when
 * overloaded, from the file and sname fields. Encoding writes the same header with those two
 * fields empty and puts the options after the cookie. Numbers are big-endian on the wire, and the
 * typed accessors interpret the raw option bytes only when asked.
 */
#include "dhcp/message.hpp"

#include <cstdio>

namespace dhcp {

namespace {

// The caller must have checked that four bytes are there. Bytes 192, 168, 1, 10 give 0xC0A8010A,
// so an address has its first octet in the top bits.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void putBe32(Bytes& out, std::uint32_t v) {
    // The shift must be signed: it runs 24, 16, 8, 0 and the loop ends at -8.
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// Options from `area` into `options`; false when one runs past the end.
bool readOptions(std::span<const std::uint8_t> area, std::map<std::uint8_t, Bytes>& options) {
    std::size_t i = 0;
    while (i < area.size()) {
        const std::uint8_t code = area[i++];
        // Pad and end are single bytes with no length after them, so both are handled before a
        // length is read.
        if (code == option::kPad) continue;
        if (code == option::kEnd) return true;
        if (i >= area.size()) return false;
        const std::size_t length = area[i++];
        // Compared with what is left rather than as i + length against the size: with 3 bytes
        // left, a length of 4 is refused.
        if (length > area.size() - i) return false;
        // A code seen again adds to its earlier value, which joins long options sent in parts,
        // also across the overloaded fields.
        Bytes& value = options[code];
        value.insert(value.end(), area.begin() + static_cast<std::ptrdiff_t>(i),
                     area.begin() + static_cast<std::ptrdiff_t>(i + length));
        i += length;
    }
    return true;  // no end option: what came is taken
}

}  // namespace

const char* typeName(std::optional<Type> type) {
    if (!type) return "bootp";
    switch (*type) {
        case Type::Discover: return "discover";
        case Type::Offer: return "offer";
        case Type::Request: return "request";
        case Type::Decline: return "decline";
        case Type::Ack: return "ack";
        case Type::Nak: return "nak";
        case Type::Release: return "release";
        case Type::Inform: return "inform";
    }
    return "unknown";
}

std::optional<Type> Message::type() const {
    const auto it = options.find(option::kMessageType);
    // A missing type and one of the wrong length look the same to the caller: no type, which
    // typeName calls "bootp".
    if (it == options.end() || it->second.size() != 1) return std::nullopt;
    const std::uint8_t t = it->second[0];
    if (t < 1 || t > 8) return std::nullopt;
    return static_cast<Type>(t);
}

std::string Message::mac() const {
    // Only Ethernet addresses (type 1, 6 bytes) have a text form; others give an empty string.
    if (htype != 1 || hlen != 6) return {};
    // Six pairs of digits, five colons and the closing zero: 12 + 5 + 1 = 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", chaddr[0], chaddr[1], chaddr[2], chaddr[3],
                  chaddr[4], chaddr[5]);
    return text;
}

std::optional<Address> Message::address(std::uint8_t code) const {
    const auto it = options.find(code);
    if (it == options.end() || it->second.size() != 4) return std::nullopt;
    return be32(it->second.data());
}

std::string Message::text(std::uint8_t code) const {
    const auto it = options.find(code);
    // An absent option and an empty one both give an empty string. Bytes are taken as they are,
    // zero bytes included.
    if (it == options.end()) return {};
    return std::string(it->second.begin(), it->second.end());
}

void Message::setAddress(std::uint8_t code, Address a) {
    Bytes v;
    putBe32(v, a);
    options[code] = v;
}

// Addresses and 32-bit numbers share one wire form, four big-endian bytes.
void Message::setNumber(std::uint8_t code, std::uint32_t v) { setAddress(code, v); }

std::optional<Message> decode(std::span<const std::uint8_t> bytes) {
    // Every fixed offset read below relies on this check.
    if (bytes.size() < kFixedSize) return std::nullopt;
    Message m;
    const std::uint8_t* p = bytes.data();
    m.op = p[0];
    m.htype = p[1];
    m.hlen = p[2];
    m.hops = p[3];
    m.xid = be32(p + 4);
    m.secs = static_cast<std::uint16_t>((p[8] << 8) | p[9]);
    m.flags = static_cast<std::uint16_t>((p[10] << 8) | p[11]);
    m.ciaddr = be32(p + 12);
    m.yiaddr = be32(p + 16);
    m.siaddr = be32(p + 20);
    m.giaddr = be32(p + 24);
    std::copy(p + 28, p + 44, m.chaddr.begin());
    const auto vendor = bytes.subspan(kFixedSize);
    // Without the cookie the packet still decodes as plain BOOTP, with no options.
    if (vendor.size() >= 4 && std::equal(kMagicCookie.begin(), kMagicCookie.end(), vendor.begin())) {
        m.cookie = true;
        if (!readOptions(vendor.subspan(4), m.options)) return std::nullopt;
        // Option 52: more options in the file and sname fields.
        if (const auto it = m.options.find(option::kOverload); it != m.options.end()) {
            if (it->second.size() != 1 || it->second[0] < 1 || it->second[0] > 3) return std::nullopt;
            // Copied out first, as the erase ends the iterator's life.
            const std::uint8_t overload = it->second[0];
            m.options.erase(it);
            // Bit 1 stands for file and bit 2 for sname, so 3 means both. File is read first,
            // which sets the order in which split values are joined.
            if ((overload & 1) && !readOptions(bytes.subspan(108, 128), m.options)) return std::nullopt;
            if ((overload & 2) && !readOptions(bytes.subspan(44, 64), m.options)) return std::nullopt;
            m.options.erase(option::kOverload);  // only the vendor area's counts
        }
    }
    return m;
}

Bytes encode(const Message& m) {
    Bytes out;
    out.reserve(kBootpMinimum);
    out.push_back(m.op);
    out.push_back(m.htype);
    out.push_back(m.hlen);
    out.push_back(m.hops);
    putBe32(out, m.xid);
    out.push_back(static_cast<std::uint8_t>(m.secs >> 8));
    out.push_back(static_cast<std::uint8_t>(m.secs));
    out.push_back(static_cast<std::uint8_t>(m.flags >> 8));
    out.push_back(static_cast<std::uint8_t>(m.flags));
    putBe32(out, m.ciaddr);
    putBe32(out, m.yiaddr);
    putBe32(out, m.siaddr);
    putBe32(out, m.giaddr);
    out.insert(out.end(), m.chaddr.begin(), m.chaddr.end());
    out.resize(kFixedSize, 0);  // sname and file: empty
    if (m.cookie || !m.options.empty()) {
        out.insert(out.end(), kMagicCookie.begin(), kMagicCookie.end());
        for (const auto& [code, value] : m.options) {
            // sname and file are written empty: nothing is overloaded.
            if (code == option::kOverload) continue;
            // A value longer than 255 bytes goes in parts (RFC 3396).
            std::size_t at = 0;
            // The body runs at least once, so an empty value still gets its code and a zero
            // length. A value of 300 bytes goes out as parts of 255 and 45.
            do {
                const std::size_t n = std::min<std::size_t>(255, value.size() - at);
                out.push_back(code);
                out.push_back(static_cast<std::uint8_t>(n));
                out.insert(out.end(), value.begin() + static_cast<std::ptrdiff_t>(at),
                           value.begin() + static_cast<std::ptrdiff_t>(at + n));
                at += n;
            } while (at < value.size());
        }
        out.push_back(option::kEnd);
    }
    // The padding follows the end option, where readOptions no longer looks.
    if (out.size() < kBootpMinimum) out.resize(kBootpMinimum, 0);
    return out;
}

std::string dottedText(Address a) {
    return std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 0xFF) + '.' + std::to_string((a >> 8) & 0xFF) +
           '.' + std::to_string(a & 0xFF);
}

}  // namespace dhcp
