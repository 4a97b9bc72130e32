// MAC address and position/velocity replies: a SendRRData reply judged
// against each Get that shows a value. A value is shown only when its bytes
// arrived, and it shows exactly those bytes.
#include <string>

#include "check.hpp"
#include "rules/format.hpp"
#include "enip/dispatch.hpp"

using namespace enip;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ReplyView reply(std::span<const std::uint8_t>(data, size));
    const PendingRequest gets[] = {{kTagGet, 0xF6, 1, 3}, {kTagGet, 0x23, 1, 10}, {kTagGet, 0x23, 1, 24},
                                   {kTagGet, 4, 102, 3}};
    for (const auto& g : gets) {
        const Route r = route(reply, g, 0);
        const auto d = reply.from(kOffReplyData);
        if (r == Route::MacAddress) {
            FUZZ_CHECK(replyOk(reply) && d.size() >= 6);
            const std::string mac = rules::macText(d);
            FUZZ_CHECK(mac.size() == 17 && mac[2] == ':' && mac[14] == ':');
        } else if (r == Route::Position || r == Route::Velocity) {
            FUZZ_CHECK(replyOk(reply) && d.size() >= 4);
            const auto v = rules::le32(d);
            FUZZ_CHECK(std::to_string(v) == rules::valueText(v));
        } else if (r == Route::ParameterRead) {
            FUZZ_CHECK(d.size() >= 8);
        } else if (r == Route::RegisterSession) {
            FUZZ_CHECK(data[0] == kCmdRegisterSession && size >= 12);  // judged without the record
        }  // a Set or Save reply may take a Get's path row; those show no value
    }
    // The formatters on their own, with any number of bytes.
    const std::span<const std::uint8_t> raw(data, size);
    FUZZ_CHECK(rules::macText(raw).size() == (size >= 6 ? 17u : 0u));
    FUZZ_CHECK(rules::serialText(raw).size() == (size >= 4 ? 8u : 0u));
    FUZZ_CHECK(rules::latin1Name(raw).size() == size);
    return 0;
}
