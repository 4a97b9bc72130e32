/*
 * Checks how two device lists, an earlier and a later one, are turned into a list of changes. Each
 * case gives both lists and the lines expected; changes() runs discovery::diff on them and writes
 * every change as one line of text, so a failure shows readable words. Devices are recognised by
 * serial number, not by address, and the result is ordered by address.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/inventory.hpp"

namespace {

using discovery::InventoryDevice;

// Name and last field are the same for every device, so differences between two lists come from
// address, serial and revision alone.
InventoryDevice dev(const char* address, const char* serial, const char* revision = "1.2") {
    return {address, "KT40", revision, serial, 20};
}

// "word address serial extra" per change, in order.
std::vector<std::string> changes(const std::vector<InventoryDevice>& a, const std::vector<InventoryDevice>& b) {
    // An old value is added just when it is filled in. A diff that set oldRevision on a plain move
    // would therefore add " was ..." to the line and fail the case.
    std::vector<std::string> out;
    for (const auto& c : discovery::diff(a, b)) {
        std::string line = std::string(discovery::changeWord(c.kind)) + ' ' + c.device.address + ' ' + c.device.serial;
        if (!c.oldAddress.empty()) line += " from " + c.oldAddress;
        if (!c.oldRevision.empty()) line += " was " + c.oldRevision;
        if (!c.oldSerial.empty()) line += " replaces " + c.oldSerial;
        out.push_back(line);
    }
    return out;
}

TEST(InventoryDiff, EachKindOfChange) {
    struct Case {
        const char* what;
        std::vector<InventoryDevice> before, after;
        std::vector<std::string> want;
    };
    // One device can give two changes: moved and updated yields "moved" first, then "revision".
    // "serial ... replaces" needs the old serial to be gone from the later list; if it turns up
    // elsewhere, the newcomer is "new". In the last case the address ending in 9 precedes the one
    // ending in 10, which a comparison as text would reverse.
    const Case cases[] = {
        {"nothing changed, in another order",
         {dev("10.1.0.5", "5C000001"), dev("10.1.0.6", "5C000002")},
         {dev("10.1.0.6", "5C000002"), dev("10.1.0.5", "5C000001")},
         {}},
        {"new and gone", {dev("10.1.0.5", "5C000001")}, {dev("10.1.0.7", "5C000003")},
         {"gone 10.1.0.5 5C000001", "new 10.1.0.7 5C000003"}},
        {"moved", {dev("10.1.0.5", "5C000001")}, {dev("10.1.0.9", "5C000001")}, {"moved 10.1.0.9 5C000001 from 10.1.0.5"}},
        {"revision at its address", {dev("10.1.0.5", "5C000001", "1.2")}, {dev("10.1.0.5", "5C000001", "1.3")},
         {"revision 10.1.0.5 5C000001 was 1.2"}},
        {"moved and updated", {dev("10.1.0.5", "5C000001", "1.2")}, {dev("10.1.0.8", "5C000001", "2.0")},
         {"moved 10.1.0.8 5C000001 from 10.1.0.5", "revision 10.1.0.8 5C000001 was 1.2"}},
        {"replaced: another serial where one now gone was", {dev("10.1.0.5", "5C000001")},
         {dev("10.1.0.5", "5C000009")}, {"serial 10.1.0.5 5C000009 replaces 5C000001"}},
        {"a newcomer where a device was that moved away is new",
         {dev("10.1.0.5", "5C000001")},
         {dev("10.1.0.6", "5C000001"), dev("10.1.0.5", "5C000002")},
         {"new 10.1.0.5 5C000002", "moved 10.1.0.6 5C000001 from 10.1.0.5"}},
        {"a swap of two addresses is two moves",
         {dev("10.1.0.5", "5C000001"), dev("10.1.0.6", "5C000002")},
         {dev("10.1.0.5", "5C000002"), dev("10.1.0.6", "5C000001")},
         {"moved 10.1.0.5 5C000002 from 10.1.0.6", "moved 10.1.0.6 5C000001 from 10.1.0.5"}},
        {"ordered by address as numbers",
         {},
         {dev("10.1.0.10", "5C00000A"), dev("10.1.0.9", "5C000009"), dev("9.1.0.200", "5C000008")},
         {"new 9.1.0.200 5C000008", "new 10.1.0.9 5C000009", "new 10.1.0.10 5C00000A"}},
    };
    // Whole vectors are compared, so an extra change, a missing one or another order fails the
    // case.
    for (const Case& c : cases) EXPECT_EQ(changes(c.before, c.after), c.want) << c.what;
}

}  // namespace
