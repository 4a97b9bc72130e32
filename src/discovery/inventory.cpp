/*
 * Compares two device lists by serial number. diff indexes both lists with pointers into the
 * caller's vectors, walks the new serials, then the old ones, and sorts what it found by address.
 * The order matters: the first walk records which old serials were replaced, and the second leaves
 * those out of the gone ones.
 */
#include "discovery/inventory.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "discovery/scan_rules.hpp"

namespace discovery {

const char* changeWord(Change::Kind k) {
    switch (k) {
        case Change::Kind::New: return "new";
        case Change::Kind::Gone: return "gone";
        case Change::Kind::Moved: return "moved";
        case Change::Kind::Revision: return "revision";
        case Change::Kind::Serial: return "serial";
    }
    return "new";
}

std::vector<Change> diff(const std::vector<InventoryDevice>& before, const std::vector<InventoryDevice>& after) {
    std::map<std::string, const InventoryDevice*> oldBySerial, newBySerial;
    std::map<std::string, const InventoryDevice*> oldByAddress;
    for (const auto& d : before) {
        // emplace keeps the first entry, so of two old devices with one serial, or two at one
        // address, the later is missing from that index.
        oldBySerial.emplace(d.serial, &d);
        oldByAddress.emplace(d.address, &d);
    }
    for (const auto& d : after) newBySerial.emplace(d.serial, &d);

    std::vector<Change> out;
    std::set<std::string> replaced;  // old serials a new device took the place of
    for (const auto& [serial, now] : newBySerial) {
        if (const auto was = oldBySerial.find(serial); was != oldBySerial.end()) {
            if (was->second->address != now->address)
                out.push_back({Change::Kind::Moved, *now, was->second->address, {}, {}});
            // Not an else: a device that moved and also changed revision gives two changes.
            if (was->second->revision != now->revision)
                out.push_back({Change::Kind::Revision, *now, {}, was->second->revision, {}});
            continue;
        }
        // Another serial number where one now gone was: the device was replaced.
        if (const auto there = oldByAddress.find(now->address);
            there != oldByAddress.end() && !newBySerial.count(there->second->serial) &&
            !replaced.count(there->second->serial)) {
            // An old serial can be claimed once; a second new serial at the same address comes out
            // as New.
            replaced.insert(there->second->serial);
            out.push_back({Change::Kind::Serial, *now, {}, {}, there->second->serial});
            continue;
        }
        out.push_back({Change::Kind::New, *now, {}, {}, {}});
    }
    for (const auto& [serial, was] : oldBySerial)
        if (!newBySerial.count(serial) && !replaced.count(serial))
            out.push_back({Change::Kind::Gone, *was, {}, {}, {}});

    // An address that does not parse counts as 0 and sorts first. The stable sort keeps a device's
    // Moved ahead of its Revision.
    const auto key = [](const Change& c) { return parseDotted(c.device.address).value_or(0); };
    std::stable_sort(out.begin(), out.end(), [&](const Change& a, const Change& b) { return key(a) < key(b); });
    return out;
}

}  // namespace discovery
