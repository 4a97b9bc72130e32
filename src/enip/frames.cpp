#include "enip/frames.hpp"

#include <algorithm>
#include <cstring>

namespace enip {
namespace {

constexpr std::array<std::uint8_t, 24> kListIdentityTemplate = {0x63};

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

constexpr std::array<std::uint8_t, 48> kSetTemplate = {
    0x6F, 0x00, 0x18, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0x00, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB2, 0x00, 0x08, 0x00,
    kSvcSetAttributeSingle, 0x03, 0x20, 0x00, 0x24, 0x00, 0x30, 0x00};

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
    for (std::size_t i = 0; i < 4; ++i) c[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
    return c;
}

std::optional<std::uint32_t> contextCounter(std::span<const std::uint8_t> context) {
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

}  // namespace enip
