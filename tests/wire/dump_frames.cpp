// Prints every request the configurator sends as a text2pcap hex dump, one
// packet per frame, with a comment line naming it.
#include <cstdio>
#include <string>
#include <vector>

#include "rules/ipconfig.hpp"
#include "rules/parameters.hpp"
#include "enip/frames.hpp"

int main() {
    using namespace enip;
    // A made-up handle, since no device is there to grant one; the session requests below all
    // carry it.
    const SessionHandle s = {0x01, 0x02, 0x03, 0x04};
    std::uint32_t n = 1;  // each request its own sender context, as the session sends them
    const auto ip = rules::interfaceConfiguration({192, 168, 0, 10}, {255, 255, 255, 0}, {192, 168, 0, 1});
    const auto modbus = rules::protocolSwitchRecord(0xAA);
    const auto params = rules::encodeParameters(true, true, 1000, rules::Velocity::Rpm);
    std::vector<std::pair<std::string, Bytes>> frames;
    // Initialisers in braces are evaluated left to right, so n++ hands out 1 to 8 in the order
    // listed, the first Get taking 1 and the protocol switch 8. A request added in the middle
    // renumbers those after it.
    frames = {
        {"ListIdentity", buildListIdentity()},
        {"RegisterSession", buildRegisterSession()},
        {"Get 0xF6/1/3", buildGetAttributeSingle(s, senderContext(n++), 0xF6, 1, 3)},
        {"Get 4/102/3", buildGetAttributeSingle(s, senderContext(n++), 4, 102, 3)},
        {"Get 0x23/1/10", buildGetAttributeSingle(s, senderContext(n++), 0x23, 1, 10)},
        {"Get 0x23/1/24", buildGetAttributeSingle(s, senderContext(n++), 0x23, 1, 24)},
        {"Set 4/102/3", buildSetAttributeSingle(s, senderContext(n++), 4, 102, 3, params)},
        {"Save 0x23/0", buildSave(s, senderContext(n++), 0x23, 0)},
        {"Set 0xF5/1/5 ip", buildSetAttributeSingle(s, senderContext(n++), 0xF5, 1, 5, ip)},
        {"Set 0xF5/1/5 switch", buildSetAttributeSingle(s, senderContext(n++), 0xF5, 1, 5, modbus)},
    };
    for (const auto& [name, f] : frames) {
        std::printf("# %s\n", name.c_str());
        // text2pcap begins a new packet where the offset returns to zero, so i starts afresh for
        // each frame. A frame of 28 bytes prints lines at 000000 and 000010, the second with 12
        // bytes.
        for (std::size_t i = 0; i < f.size(); i += 16) {
            std::printf("%06zx ", i);
            for (std::size_t j = i; j < f.size() && j < i + 16; ++j) std::printf(" %02x", f[j]);
            std::printf("\n");
        }
        std::printf("\n");
    }
}
