// The front end's side of a fuzz run: one request, as the input chooses it,
// asked of the real session core. Shared by the session fuzz targets.
//   kind byte (%13): 0 ListIdentity, 1 MAC, 2 read parameters, 3 start
//   polling and tick, 4 tick, 5 write parameters, 6 IP configuration or
//   switch (a marker byte follows), 7 Save, 8 RegisterSession, 9 stop
//   polling, 10 generic read (class, instance, attribute: 16 bits each),
//   11 generic write (the same, a length byte and the data), 12 Identity
//   Reset (a type byte follows)
#pragma once

#include <cstdint>

#include "check.hpp"
#include "session/session.hpp"

namespace fuzz {

inline void ask(session::Session& s, Reader& in, std::int64_t now) {
    auto path = [&in] {
        const std::uint16_t cls = in.u16();
        const std::uint16_t instance = in.u16();
        return enip::AttributePath{cls, instance, in.u16()};
    };
    switch (in.byte() % 13) {
        case 0: s.sendListIdentity(now); break;
        case 1: s.readMacAddress(now); break;
        case 2: s.readParameters(now); break;
        case 3:
            s.startPolling();
            s.pollTick(now);
            break;
        case 4: s.pollTick(now); break;
        case 5: s.writeParameters(rules::ParameterRecord{1, 1, 0xE8, 0x03, 0, 0, 0x0F, 0x1F}, now); break;
        case 6: {
            const std::uint8_t m = in.byte();
            if (m == enip::kMarkerModbus) s.switchProtocol(session::Protocol::ModbusTcp, now);
            else if (m == enip::kMarkerEtherNetIP) s.switchProtocol(session::Protocol::EtherNetIp, now);
            else s.writeIpConfiguration(rules::InterfaceConfiguration{10, 0, 168, 192, 0, 255, 255, m}, now);
            break;
        }
        case 7: s.saveParameters(now); break;
        case 8: s.registerSession(now); break;
        case 10: s.readAttribute(path(), now); break;
        case 11: {
            const enip::AttributePath p = path();
            const auto data = in.take(in.byte());
            s.writeAttribute(p, data, now);
            break;
        }
        case 12: s.resetDevice(in.byte(), now); break;
        default: s.stopPolling(); break;
    }
}

}  // namespace fuzz
