// Reply frames as a device sends them, for tests.
#pragma once

#include <string>

#include "enip/frames.hpp"

namespace testreplies {

inline enip::Bytes sendRRDataReply(std::uint8_t service, std::uint8_t general, std::uint8_t additional,
                                   const enip::Bytes& data = {}) {
    enip::Bytes f(44, 0);
    f[0] = 0x6F;
    f[30] = 2;  // the null address item, then the unconnected data item
    f[36] = 0xB2;
    f[40] = service;
    f[42] = general;
    f[43] = additional;
    f.resize(44 + data.size());
    std::copy(data.begin(), data.end(), f.begin() + 44);
    // Both lengths depend on the final size, so they are written after the resize. Six data bytes
    // make a 50-byte frame: 26 here, after the 24-byte header, and 10 at offset 38, counting from
    // the service byte.
    enip::writeLe16(&f[2], static_cast<std::uint16_t>(f.size() - 24));
    enip::writeLe16(&f[38], static_cast<std::uint16_t>(f.size() - 40));
    return f;
}

inline enip::Bytes registerReply(enip::SessionHandle session, std::uint8_t statusByte = 0) {
    enip::Bytes f(28, 0);
    f[0] = 0x65;
    // The 28-byte frame less its 24-byte header.
    f[2] = 4;
    std::copy(session.begin(), session.end(), f.begin() + 4);
    f[8] = statusByte;
    f[24] = 1;
    return f;
}

inline enip::Bytes identityReply(std::uint16_t productCode, std::uint8_t major, std::uint8_t minor,
                                 const std::string& name, std::uint8_t nameLength = 0xFF,
                                 enip::Bytes serial = {0x12, 0x34, 0x56, 0x78}) {
    enip::Bytes f(63, 0);
    f[0] = 0x63;
    f[24] = 1;
    f[26] = 0x0C;
    f[30] = 1;
    enip::writeLe16(&f[52], productCode);
    f[54] = major;
    f[55] = minor;
    // The serial must not exceed four bytes, as offset 62 holds the name length.
    std::copy(serial.begin(), serial.end(), f.begin() + 58);
    // 0xFF means the real length; another value is written as given, so a test can claim a length
    // that disagrees with the name.
    f[62] = nameLength == 0xFF ? static_cast<std::uint8_t>(name.size()) : nameLength;
    f.resize(63 + name.size() + 1);
    std::copy(name.begin(), name.end(), f.begin() + 63);
    f.back() = 3;  // state
    // A 12-character name gives 76 bytes, so 46 here and 52 at offset 2.
    enip::writeLe16(&f[28], static_cast<std::uint16_t>(f.size() - 30));
    enip::writeLe16(&f[2], static_cast<std::uint16_t>(f.size() - 24));
    return f;
}

}  // namespace testreplies
