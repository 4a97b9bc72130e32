// The parameter record as a device returns it: the form takes a record only
// when every field is one it can show, and a taken record written back is
// read the same way.
#include "check.hpp"
#include "rules/parameters.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> record(data, size);
    const auto p = rules::decodeParameters(record);
    if (size < 8) FUZZ_CHECK(!p);
    if (!p) return 0;
    FUZZ_CHECK(data[0] <= 1 && data[1] <= 1);
    FUZZ_CHECK(p->counterClockwise == (data[0] == 1) && p->scale == (data[1] == 1));
    FUZZ_CHECK(p->unitsPerSpan < (1u << 24));
    const auto again = rules::encodeParameters(p->counterClockwise, p->scale, static_cast<std::int32_t>(p->unitsPerSpan),
                                               p->velocity);
    const auto back = rules::decodeParameters(again);
    FUZZ_CHECK(back.has_value() && *back == *p);
    return 0;
}
