/*
 * Turns a CIP status into text for people to read. statusText always prints the numeric code, then
 * adds the name from generalStatusName or a fallback, and last the extended word if the device
 * sent one. Neither function keeps state.
 */
#include "enip/status.hpp"

#include <cstdio>

namespace enip {

// The names are string literals, so the pointer stays valid for the whole run and must not be
// freed. The cases cover 0x00 to 0x2C without a gap.
const char* generalStatusName(std::uint8_t general) {
    switch (general) {
        case 0x00: return "success";
        case 0x01: return "connection failure";
        case 0x02: return "resource unavailable";
        case 0x03: return "invalid parameter value";
        case 0x04: return "path segment error";
        case 0x05: return "path destination unknown";
        case 0x06: return "partial transfer";
        case 0x07: return "connection lost";
        case 0x08: return "service not supported";
        case 0x09: return "invalid attribute value";
        case 0x0A: return "attribute list error";
        case 0x0B: return "already in requested mode/state";
        case 0x0C: return "object state conflict";
        case 0x0D: return "object already exists";
        case 0x0E: return "attribute not settable";
        case 0x0F: return "privilege violation";
        case 0x10: return "device state conflict";
        case 0x11: return "reply data too large";
        case 0x12: return "fragmentation of a primitive value";
        case 0x13: return "not enough data";
        case 0x14: return "attribute not supported";
        case 0x15: return "too much data";
        case 0x16: return "object does not exist";
        case 0x17: return "service fragmentation sequence not in progress";
        case 0x18: return "no stored attribute data";
        case 0x19: return "store operation failure";
        case 0x1A: return "routing failure, request packet too large";
        case 0x1B: return "routing failure, response packet too large";
        case 0x1C: return "missing attribute list entry data";
        case 0x1D: return "invalid attribute value list";
        case 0x1E: return "embedded service error";
        case 0x1F: return "vendor specific error";
        case 0x20: return "invalid parameter";
        case 0x21: return "write-once value or medium already written";
        case 0x22: return "invalid reply received";
        case 0x23: return "buffer overflow";
        case 0x24: return "invalid message format";
        case 0x25: return "key failure in path";
        case 0x26: return "path size invalid";
        case 0x27: return "unexpected attribute in list";
        case 0x28: return "invalid member ID";
        case 0x29: return "member not settable";
        case 0x2A: return "group 2 only server general failure";
        case 0x2B: return "unknown Modbus error";
        case 0x2C: return "attribute not gettable";
        // A null pointer, not an empty string: a caller must test it before printing or building a
        // std::string from it, as statusText does.
        default: return nullptr;
    }
}

std::string statusText(const CipStatus& status) {
    char code[8];
    // The code takes four characters and the terminator, which fits the 8 bytes. The cast matches
    // the unsigned int that %X expects.
    std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(status.general));
    std::string out = code;
    const char* name = generalStatusName(status.general);
    out += ' ';
    // A code without a name still yields a full line: 0xFF gives "0xFF unknown status".
    out += name ? name : "unknown status";
    // Tests whether a word is present, not its value, so an extended status of 0 is printed as
    // 0x0000.
    if (status.extended) {
        char ext[40];
        // The text is always 25 characters, so it fits the buffer uncut. General 0x05 with
        // extended 0x0102 ends as "0x05 path destination unknown (extended status 0x0102)".
        std::snprintf(ext, sizeof ext, " (extended status 0x%04X)", static_cast<unsigned>(*status.extended));
        out += ext;
    }
    return out;
}

}  // namespace enip
