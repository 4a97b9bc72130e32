// The commissioning log without files: its lines read and written, and what
// they say about each address and each device. The log is the only memory a
// commission run has, so every choice is made from it as it stands on disk.
//
// Results a line may carry:
//   pending   the address is about to be written to the device (set-ip)
//   ok        the device took the address (and the profile)
//   failed    the device failed; with a new_address, the address is held
//   refused   the device refused the address with a CIP status: not taken
//   in use    something answered at the address; it was not handed out
//   settled   a held address found in use by the device it was held for
//   (verified is what --verify prints of an ok line; it is never written)
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rules {

namespace logresult {
inline constexpr const char* kPending = "pending";
inline constexpr const char* kOk = "ok";
inline constexpr const char* kFailed = "failed";
inline constexpr const char* kRefused = "refused";
inline constexpr const char* kInUse = "in use";
inline constexpr const char* kSettled = "settled";
}  // namespace logresult

// The first twelve columns are those of the first logs, which stay readable;
// reason and status came later and are empty on older lines.
inline constexpr const char* kLogHeaderV1 =
    "time,serial,mac,product,revision,old_address,new_address,direction,scaling,units,velocity,result";
inline constexpr const char* kLogHeader =
    "time,serial,mac,product,revision,old_address,new_address,direction,scaling,units,velocity,result,reason,status";

struct LogRow {
    std::string time, serial, mac, product, revision, oldAddress, newAddress, direction, scaling, units, velocity,
        result, reason, status;
};

// A line that is no log line (an unfinished last line, a line cut short):
// reported by its number and set aside.
struct SetAside {
    int line = 0;
    std::string text;
};

struct LogText {
    bool empty = true;         // nothing at all: the header is still to be written
    bool known = false;        // the header is one of ours
    bool endsInNewline = true;  // else a newline goes before the next record
    std::vector<LogRow> rows;
    std::vector<SetAside> setAside;
};

LogText parseLog(std::string_view text);
// One line with its newline; line ends inside cells become blanks, so a
// record is always one line.
std::string logLine(const LogRow& row);

// What the log says, the last line about an address deciding.
struct HeldAddress {
    std::string serial;  // the device it is held for
    std::string why;     // "pending" or "failed: <reason>"
};

struct Ledger {
    std::map<std::string, std::string> given;   // address -> serial that has it
    std::map<std::string, std::string> done;    // serial -> address it has
    std::map<std::string, HeldAddress> held;    // address -> for whom and why

    // An address no device may be given: taken, or held for another device.
    bool takenFor(const std::string& address, const std::string& serial) const;
    // The address held for this device, if any (the same device may have it again).
    std::optional<std::string> heldFor(const std::string& serial) const;
};

Ledger ledgerOf(const std::vector<LogRow>& rows);

}  // namespace rules
