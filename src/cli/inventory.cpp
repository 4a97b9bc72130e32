// inventory: a sweep's devices kept in a file, and what changed between two
// such files.

#include "cli/args.hpp"
#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "cli/device.hpp"
#include "cli/output.hpp"
#include "cli/sweep.hpp"
#include "discovery/inventory.hpp"
#include "platform/files.hpp"

namespace cli {

namespace {

// Files as large as a /8 full of devices could hold are not read whole.
constexpr std::size_t kMaxInventoryBytes = std::size_t(256) << 20;
// Written under odrim_inventory and compared for equality on reading, so changing it makes files
// with the previous number unreadable to the diff.
constexpr int kFormat = 1;

// Used for the inventory file and for the JSON of the diff. readInventory() looks up these same
// five keys, so a key renamed here has to be renamed there.
JsonObject deviceJson(const discovery::InventoryDevice& d) {
    JsonObject o;
    o.insert("address", d.address);
    o.insert("product_name", jsonText(d.name));
    o.insert("revision", d.revision);
    o.insert("serial", d.serial);
    o.insert("product_code", d.productCode);
    return o;
}

// Loads the devices in file order. Whatever is wrong with the file ends in a UsageError, and a
// single bad device rejects the whole file, so a diff never runs on part of an inventory.
std::vector<discovery::InventoryDevice> readInventory(const std::string& path) {
    std::string why;
    // Asking for one byte more than the limit lets the size check tell a file of exactly 268435456
    // bytes, which is accepted, from a larger one.
    const auto bytes = platform::readFile(path, why, kMaxInventoryBytes + 1);
    if (!bytes) throw UsageError("cannot read the inventory " + path + ": " + why);
    if (bytes->size() > kMaxInventoryBytes) throw UsageError("the inventory " + path + " is too large to be one");
    const auto doc = rules::json::parse(*bytes);
    const JsonObject top = doc ? doc->toObject() : JsonObject();
    if (!doc || !doc->isObject() || top.value("odrim_inventory").toInt() != kFormat || !top.value("devices").isArray())
        throw UsageError("the file " + path + " is no odrim inventory");
    std::vector<discovery::InventoryDevice> out;
    int n = 0;
    for (const JsonValue& v : top.value("devices").toArray()) {
        // Counted from 1, for the error message.
        ++n;
        const JsonObject o = v.toObject();
        discovery::InventoryDevice d;
        d.address = o.value("address").toString();
        d.name = rules::json::toLatin1(o.value("product_name").toString());
        d.revision = o.value("revision").toString();
        d.serial = o.value("serial").toString();
        // The default of -1 keeps a missing product code from passing as code 0.
        const int code = o.value("product_code").toInt(-1);
        // The range check makes the cast below lossless: 65535 passes, 65536 is refused. The
        // serial is checked for its length of 8 only, and the name and revision are not checked.
        if (!discovery::parseDotted(d.address) || d.serial.size() != 8 || code < 0 || code > 0xFFFF)
            throw UsageError("the inventory " + path + ": device " + std::to_string(n) +
                             " has no address, serial number or product code");
        d.productCode = static_cast<std::uint16_t>(code);
        out.push_back(std::move(d));
    }
    return out;
}

// Checks the arguments, claims the output file, sweeps, then queries the devices found and commits
// the file last. Leaving at any point before the commit writes no new inventory.
int inventory(const Invocation& inv) {
    if (!inv.positional().empty()) throw UsageError("unexpected argument '" + inv.positional().front() + "'");
    if (!inv.value("range") && !inv.value("broadcast")) throw UsageError("inventory needs --range (or --broadcast)");
    const auto out = inv.value("out");
    if (!out) throw UsageError("inventory needs --out FILE.json");
    const SweepOptions o = sweepOptions(inv);
    // The file is written at the end only, so it can be had before the sweep.
    std::string why;
    auto file = platform::SaveFile::open(*out, why);
    // A path that can't be written is reported here, before the sweep starts and not after it.
    if (!file) throw UsageError("cannot write the inventory " + *out + ": " + why);

    // Taken before the sweep, so the time in the file is when the run began.
    const std::string started = platform::localTimeText(false);
    const SweepResult r = runSweep(o);
    // The list is printed as soon as the sweep ends, so it is out even if the reading of details
    // is interrupted later.
    printDevices(r.devices, inv.has("json"));
    if (r.refused)
        error("the network refused " + std::to_string(r.refused) + " of the requests (last: " + r.refusal + ")");
    if (interrupted()) {
        // A sweep cut short is no inventory: an old file stays as it was.
        file.reset();
        error("interrupted: the inventory " + *out + " is not written");
        return kInterrupted;
    }
    JsonArray devices;
    const bool withInfo = !inv.has("no-info");
    std::size_t n = 0;
    for (const auto& [a, conflict] : r.devices) {
        discovery::InventoryDevice d{a.address, a.row.name, a.row.revision, a.row.serial, a.productCode};
        JsonObject j = deviceJson(d);
        j.insert("conflict", conflict);
        // After an interrupt the remaining devices pass through without being contacted; the check
        // after the loop then discards the result.
        if (withInfo && !interrupted()) {
            // One device at a time, each step bounded by the connection's own limits.
            progress("inventory: info " + std::to_string(++n) + "/" + std::to_string(r.devices.size()) + ": " +
                     a.address);
            Device dev(a.address);
            JsonObject info;
            std::vector<std::string> text;
            // info is filled only partly when readInfo() fails, so it is used on success alone. A
            // device that can't be opened or read gets a null and the reason, and the run goes on
            // with the next one. With --no-info neither key is present.
            if (dev.open() && readInfo(dev, info, text)) {
                if (dev.macKnown()) j.insert("mac", dev.macText());
                j.insert("info", info);
            } else {
                j.insert("info", JsonValue());
                j.insert("reason", dev.failure().message);
            }
            dev.close();
        }
        devices.push_back(j);
    }
    // Checked again because an interrupt also ends the waits inside open() and readInfo(); without
    // this, devices cut short that way would be saved as if they had failed.
    if (interrupted()) {
        file.reset();
        error("interrupted: the inventory " + *out + " is not written");
        return kInterrupted;
    }
    JsonObject top;
    top.insert("odrim_inventory", kFormat);
    top.insert("time", started);
    top.insert("range", inv.value("range").value_or(""));
    top.insert("broadcast", inv.value("broadcast").value_or(""));
    top.insert("devices", devices);
    // A runtime error and not a UsageError: the arguments were accepted long before.
    if (!file->commit(rules::json::indented(top), why))
        throw std::runtime_error("cannot write the inventory " + *out + ": " + why);
    // Refusals fail the command only when nothing was found: 3 refused and 5 devices gives 0, 3
    // refused and no device gives 1. An empty sweep without refusals is a success.
    if (r.refused && r.devices.empty()) return kDeviceFailed;
    return kOk;
}

int inventoryDiff(const Invocation& inv) {
    const auto& p = inv.positional();
    // p[2] is evaluated only when there are at least three arguments, as fewer than two take the
    // other branch and exactly two never get here.
    if (p.size() != 2) throw UsageError(p.size() < 2 ? "inventory diff needs OLD and NEW" : "unexpected argument '" + p[2] + "'");
    // The order matters: with the files swapped, a new device would be reported as gone.
    const auto changes = discovery::diff(readInventory(p[0]), readInventory(p[1]));
    for (const discovery::Change& c : changes) {
        const discovery::InventoryDevice& d = c.device;
        const char* word = discovery::changeWord(c.kind);
        if (inv.has("json")) {
            JsonObject o = deviceJson(d);
            o.insert("change", rules::json::fromLatin1(word));
            if (c.kind == discovery::Change::Kind::Moved)
                o.insert("old_address", c.oldAddress);
            if (c.kind == discovery::Change::Kind::Revision)
                o.insert("old_revision", c.oldRevision);
            if (c.kind == discovery::Change::Kind::Serial)
                o.insert("old_serial", c.oldSerial);
            printJson(o);
            continue;
        }
        std::string what;
        // Kinds that have no earlier value to show leave what empty, and their line then ends
        // after the serial number without a trailing tab.
        switch (c.kind) {
            case discovery::Change::Kind::Moved: what = "from " + c.oldAddress; break;
            case discovery::Change::Kind::Revision: what = "revision " + c.oldRevision + " -> " + d.revision; break;
            case discovery::Change::Kind::Serial: what = "replaces " + c.oldSerial; break;
            default: break;
        }
        // The std::string around word is needed: a char pointer plus a tab character would be
        // pointer arithmetic, not concatenation.
        printLine(std::string(word) + '\t' + d.address + '\t' + printable(d.name) + '\t' + d.revision + '\t' +
                  d.serial + (what.empty() ? "" : '\t' + what));
    }
    // As diff(1): 1 when anything changed.
    return changes.empty() ? kOk : 1;
}

}  // namespace

Command inventoryCommand() {
    // Starts from the shared sweep options, so a change to that list shows up here as well.
    std::vector<Option> options = sweepOptionList();
    options.push_back(waitOption());
    options.push_back(valueOption("out", "FILE.json", "write the inventory there (when the sweep has ended)"));
    options.push_back(Option("no-info", "identity alone: ask the devices found nothing more"));
    options.push_back(jsonOption());
    return {"inventory",
            "sweep address ranges and keep every device found in a file",
            "The sweep of odrim scan --range (the same options and pace), its devices listed\n"
            "as scan lists them; then what odrim info reads of each device found, one device\n"
            "at a time (its MAC address too), unless --no-info. All of it is written to\n"
            "FILE.json with the time and the ranges, when everything has ended; an\n"
            "interrupted run leaves an earlier file as it was. Compare two with odrim\n"
            "inventory diff.",
            {},
            options,
            {{{"range", "out"},
              {"rate", "broadcast", "tcp", "wait",
               "no-info", "json"}}},
            inventory};
}

// The name is two words, and the handler takes exactly the two files listed as arguments.
Command inventoryDiffCommand() {
    return {"inventory diff",
            "what changed between two inventories",
            "One line per change, ordered by address: new, gone, moved (the same serial\n"
            "number at another address), revision (changed at its address) or serial (another\n"
            "device at an address whose device is gone: replaced), with the device's address,\n"
            "product name, revision and serial number. Exit status 0 when nothing changed,\n"
            "1 when something did.\n"
            "JSON: one object per change: change, address, product_name, revision, serial,\n"
            "product_code, and old_address, old_revision or old_serial.",
            {{"OLD", "the earlier inventory"},
             {"NEW", "the later one"}},
            {jsonOption()},
            {},
            inventoryDiff};
}

}  // namespace cli
