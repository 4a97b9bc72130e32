// A ListIdentity reply over TCP, as the identification reads it: whatever
// arrives, the name shown is the bytes received, cut where they end, and
// never more than the reply buffer holds.
#include <algorithm>

#include "check.hpp"
#include "rules/format.hpp"
#include "rules/identity.hpp"
#include "enip/dispatch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const enip::ReplyView reply(bytes);
    const auto routed = enip::route(reply, {enip::kTagListIdentity, 0, 0, 0}, 0);
    const auto id = rules::parseIdentity(bytes);
    const std::size_t buffered = std::min(size, enip::kReplyBufferSize);
    // Size alone decides: the length byte must lie inside the buffered part, and the name after it
    // may be empty.
    FUZZ_CHECK(id.has_value() == (buffered > enip::kOffNameLength));
    // One way only, since a reply can parse without being routed as Identity.
    if (routed == enip::Route::Identity) FUZZ_CHECK(id.has_value());
    if (!id) return 0;
    FUZZ_CHECK(id->name.size() <= enip::kReplyBufferSize - enip::kOffName);
    // A length byte of 20 with 5 name bytes buffered gives a name of 5. The subtraction relies on
    // buffered reaching kOffName, or it would wrap.
    FUZZ_CHECK(id->name.size() == std::min<std::size_t>(data[enip::kOffNameLength], buffered - enip::kOffName));
    // The cast matters where char is signed: 0xE9 would otherwise compare as -23 against 233.
    FUZZ_CHECK(std::equal(id->name.begin(), id->name.end(), data + enip::kOffName,
                          [](char c, std::uint8_t u) { return static_cast<std::uint8_t>(c) == u; }));
    FUZZ_CHECK(id->major == data[enip::kOffRevMajor] && id->minor == data[enip::kOffRevMinor]);
    // Low byte first: 0x34 then 0x12 is 0x1234.
    FUZZ_CHECK(id->productCode() == (data[enip::kOffProductCode] | data[enip::kOffProductCode + 1] << 8));
    const std::string rev = rules::revisionText(id->major, id->minor);
    FUZZ_CHECK(rev == std::to_string(id->major) + "." + std::to_string(id->minor));
    const bool setup = rules::deviceSetupAllowed(id->productLow, id->productHigh, id->major, id->minor);
    // A nonzero high byte means a product code of 256 or more, which must be refused at any
    // revision.
    if (id->productHigh != 0) FUZZ_CHECK(!setup);
    (void)rules::isEncoder(id->productCode());
    return 0;
}
