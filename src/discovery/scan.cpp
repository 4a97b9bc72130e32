/*
 * Keeps accepted ListIdentity answers as they arrive, repeats included, and works out the distinct
 * devices afresh on each call to devices().
 */
#include "discovery/scan.hpp"

#include <map>

#include "rules/identity.hpp"

namespace discovery {

Scan::Scan(std::vector<std::string> targets) : targets_(std::move(targets)), request_(enip::buildListIdentity()) {}

std::optional<Answer> Scan::take(std::span<const std::uint8_t> datagram, const std::string& peer) {
    const auto row = readReply(datagram);
    if (!row) return std::nullopt;
    const auto id = rules::parseIdentity(datagram);
    // The row stands even when the identity does not parse; the product code is then 0.
    answers_.push_back({peer, *row, id ? id->productCode() : std::uint16_t{0}});
    return answers_.back();
}

std::vector<Device> Scan::devices() const {
    std::vector<Device> devices;
    for (const Answer& a : answers_) {
        bool seen = false;
        for (const Device& d : devices)
            if (d.answer.address == a.address && d.answer.row.serial == a.row.serial) seen = true;
        if (!seen) devices.push_back({a, false});
    }
    // The list is already distinct by address and serial, so a count above one means different
    // serials at that address.
    std::map<std::string, int> perAddress;
    for (const Device& d : devices) ++perAddress[d.answer.address];
    for (Device& d : devices) d.conflict = perAddress[d.answer.address] > 1;
    return devices;
}

}  // namespace discovery
