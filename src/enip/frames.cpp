/*
 * Builds the EtherNet/IP request frames and takes SendRRData replies apart. The fixed-size
 * requests start as a copy of a constant template, into which the path bytes, the session handle
 * and the sender context are written at fixed offsets. Generic requests reuse only the front of
 * the Get template and append a path of variable length, so their two length fields are computed
 * at the end. In the other direction, parseRouterReply walks the item list instead of relying on
 * fixed offsets, and contextCounter recovers the number that senderContext put into a request.
 */
#include "enip/frames.hpp"

#include <algorithm>
#include <cstring>

namespace enip {
namespace {

// The 23 bytes not listed are zero, so the length field is 0 and the frame is the bare header.
constexpr std::array<std::uint8_t, 24> kListIdentityTemplate = {0x63};

// The length field, 4, counts the four bytes after the header: protocol version 1 and option flags
// 0.
constexpr std::array<std::uint8_t, 28> kRegisterSessionTemplate = {
    0x65, 0x00, 0x04, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x01, 0x00, 0x00, 0x00};

// Bytes 4..7 and 12..19 are placeholders; the session handle and the sender
// context are always written over them.
constexpr std::array<std::uint8_t, 48> kGetTemplate = {
    0x6F, 0x00, 0x18, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0x00, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB2, 0x00, 0x08, 0x00,
    kSvcGetAttributeSingle, 0x03, 0x20, 0x00, 0x24, 0x00, 0x30, 0x00};

// The lengths 24 and 8 describe a request without data; buildSetAttributeSingle overwrites both
// once it knows how much data follows.
constexpr std::array<std::uint8_t, 48> kSetTemplate = {
    0x6F, 0x00, 0x18, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0x00, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB2, 0x00, 0x08, 0x00,
    kSvcSetAttributeSingle, 0x03, 0x20, 0x00, 0x24, 0x00, 0x30, 0x00};

// There is no attribute segment, so the path is 2 words and the frame 46 bytes. The lengths follow
// from that: 46 - 24 = 22 (0x16) after the header, and 46 - 40 = 6 in the data item.
constexpr std::array<std::uint8_t, 46> kSaveTemplate = {
    0x6F, 0x00, 0x16, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0x00, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB2, 0x00, 0x06, 0x00,
    kSvcSave, 0x02, 0x20, 0x00, 0x24, 0x00};

void patch(Bytes& f, const SessionHandle& s, const SenderContext& c) {
    std::copy(s.begin(), s.end(), f.begin() + kOffSession);
    std::copy(c.begin(), c.end(), f.begin() + kOffContext);
}

}  // namespace

SenderContext senderContext(std::uint32_t counter) {
    SenderContext c{};
    std::copy(kContextPrefix.begin(), kContextPrefix.end(), c.begin());
    // Lowest byte first: counter 0x01020304 becomes 04 03 02 01 in bytes 4 to 7. contextCounter
    // must read them in the same order.
    for (std::size_t i = 0; i < 4; ++i) c[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
    return c;
}

std::optional<std::uint32_t> contextCounter(std::span<const std::uint8_t> context) {
    // The size is tested first because the comparison reads four bytes of the context without a
    // bound of its own.
    if (context.size() != 8 || !std::equal(kContextPrefix.begin(), kContextPrefix.end(), context.begin()))
        return std::nullopt;
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(context[4 + i]) << (8 * i);
    return n;
}

Bytes buildListIdentity() { return Bytes(kListIdentityTemplate.begin(), kListIdentityTemplate.end()); }

Bytes buildRegisterSession() { return Bytes(kRegisterSessionTemplate.begin(), kRegisterSessionTemplate.end()); }

Bytes buildGetAttributeSingle(const SessionHandle& session, const SenderContext& context, std::uint8_t cls,
                              std::uint8_t instance, std::uint8_t attribute) {
    Bytes f(kGetTemplate.begin(), kGetTemplate.end());
    f[kOffClass] = cls;
    f[kOffInstance] = instance;
    f[kOffAttribute] = attribute;
    patch(f, session, context);
    return f;
}

Bytes buildSetAttributeSingle(const SessionHandle& session, const SenderContext& context, std::uint8_t cls,
                              std::uint8_t instance, std::uint8_t attribute, std::span<const std::uint8_t> data) {
    const std::size_t n = std::min(data.size(), kMaxSetData);
    Bytes f(kOffRequestData + n);
    std::copy(kSetTemplate.begin(), kSetTemplate.end(), f.begin());
    std::copy_n(data.begin(), n, f.begin() + kOffRequestData);
    f[kOffClass] = cls;
    f[kOffInstance] = instance;
    f[kOffAttribute] = attribute;
    // Both lengths grow with the data actually copied, not with data.size(). Four data bytes give
    // 28 here and 12 for the item, in a frame of 52 bytes.
    writeLe16(&f[kOffLength], static_cast<std::uint16_t>(24 + n));
    writeLe16(&f[kOffItem2Length], static_cast<std::uint16_t>(8 + n));
    patch(f, session, context);
    return f;
}

Bytes buildSave(const SessionHandle& session, const SenderContext& context, std::uint8_t cls, std::uint8_t instance) {
    Bytes f(kSaveTemplate.begin(), kSaveTemplate.end());
    f[kOffClass] = cls;
    f[kOffInstance] = instance;
    patch(f, session, context);
    return f;
}

Bytes cipPath(const AttributePath& path, bool withAttribute) {
    Bytes p;
    auto segment = [&p](std::uint8_t type, std::uint16_t value) {
        if (value <= 0xFF) {
            p.push_back(type);
            p.push_back(static_cast<std::uint8_t>(value));
        } else {
            // Setting the low bit of the type selects the 16-bit form: class 0x0123 becomes 21 00
            // 23 01, while 0xFF still fits the short form as 20 FF. Either form has an even number
            // of bytes, so the path is a whole number of words.
            p.push_back(static_cast<std::uint8_t>(type | 1));
            p.push_back(0);  // pad
            p.push_back(static_cast<std::uint8_t>(value & 0xFF));
            p.push_back(static_cast<std::uint8_t>(value >> 8));
        }
    };
    segment(0x20, path.cls);
    segment(0x24, path.instance);
    if (withAttribute) segment(0x30, path.attribute);
    return p;
}

Bytes buildRouterRequest(const SessionHandle& session, const SenderContext& context, std::uint8_t service,
                         std::span<const std::uint8_t> path, std::span<const std::uint8_t> data) {
    const std::size_t n = std::min(data.size(), kMaxRequestData);
    // Takes the first 40 bytes, up to the service; everything after them depends on the path and
    // is appended.
    Bytes f(kGetTemplate.begin(), kGetTemplate.begin() + kOffService);
    f.push_back(service);
    // The path size is counted in 16-bit words, so a caller passing its own path must give it an
    // even length.
    f.push_back(static_cast<std::uint8_t>(path.size() / 2));
    f.insert(f.end(), path.begin(), path.end());
    f.insert(f.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    // Computed only now that the frame is complete. A 6-byte path without data makes 48 bytes,
    // hence 24 here and 8 for the item, the same as in the Get template.
    writeLe16(&f[kOffLength], static_cast<std::uint16_t>(f.size() - kHeaderSize));
    writeLe16(&f[kOffItem2Length], static_cast<std::uint16_t>(f.size() - kOffService));
    patch(f, session, context);
    return f;
}

Bytes buildGetAttribute(const SessionHandle& session, const SenderContext& context, const AttributePath& path) {
    return buildRouterRequest(session, context, kSvcGetAttributeSingle, cipPath(path), {});
}

Bytes buildSetAttribute(const SessionHandle& session, const SenderContext& context, const AttributePath& path,
                        std::span<const std::uint8_t> data) {
    return buildRouterRequest(session, context, kSvcSetAttributeSingle, cipPath(path), data);
}

Bytes buildIdentityReset(const SessionHandle& session, const SenderContext& context, std::uint8_t type) {
    const std::uint8_t data[] = {type};
    return buildRouterRequest(session, context, identity::kSvcReset,
                              cipPath({identity::kClass, identity::kInstance, 0}, false), data);
}

std::optional<RouterReply> parseRouterReply(std::span<const std::uint8_t> frame) {
    constexpr std::uint16_t kUnconnectedData = 0x00B2;
    if (frame.size() < kOffItemCount + 2 || frame[kOffCommand] != kCmdSendRRData) return std::nullopt;
    // The smaller of what arrived and what the header announces, so bytes trailing the announced
    // length are never taken for an item.
    const std::size_t end = std::min(frame.size(), kHeaderSize + readLe16(&frame[kOffLength]));
    const std::uint16_t count = readLe16(&frame[kOffItemCount]);
    std::size_t at = kOffItemCount + 2;
    std::optional<std::span<const std::uint8_t>> mr;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (at + 4 > end) return std::nullopt;
        const std::uint16_t type = readLe16(&frame[at]);
        const std::size_t length = readLe16(&frame[at + 2]);
        at += 4;
        if (at + length > end) return std::nullopt;
        // The first unconnected data item wins. The walk still goes on, so a later item that does
        // not fit rejects the whole frame.
        if (type == kUnconnectedData && !mr) mr = frame.subspan(at, length);
        at += length;
    }
    // Service, reserved, general status, size of the additional status in words.
    if (!mr || mr->size() < 4) return std::nullopt;
    // The size is in words: a value of 1 means 2 bytes, and the reply data then starts at byte 6
    // of the item.
    const std::size_t additional = 2 * static_cast<std::size_t>((*mr)[3]);
    if (4 + additional > mr->size()) return std::nullopt;
    RouterReply r;
    r.service = (*mr)[0];
    r.status.general = (*mr)[2];
    // Only the first additional word is kept; the check above has made sure it is there.
    if (additional > 0) r.status.extended = readLe16(mr->data() + 4);
    // Copied out of the frame, so the result stays valid after the receive buffer is reused.
    r.data.assign(mr->begin() + static_cast<std::ptrdiff_t>(4 + additional), mr->end());
    return r;
}

}  // namespace enip
