// commission: one device after another at the factory address, each given
// the profile and its planned or the next free address, every step in a log
// that makes the run safe to stop, kill and start again.
#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "cli/args.hpp"
#include "cli/commands.hpp"
#include "cli/commission_log.hpp"
#include "cli/common.hpp"
#include "cli/device.hpp"
#include "cli/output.hpp"
#include "cli/probe.hpp"
#include "discovery/scan.hpp"
#include "enip/frames.hpp"
#include "enip/status.hpp"
#include "platform/files.hpp"
#include "platform/poll_parts.hpp"
#include "rules/format.hpp"
#include "rules/identity.hpp"
#include "rules/plan.hpp"

namespace cli {

namespace {

using rules::LogRow;
namespace res = rules::logresult;

// Waiter::next takes two silent rounds in a row as the device having left, so this also sets how
// quickly a departure is noticed: 2 x 500 ms, about one second.
constexpr int kRoundMs =
    500; // one ListIdentity to the factory address per round

std::uint32_t valueOf(const rules::Octets &o) { return rules::addressValue(o); }
rules::Octets octetsOf(std::uint32_t v) {
  return {static_cast<std::int32_t>(v >> 24),
          static_cast<std::int32_t>((v >> 16) & 0xFF),
          static_cast<std::int32_t>((v >> 8) & 0xFF),
          static_cast<std::int32_t>(v & 0xFF)};
}
// The ledger, the set of planned addresses and inUseNow are all keyed by this text form, so a
// number from a range loop has to pass through here before it is looked up.
std::string dottedOf(std::uint32_t v) { return dotted(octetsOf(v)); }

std::string nowText() {
  return platform::utcTimeText(true);
}

// A log cell as a number: decimal, signed, blanks around it allowed.
std::optional<std::int64_t> wholeNumber(const std::string &cell) {
  // A cell of blanks alone is no number. Returning here also keeps the substr below from working
  // with npos.
  const auto first = cell.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos)
    return std::nullopt;
  const auto last = cell.find_last_not_of(" \t\n\r\f\v");
  std::string digits = cell.substr(first, last - first + 1);
  // std::from_chars accepts a minus sign but no plus, so a leading plus is taken off first.
  if (digits.front() == '+')
    digits.erase(0, 1);
  std::int64_t n = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The whole cell must be used up: "12x" stops at the x and is refused, a lone "+" is empty by
  // now and is refused, and a value too large for 64 bits comes back as an error code.
  if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size())
    return std::nullopt;
  return n;
}

// An empty cell means the device gave no status. General status 5 with extended status 0 becomes
// "0x05/0x0000", and without an extended status "0x05", so a present zero stays distinct from an
// absent one. statusOfCell reads both forms back.
std::string statusCell(const std::optional<enip::CipStatus> &s) {
  if (!s)
    return {};
  // The longest text is 11 characters, as in "0x05/0x0000", plus the terminating zero.
  char buf[24];
  if (s->extended)
    std::snprintf(buf, sizeof buf, "0x%02X/0x%04X", s->general, *s->extended);
  else
    std::snprintf(buf, sizeof buf, "0x%02X", s->general);
  return buf;
}

// The log's status cell back as the device's status.
std::optional<enip::CipStatus> statusOfCell(const std::string &cell) {
  unsigned general = 0, extended = 0;
  // The longer form is tried first, because the shorter pattern would also match a cell with both
  // parts and drop the extended one. "0x05" converts only one field here and falls through to the
  // second pattern.
  if (std::sscanf(cell.c_str(), "0x%x/0x%x", &general, &extended) == 2)
    return enip::CipStatus{static_cast<std::uint8_t>(general),
                           static_cast<std::uint16_t>(extended)};
  if (std::sscanf(cell.c_str(), "0x%x", &general) == 1)
    return enip::CipStatus{static_cast<std::uint8_t>(general), {}};
  return std::nullopt;
}

// A line of the run: what was done to one device, as JSON or as text.
void report(bool json, const LogRow &r, const std::string &contacted,
            const std::string &note = {}) {
  if (json) {
    JsonObject o;
    // Cells not filled in yet become JSON null rather than an empty string, so a reader can tell
    // that no address was chosen or no parameters were read.
    const auto text = [](const std::string &s) {
      return s.empty() ? JsonValue() : JsonValue(s);
    };
    o.insert("time", r.time);
    o.insert("address", contacted);
    o.insert("serial", r.serial);
    o.insert("mac",
             r.mac.empty() || r.mac == "unknown"
                 ? JsonValue()
                 : JsonValue(r.mac));
    o.insert("product_name", r.product);
    o.insert("revision", r.revision);
    o.insert("old_address",
             r.oldAddress);
    o.insert("new_address", text(r.newAddress));
    o.insert("direction", text(r.direction));
    o.insert("scaling", text(r.scaling));
    // The log keeps units as text, while JSON gives them as a number, or as null when the cell
    // does not parse.
    const auto units = wholeNumber(r.units);
    o.insert("units", units ? JsonValue(*units) : JsonValue());
    o.insert("velocity", text(r.velocity));
    o.insert("result", r.result);
    if (!note.empty())
      o.insert("note", note);
    // Failed, refused and in-use lines carry both reason and status even when these are empty, so
    // a reader of the JSON can rely on the keys for those results. Other lines have them only when
    // a reason was recorded.
    if (!r.reason.empty() || r.result == res::kFailed ||
        r.result == res::kRefused || r.result == res::kInUse) {
      o.insert("reason", r.reason);
      // The status is taken from the row's cell, not from the device, so the printed line and the
      // log row cannot disagree.
      const auto status = statusOfCell(r.status);
      o.insert("status",
               status ? JsonValue(statusJson(*status)) : JsonValue());
    }
    printJson(o);
  } else {
    // Text output has room for one remark and the note wins over the reason. JSON carries both
    // under separate keys.
    const std::string why = !note.empty() ? note : r.reason;
    printLine(r.serial + ' ' + r.mac + ' ' + r.oldAddress + " -> " +
              (r.newAddress.empty() ? "-" : r.newAddress) + ' ' + r.result +
              (why.empty() ? "" : ": " + why));
  }
}

struct Target {
  rules::Octets address{}, mask{}, gateway{};
};

// What the run was told: the checks are made before the log is opened.
struct Setup {
  std::string at;
  // Both are set or neither is: readSetup fills them together once --addresses has been checked,
  // and code that finds first set reads last without a test of its own. Both ends belong to the
  // range.
  std::optional<std::uint32_t> first, last; // the range
  // With a range these are required. With a plan alone they are the fallback for entries that
  // bring no mask or gateway of their own.
  std::optional<rules::Octets> mask, gateway;
  std::optional<rules::Plan> plan;
  // The range choice passes over these, so a device that is not in the plan cannot take an address
  // meant for one that is.
  std::set<std::string> planned; // every address the plan gives
  std::optional<ParameterChoice> profile;
  bool json = false, anyDevice = false, stopOnFailure = false;
  bool makeStatic =
      false; // Configuration Control made static before the address
  bool restartAfter = false; // the Identity Reset instead of a power cycle,
                             // then the device found again

  bool inRange(const std::string &a) const {
    // Text that is no address, or a run without a range, counts as outside. The test on first has
    // to come before the two reads of the optionals.
    const auto o = rules::parseDotted(a);
    return o && first && valueOf(*o) >= *first && valueOf(*o) <= *last;
  }
};

// The address, mask and gateway pass the window's checks and are none of
// the subnet's network and broadcast addresses nor this PC's own.
void checkTarget(const Target &t, const std::vector<std::string> &own,
                 const std::string &where) {
  const std::string a = dotted(t.address);
  const std::uint32_t v = valueOf(t.address), m = valueOf(t.mask);
  // The network and broadcast tests need octets in range, and they are left out for /31 and /32
  // masks. Under /32 no host bits remain, so both tests would match whatever the address is.
  if (rules::octetsInRange(t.address) && rules::octetsInRange(t.mask) &&
      m != 0xFFFFFFFFu && m != 0xFFFFFFFEu) {
    if ((v & ~m) == 0)
      throw UsageError(where + a +
                       " is the network address of its subnet (mask " +
                       dotted(t.mask) + ")");
    if ((v | m) == 0xFFFFFFFFu)
      throw UsageError(where + a +
                       " is the broadcast address of its subnet (mask " +
                       dotted(t.mask) + ")");
  }
  if (auto problem =
          rules::ipConfigurationProblem({t.address, t.mask, t.gateway}))
    throw UsageError(where + a + ": " + *problem);
  if (std::find(own.begin(), own.end(), a) != own.end())
    throw UsageError(where + a + " is an address of this PC");
}

// The caller must have seen that --mask is present, since the option's value is dereferenced
// untested.
rules::Octets maskOption(const Invocation &p) {
  return parseOctets(*p.value("mask"), "--mask");
}

// Turns the options into a Setup or throws UsageError. Everything that can be judged without a
// device is settled here, so the later code may dereference the mask and gateway without asking
// again. For a dry run the options that change a device or end a run stay false whatever was
// given.
Setup readSetup(const Invocation &p, bool forDryRun) {
  Setup s;
  s.at = deviceAddress(*p.value("at"));
  s.json = p.has("json");
  s.anyDevice = p.has("any-device");
  s.stopOnFailure = !forDryRun && p.has("stop-on-failure");
  s.makeStatic = !forDryRun && p.has("static");
  s.restartAfter = !forDryRun && p.has("reset");
  if (p.has("mask"))
    s.mask = maskOption(p);
  if (p.has("gateway"))
    s.gateway = parseOctets(*p.value("gateway"), "--gateway");
  if (!p.has("addresses") && !p.has("plan"))
    throw UsageError("missing --addresses or --plan");
  // Read once and handed to checkTarget for every candidate. The factory address is held against
  // the same list.
  const std::vector<std::string> own = ownAddresses();
  if (std::find(own.begin(), own.end(), s.at) != own.end())
    throw UsageError("the factory address " + s.at +
                     " is an address of this PC");
  if (auto range = p.value("addresses")) {
    // FIRST-LAST, or FIRST-LAST/N with the mask as a prefix.
    const auto dash = range->find('-');
    if (dash == std::string::npos)
      throw UsageError("--addresses must be FIRST-LAST or FIRST-LAST/N");
    const std::string firstText = range->substr(0, dash),
                      lastAndPrefix = range->substr(dash + 1);
    // Without a slash this is npos, and the substr below then takes the whole text as the last
    // address.
    const auto slash = lastAndPrefix.find('/');
    const rules::Octets a = parseOctets(firstText, "--addresses");
    const rules::Octets b =
        parseOctets(lastAndPrefix.substr(0, slash), "--addresses");
    // The two addresses may be equal, which gives a range of one. A LAST below FIRST is refused
    // here, since the loops over the range would otherwise run zero times.
    if (!rules::octetsInRange(a) || !rules::octetsInRange(b) ||
        valueOf(b) < valueOf(a))
      throw UsageError("--addresses must be FIRST-LAST, two addresses with "
                       "FIRST not above LAST");
    if (slash != std::string::npos) {
      const auto withPrefix = rules::parseAddressWithPrefix(lastAndPrefix);
      if (!withPrefix || !withPrefix->mask)
        throw UsageError("--addresses: '" + lastAndPrefix.substr(slash) +
                         "' is not a prefix length (/0 to /32)");
      if (s.mask && *s.mask != *withPrefix->mask)
        throw UsageError("--mask " + dotted(*s.mask) +
                         " differs from the prefix " +
                         lastAndPrefix.substr(slash) + " of --addresses");
      // The mask from the prefix becomes the general one, so plan entries without a mask use it
      // too.
      s.mask = withPrefix->mask;
    }
    if (!s.mask)
      throw UsageError(
          "missing --mask (or a prefix: --addresses FIRST-LAST/N)");
    if (!s.gateway)
      throw UsageError("missing --gateway");
    s.first = valueOf(a);
    s.last = valueOf(b);
    // Every address of the range passes the checks before anything is sent.
    for (std::uint64_t v = *s.first; v <= *s.last; ++v)
      checkTarget(
          {octetsOf(static_cast<std::uint32_t>(v)), *s.mask, *s.gateway}, own,
          "--addresses: ");
    // A device given the factory address would stay where the run listens for new arrivals and
    // would be in the way of the next one.
    if (s.inRange(s.at))
      throw UsageError("the factory address " + s.at +
                       " lies inside --addresses");
  }
  if (auto file = p.value("plan")) {
    std::string why;
    const auto bytes = platform::readFile(*file, why);
    if (!bytes)
      throw UsageError("cannot read the plan " + *file + ": " + why);
    auto parsed = rules::parsePlan(*bytes);
    if (!parsed.plan)
      throw UsageError("the plan " + *file + ": " + parsed.error);
    for (const rules::PlanEntry &e : parsed.plan->entries) {
      const std::string where =
          "the plan " + *file + " line " + std::to_string(e.line) + ": ";
      // Every entry must end up with a mask and a gateway, its own or the general one.
      // chooseAddress and dryRun rely on this when they fall back to the Setup's values without
      // testing them.
      if (!e.mask && !s.mask)
        throw UsageError(where + "no mask (give one in the plan or --mask)");
      if (!e.gateway && !s.gateway)
        throw UsageError(where +
                         "no gateway (give one in the plan or --gateway)");
      const Target t{e.address, e.mask ? *e.mask : *s.mask,
                     e.gateway ? *e.gateway : *s.gateway};
      checkTarget(t, own, where);
      // The same rule as for the range: no device may be given the address at which the next one
      // is expected.
      if (dotted(e.address) == s.at)
        throw UsageError(where + "the factory address " + s.at + " is planned");
      s.planned.insert(dotted(e.address));
    }
    // Moved only after the loop, which still reads the entries through parsed.plan.
    s.plan = std::move(*parsed.plan);
  }
  if (auto f = p.value("profile"))
    s.profile = readProfile(*f);
  return s;
}

// Waits at the factory address for a device to take: not done, not set
// aside, an encoder (unless any device is wanted).
class Waiter {
public:
  explicit Waiter(const Setup &s) : setup_(s) {}

  // Devices set aside stay so until they leave the factory address.
  void setAside(const std::string &serial) { aside_.insert(serial); }

  // The next device to take, or nothing on an interrupt.
  std::optional<discovery::Answer> next(const rules::Ledger &ledger) {
    auto server = std::make_unique<platform::PollUdpServer>();
    discovery::Scan scan({setup_.at});
    std::optional<discovery::Answer> fresh;
    std::set<std::string> heard;
    // Runs for each datagram while runUntil waits, and sorts the sender into done, set aside, no
    // encoder, or fresh. It refers to the locals of next(), so it must not run once they are gone.
    server->onRead = [&](const std::uint8_t *data, std::size_t size,
                         const std::string &peer) {
      // Answers from other addresses are ignored, and so is everything after the first device
      // worth taking, so a second answer cannot replace the one about to be returned.
      if (peer != setup_.at || fresh)
        return;
      const auto answer =
          scan.take(std::span<const std::uint8_t>(data, size), peer);
      if (!answer)
        return;
      const std::string &serial = answer->row.serial;
      // Noted before the sorting below, so a device that is done or set aside still counts as
      // present and keeps the silent rounds at zero.
      heard.insert(serial);
      if (ledger.done.count(serial)) {
        tell(serial, "commission: serial " + serial + " at " + setup_.at +
                         " is in the log already (" + ledger.done.at(serial) +
                         "); cycle its power and connect the next device");
      } else if (aside_.count(serial)) {
        tell(serial,
             "commission: serial " + serial +
                 " was set aside; take it away and connect the next device");
      } else if (!setup_.anyDevice && !rules::isEncoder(answer->productCode)) {
        // Reported through error() rather than progress(), since the operator has to act before
        // the run can go on.
        tell(serial,
             "serial " + serial + " at " + setup_.at + " (product code " +
                 std::to_string(answer->productCode) +
                 ") is no encoder and is left alone (--any-device takes it); "
                 "take it away",
             true);
      } else {
        fresh = *answer;
        wake();
      }
    };
    // The callback is in place before the server starts, so no answer arrives without a handler.
    server->setActive(true);
    const enip::Bytes &request = scan.request();
    Stopwatch waited;
    waited.start();
    bool toldWaiting = false;
    // Counts rounds without an answer in a row and starts at zero in each call. The set-aside and
    // told lists are members and last from one call to the next.
    int silentRounds = 0;
    while (!fresh && !interrupted()) {
      // Cleared before the request goes out, so after the wait it holds the serials heard in this
      // round alone.
      heard.clear();
      server->send(setup_.at, enip::kPort, request.data(), request.size());
      // Ends as soon as a device is chosen, otherwise after the round's 500 ms. An interrupt is
      // looked at by the loop's condition.
      runUntil([&] { return fresh.has_value(); }, kRoundMs);
      // A device set aside that no longer answers has been taken away;
      // it is a new arrival when it comes back.
      silentRounds = heard.empty() ? silentRounds + 1 : 0;
      // One lost answer must not look like a departure, hence two rounds. Any device still
      // answering at the factory address resets the count, so the lists are kept while one stays
      // connected.
      if (silentRounds >= 2) {
        aside_.clear();
        // Forgotten together with the set-aside list, so a device that comes back and is turned
        // away again is explained to the operator again.
        told_.clear();
      }
      if (!fresh && !toldWaiting && waited.elapsed() >= kProgressAfterMs) {
        toldWaiting = true;
        progress("commission: waiting for a device at " + setup_.at +
                 " (Ctrl-C ends the run)...");
      }
    }
    // Stopped before scan, fresh and heard go out of scope. They are declared after the server and
    // so are destroyed before it, while the callback still refers to them.
    server->setActive(false);
    return fresh;
  }

private:
  void tell(const std::string &serial, const std::string &text,
            bool always = false) {
    // One message per serial: a device left connected answers twice a second and would otherwise
    // repeat its line every round.
    if (!told_.insert(serial).second)
      return;
    if (always)
      error(text);
    else
      progress(text);
  }

  // Held by reference, so the Setup must outlive the Waiter. In commissionRun it is declared
  // earlier in the same function.
  const Setup &setup_;
  std::set<std::string> aside_, told_;
};

// The counters cover this run only, while the held addresses come from the ledger and may stem
// from earlier runs. failed also counts refusals and devices that could not be opened; settled
// counts what settleHeld settled, not the row written after a restart.
struct Summary {
  int ok = 0, failed = 0, inUse = 0, settled = 0;

  void print(bool json, const rules::Ledger &ledger) const {
    if (json) {
      JsonObject o;
      o.insert("result", "summary");
      o.insert("ok", ok);
      o.insert("failed", failed);
      o.insert("in_use", inUse);
      o.insert("settled", settled);
      JsonArray held;
      for (const auto &[address, h] : ledger.held) {
        JsonObject e;
        e.insert("address", address);
        e.insert("serial", h.serial);
        e.insert("reason", h.why);
        held.push_back(e);
      }
      o.insert("held", held);
      printJson(o);
      return;
    }
    std::string line = "commission: " + std::to_string(ok) + " ok, " +
                       std::to_string(failed) + " failed, " +
                       std::to_string(inUse) + " in use, " +
                       std::to_string(ledger.held.size()) + " held";
    // Mentioned in text only when there is something to say. The JSON summary has the key each
    // time.
    if (settled)
      line += ", " + std::to_string(settled) + " settled";
    notice(line);
    for (const auto &[address, h] : ledger.held)
      notice("commission: held: " + address + " for serial " + h.serial + " (" +
             h.why +
             "); commission --verify, or that device back at the factory "
             "address, settles it");
  }
};

// Fills in who the device is and where it was found. Result, new address and parameters stay empty
// until the run gets that far, and report shows them as null or a dash. The device must be open,
// because its identity is read here.
LogRow rowOf(const Device &d, const std::string &at) {
  const rules::Identity &id = d.identity();
  LogRow r;
  r.time = nowText();
  r.serial = rules::serialText(id.serial);
  r.mac = d.macText();
  r.product = printable(id.name);
  r.revision = rules::revisionText(id.major, id.minor);
  r.oldAddress = at;
  return r;
}

// A held address its own device answers at is settled: the device has it.
void settleHeld(CommissionLog &log, bool json, Summary &summary) {
  // The ledger is a separate value built from the rows, so the appends in the loop below do not
  // disturb the iteration over its held addresses.
  const rules::Ledger ledger = rules::ledgerOf(log.reread().rows);
  for (const auto &[address, h] : ledger.held) {
    const auto answer = probeAddress(address);
    if (interrupted())
      return;
    // Silence leaves the address held, and so does another device answering there. Only the serial
    // it is held for proves that the write took effect.
    if (!answer || answer->serial != h.serial)
      continue;
    LogRow r;
    // Later rows overwrite earlier ones, so the last row for this serial and address is used. The
    // settled row thereby keeps the product and the parameters, which --verify compares with the
    // device later.
    for (const LogRow &earlier : log.text().rows)
      if (earlier.serial == h.serial && earlier.newAddress == address)
        r = earlier;
    r.time = nowText();
    r.result = res::kSettled;
    r.reason = "serial " + h.serial + " answers at " + address;
    r.status.clear();
    log.append(r);
    ++summary.settled;
    report(json, r, address);
  }
}

// The address for the device now connected, probed first. Addresses found
// in use are logged and skipped.
struct Choice {
  // target has a meaning only with Chosen, and why says what happened in the other cases. SetAside
  // concerns this device alone and the run goes on; NoneFree ends the run, since the next device
  // would fare no better.
  enum Kind { Chosen, NoneFree, SetAside, Interrupted } kind = Chosen;
  Target target;
  std::string why;
};

// Collects candidates from the plan or the range, then probes them in order and returns the first
// that stays silent. A device named in the plan gets its planned address or none; it does not fall
// back to the range. Nothing is reserved here: the pending row that holds the address is written
// later by commissionRun.
Choice chooseAddress(const Setup &s, CommissionLog &log, const LogRow &base,
                     std::set<std::string> &inUseNow, Summary &summary) {
  // Read again for every device, so the choice rests on the rows as they stand now.
  const rules::Ledger ledger = rules::ledgerOf(log.reread().rows);
  const std::string &serial = base.serial;
  std::vector<Target> candidates;
  // The plan is searched by serial or MAC. A MAC that could not be read has the text "unknown" and
  // is passed as empty, so that word is not looked up as if it were an address.
  const rules::PlanEntry *entry =
      s.plan ? s.plan->find(serial,
                            base.mac == "unknown" ? std::string() : base.mac)
             : nullptr;
  if (entry) {
    const Target t{entry->address, entry->mask ? *entry->mask : *s.mask,
                   entry->gateway ? *entry->gateway : *s.gateway};
    const std::string a = dotted(t.address);
    // A planned address held for this same serial is not taken for it, so a device whose earlier
    // attempt ended without an outcome can be given it again. Another serial's claim sets this
    // device aside.
    if (ledger.takenFor(a, serial)) {
      const auto g = ledger.given.find(a);
      return {Choice::SetAside,
              {},
              "its planned address " + a + " is " +
                  (g != ledger.given.end()
                       ? "given to serial " + g->second
                       : "held for serial " + ledger.held.at(a).serial)};
    }
    candidates.push_back(t);
  } else if (s.first) {
    // The same device back again gets the address held for it: one device, one
    // address.
    const auto own = ledger.heldFor(serial);
    // Put ahead of the rest so it is probed first. It is passed over when it lies outside the
    // present range or was found occupied earlier in this run.
    if (own && s.inRange(*own) && !inUseNow.count(*own))
      candidates.push_back({*rules::parseDotted(*own), *s.mask, *s.gateway});
    // Example: in the range .10 to .12, with .10 given to another serial and .11 held for this
    // one, the candidates are .11, then .12. The loop drops .10 as taken and .11 because it
    // already stands at the front.
    for (std::uint64_t v = *s.first; v <= *s.last; ++v) {
      const std::string a = dottedOf(static_cast<std::uint32_t>(v));
      if (!ledger.takenFor(a, serial) && !s.planned.count(a) &&
          !inUseNow.count(a) && a != own.value_or(""))
        candidates.push_back(
            {octetsOf(static_cast<std::uint32_t>(v)), *s.mask, *s.gateway});
    }
  } else {
    return {Choice::SetAside,
            {},
            "it is not in the plan and no --addresses were given"};
  }
  for (const Target &t : candidates) {
    const std::string a = dotted(t.address);
    const auto answer = probeAddress(a);
    if (interrupted())
      return {Choice::Interrupted, {}, "interrupted"};
    // No answer is what makes an address free. The probes stop at the first such address, so later
    // candidates are not asked.
    if (!answer)
      return {Choice::Chosen, t, {}};
    // Remembered for the whole run, so the next device does not probe and log the same occupied
    // range address again.
    inUseNow.insert(a);
    ++summary.inUse;
    // A copy, so the in-use address and its reason do not end up in the row the caller goes on
    // filling for this device.
    LogRow r = base;
    r.time = nowText();
    r.newAddress = a;
    r.result = res::kInUse;
    r.reason = answer->what;
    log.append(r);
    report(s.json, r, s.at);
    // A planned device has a single candidate, so an occupied one settles the matter at once.
    if (entry)
      return {Choice::SetAside,
              {},
              "its planned address " + a + " is in use: " + answer->what};
  }
  return {Choice::NoneFree, {}, "no address of the range is free"};
}

// Goes through the checks and the choice of a run with reads and probes only, for the one device
// now at the factory address. It does not wait for a device to arrive: when none can be opened, it
// fails.
int dryRun(const Invocation &p) {
  const Setup s = readSetup(p, true);
  rules::LogText text;
  // The log is optional here. Without one the ledger is built from no rows, so no address counts
  // as given or held.
  if (auto path = p.value("log"))
    text = peekLog(*path);
  Device d(s.at);
  if (!d.open())
    return failed(d);
  LogRow r = rowOf(d, s.at);
  const rules::Ledger ledger = rules::ledgerOf(text.rows);
  // A skipped device is a valid answer of a dry run, so the exit code is kOk. The lambda works on
  // r by reference and reports whatever has been filled in so far.
  auto skip = [&](const std::string &why) {
    r.result = "skipped";
    r.reason = why;
    report(s.json, r, s.at);
    d.close();
    return kOk;
  };
  if (ledger.done.count(r.serial))
    return skip("in the log already at " + ledger.done.at(r.serial));
  if (!s.anyDevice && !rules::isEncoder(d.identity().productCode()))
    return skip("no encoder (product code " +
                std::to_string(d.identity().productCode()) +
                "); --any-device takes it");
  if (rules::isEncoder(d.identity().productCode())) {
    // Read even when a profile is given, so a device whose parameters cannot be read shows up in
    // the dry run already.
    const auto back = d.readParameters();
    if (!back)
      return failed(d);
    // The line shows what the device would end up with: the profile's values when there is one,
    // otherwise the ones it has now.
    const rules::Parameters now = s.profile ? s.profile->parameters() : *back;
    r.direction = directionWord(now.counterClockwise);
    r.scaling = scalingWord(now.scale);
    r.units = std::to_string(now.unitsPerSpan);
    r.velocity = velocityWord(now.velocity);
  }
  // The same choice as a run's, made from the log as read and recording
  // nothing.
  std::optional<Target> t;
  {
    std::vector<std::string> candidates;
    const rules::PlanEntry *entry =
        s.plan
            ? s.plan->find(r.serial, d.macKnown() ? d.macText() : std::string())
            : nullptr;
    if (entry) {
      const std::string a = dotted(entry->address);
      if (ledger.takenFor(a, r.serial))
        return skip("its planned address " + a + " is taken in the log");
      t = Target{entry->address, entry->mask ? *entry->mask : *s.mask,
                 entry->gateway ? *entry->gateway : *s.gateway};
      if (const auto answer = probeAddress(a))
        return skip("its planned address " + a + " is in use: " + answer->what);
    } else if (s.first) {
      // The address held for this serial goes first, as in chooseAddress.
      if (const auto own = ledger.heldFor(r.serial); own && s.inRange(*own))
        candidates.push_back(*own);
      for (std::uint64_t v = *s.first; v <= *s.last; ++v) {
        const std::string a = dottedOf(static_cast<std::uint32_t>(v));
        if (!ledger.takenFor(a, r.serial) && !s.planned.count(a))
          candidates.push_back(a);
      }
      for (const std::string &a : candidates) {
        const auto answer = probeAddress(a);
        if (interrupted())
          return kInterrupted;
        if (!answer) {
          t = Target{*rules::parseDotted(a), *s.mask, *s.gateway};
          break;
        }
        // In-use addresses are only printed. A real run also appends them to the log.
        LogRow u = r;
        u.newAddress = a;
        u.result = res::kInUse;
        u.reason = answer->what;
        report(s.json, u, s.at);
      }
      if (!t)
        return skip("no free address of the range");
    } else {
      return skip("it is not in the plan and no --addresses were given");
    }
  }
  d.close();
  r.newAddress = dotted(t->address);
  r.result = "dry-run";
  // The profile is named only when one was given. Mask and gateway come from the target, so values
  // taken from a plan entry show up here.
  r.reason = "would write " +
             std::string(s.profile ? "the profile, then " : "") + "address " +
             r.newAddress + " mask " + dotted(t->mask) + " gateway " +
             dotted(t->gateway) + "; nothing was written";
  report(s.json, r, s.at);
  return kOk;
}

// Milliseconds; the message to the operator divides by 1000 and says 60 s.
constexpr int kRestartFindMs = 60000;

// --reset: the device restarted once its record is on the disk, then found
// at its new address and its serial checked there; the note for the
// operator. A device that refuses the reset or is not found asks for the
// power cycle as before. The ok line stands either way: the address is its.
std::string restartAndVerify(Device &d, const LogRow &r, CommissionLog &log) {
  const std::string cycle = "cycle the power of this device (it comes up at " +
                            r.newAddress + ") and connect the next device";
  // Only Back goes on to the serial check. The other outcomes return a note that asks for the
  // power cycle, and add no row, since the ok row already stands.
  switch (restartAndFind(d, r.newAddress, kRestartFindMs)) {
  case Restart::Refused:
    return "it refused the restart (" + refusal(*d.failure().status) + "); " +
           cycle;
  case Restart::Lost:
    d.close();
    return "it did not answer the restart; " + cycle;
  case Restart::NotBack:
    return "it did not answer at " + r.newAddress + " within " +
           std::to_string(kRestartFindMs / 1000) + " s of its restart; " +
           cycle;
  case Restart::Back:
    break;
  }
  // A new connection to the new address: what d holds was read before the restart and would prove
  // nothing about who answers there now.
  Device there(r.newAddress);
  if (!there.open())
    return "restarted, but " + there.failure().message + "; " + cycle;
  const std::string serial = rules::serialText(there.identity().serial);
  there.close();
  // Something answers at the address, but it is another device, so nothing is settled and the
  // operator is sent to look instead of being asked for the next device.
  if (serial != r.serial)
    return "restarted, but serial " + serial + " answers at " + r.newAddress +
           "; check the line";
  // Repeats the ok row with its address and parameters under a new time and result. A LogError
  // from this append goes up to commissionRun and ends the run.
  LogRow settled = r;
  settled.time = nowText();
  settled.result = res::kSettled;
  log.append(settled);
  return "restarted: it answers at " + r.newAddress +
         "; connect the next device";
}

// Each pass takes one device: identify, choose an address, write the profile, read the parameters
// back, make it static if asked, log pending, write the address, log the outcome. The order
// matters: whatever can fail without touching the address comes before the pending row, so such a
// failure leaves no address held.
int commissionRun(const Invocation &p) {
  const Setup s = readSetup(p, false);
  // The log is opened, locked and known to take a write before anything is
  // sent.
  CommissionLog log(*p.value("log"));
  Summary summary;
  // Lives as long as the run and is not rebuilt from the log, so an address that was occupied in
  // an earlier run is probed afresh.
  std::set<std::string> inUseNow;
  Waiter waiter(s);
  // Every way out from here on that returns a code passes through this, so the summary is printed
  // after an interrupt or a failure too. It uses log.text(), which is there whether or not the
  // reread worked.
  auto finish = [&](int code) {
    // The log as last read when it cannot be read again.
    try {
      log.reread();
    } catch (const LogError &e) {
      error(e.what());
    }
    summary.print(s.json, rules::ledgerOf(log.text().rows));
    return code;
  };
  // Done before the first choice, so addresses whose devices answer by now count as given rather
  // than held. A LogError here is outside the try below and is handled by commissionChecked.
  settleHeld(log, s.json, summary);
  if (interrupted())
    return finish(kInterrupted);

  // A log that stops taking records ends the run; what it holds stays true.
  try {
    while (true) {
      // Built anew in each pass, so the test for being done and the waiter both see the rows the
      // previous device left.
      const rules::Ledger ledger = rules::ledgerOf(log.reread().rows);
      // Done when every planned device has its address and the range none left.
      const bool planDone =
          !s.plan ||
          std::all_of(s.plan->entries.begin(), s.plan->entries.end(),
                      [&](const rules::PlanEntry &e) {
                        // Given is needed, held is not enough: a planned address with an unknown
                        // outcome keeps the run waiting for its device.
                        return ledger.given.count(dotted(e.address)) != 0;
                      });
      bool rangeDone = true;
      // Without a range the start value is never used: the condition fails at once and rangeDone
      // stays true, which leaves the plan alone to decide. With one, the loop stops at the first
      // address not yet given.
      for (std::uint64_t v = s.first.value_or(1);
           s.first && v <= *s.last && rangeDone; ++v)
        rangeDone =
            ledger.given.count(dottedOf(static_cast<std::uint32_t>(v))) != 0;
      if (planDone && rangeDone) {
        progress(s.first
                     ? "commission: every address of the range is given"
                     : "commission: every device of the plan is commissioned");
        return finish(kOk);
      }
      const auto arrival = waiter.next(ledger);
      if (!arrival)
        return finish(kInterrupted);

      Device d(s.at);
      // The waiter heard the device over UDP, but the connection may still fail. No identity was
      // read then, so it is set aside under the serial from the UDP answer.
      if (!d.open()) {
        if (d.failure().code == kInterrupted)
          return finish(kInterrupted);
        // Nothing was sent that changes the device; the run goes on.
        error(d.failure().message + " Nothing was logged for this device; take "
                                    "it away or connect it again.");
        waiter.setAside(arrival->row.serial);
        ++summary.failed;
        if (s.stopOnFailure)
          return finish(d.failure().code);
        continue;
      }
      LogRow r = rowOf(d, s.at);
      // A device set aside: logged with its reason, the operator told, the run
      // goes on.
      auto setAside = [&](const std::string &reason,
                          const std::optional<enip::CipStatus> &status,
                          const char *result = res::kFailed) {
        // The common end for a device that failed: row, count, report, message, then the waiter
        // told to ignore it. The append comes before the report, so nothing is announced that the
        // log did not take. It returns an exit code only under --stop-on-failure; otherwise it
        // returns nothing and the caller continues with the next device.
        d.close();
        r.time = nowText();
        r.result = result;
        r.reason = reason;
        r.status = statusCell(status);
        log.append(r);
        ++summary.failed;
        report(s.json, r, s.at);
        error("serial " + r.serial + ": " + reason +
              "; take the device away and connect the next one");
        waiter.setAside(r.serial);
        return s.stopOnFailure ? std::optional<int>(kDeviceFailed)
                               : std::nullopt;
      };
      // Checked again with the serial read over the connection, because another device may have
      // been plugged in since the waiter's answer.
      if (rules::ledgerOf(log.reread().rows).done.count(r.serial)) {
        d.close();
        continue; // changed hands between the probe and the connect
      }
      // The same exchange can bring in a device that is no encoder. Nothing was written to it, so
      // it is passed over without a row.
      if (!s.anyDevice && !rules::isEncoder(d.identity().productCode())) {
        d.close();
        waiter.setAside(r.serial);
        continue;
      }
      const Choice choice = chooseAddress(s, log, r, inUseNow, summary);
      if (choice.kind == Choice::Interrupted)
        return finish(kInterrupted);
      // A used-up range is a regular end, hence kOk. The device was not touched and gets no failed
      // row.
      if (choice.kind == Choice::NoneFree) {
        d.close();
        error("serial " + r.serial + ": " + choice.why +
              "; nothing was written to it, and the run ends");
        return finish(kOk);
      }
      if (choice.kind == Choice::SetAside) {
        if (auto code =
                setAside(choice.why + "; nothing was written", std::nullopt))
          return finish(*code);
        continue;
      }
      // Points into choice, which lives until the end of this pass, so it still holds when the
      // address is written.
      const Target *target = &choice.target;
      if (s.profile) {
        // Reached only with --any-device, since other runs have turned such devices away above.
        // The profile is for encoders, so the device is set aside before anything is written to
        // it.
        if (!rules::isEncoder(d.identity().productCode())) {
          if (auto code = setAside(
                  "the device is no encoder: the profile cannot be written",
                  std::nullopt))
            return finish(*code);
          continue;
        }
        if (!d.writeParameters(rules::encodeParameters(
                s.profile->ccw, s.profile->scale, s.profile->units,
                s.profile->velocity))) {
          // An interrupt ends the run without a row for this device. No address has been promised
          // to it yet, so nothing needs to be held.
          if (d.failure().code == kInterrupted)
            return finish(kInterrupted);
          if (auto code = setAside(d.failure().message, d.failure().status))
            return finish(*code);
          continue;
        }
      }
      // Read back with or without a profile, so the row records what the device really holds, and
      // --verify has values to compare with. Other devices keep these cells empty, which makes
      // --verify leave the comparison out.
      if (rules::isEncoder(d.identity().productCode())) {
        const auto back = d.readParameters();
        if (!back) {
          if (d.failure().code == kInterrupted)
            return finish(kInterrupted);
          if (auto code = setAside(d.failure().message, d.failure().status))
            return finish(*code);
          continue;
        }
        r.direction = directionWord(back->counterClockwise);
        r.scaling = scalingWord(back->scale);
        r.units = std::to_string(back->unitsPerSpan);
        r.velocity = velocityWord(back->velocity);
        // A write the device accepted is not enough: all parameters must read back as the profile
        // has them before an address is given.
        if (s.profile && !(*back == s.profile->parameters())) {
          if (auto code =
                  setAside("the parameters read back differ from the profile",
                           std::nullopt))
            return finish(*code);
          continue;
        }
      }
      // A device that takes its address from BOOTP or DHCP refuses a new
      // configuration: made static first, and only when it is not.
      std::string madeStatic; // said on the device's line
      if (s.makeStatic) {
        // An empty result is a failure, a filled one says whether anything had to be changed. Done
        // before the pending row, so a failure here costs no address.
        const auto change = d.ensureStatic();
        if (!change) {
          if (d.failure().code == kInterrupted)
            return finish(kInterrupted);
          if (auto code =
                  setAside("Configuration Control could not be made static: " +
                               d.failure().message,
                           d.failure().status))
            return finish(*code);
          continue;
        }
        // Only a real change is mentioned to the operator. A device that was static already gets
        // the plain line.
        if (*change == Device::StaticChange::MadeStatic)
          madeStatic =
              "Configuration Control was " + d.staticWas() + ", now static; ";
      }
      // The record before the act: from here the address is held until its
      // outcome is known. Without it the address does not go out.
      r.newAddress = dotted(target->address);
      r.time = nowText();
      r.result = res::kPending;
      try {
        // Caught here and not by the outer handler, because the message must name the serial and
        // say that its address was not sent.
        log.append(r);
      } catch (const LogError &e) {
        d.close();
        error(std::string(e.what()) + "; the address was not sent to serial " +
              r.serial);
        return finish(kDeviceFailed);
      }
      if (!d.writeIpConfiguration(rules::interfaceConfiguration(
              target->address, target->mask, target->gateway))) {
        const Failure f = d.failure();
        if (f.code == kInterrupted) {
          d.close();
          // The pending row alone would hold the address already. This failed row adds the reason
          // and carries no status, so the outcome stays unknown and the address stays with this
          // serial until it is settled.
          r.time = nowText();
          r.result = res::kFailed;
          r.reason = "interrupted while the address was written";
          log.append(r);
          return finish(kInterrupted);
        }
        // A refusal with a status: the device did not take the address.
        // Anything else leaves it unknown, and the address held.
        if (auto code = setAside(f.message, f.status,
                                 f.status ? res::kRefused : res::kFailed))
          return finish(*code);
        continue;
      }
      // The same row as the pending one, with a new time and result, which turns the held address
      // into a given one.
      r.time = nowText();
      r.result = res::kOk;
      try {
        log.append(r);
      } catch (const LogError &) {
        // The device has the address but the log shows it only as pending. It therefore stays held
        // for this serial, and a later run or --verify can settle it when the device answers
        // there.
        d.close();
        throw;
      }
      ++summary.ok;
      // Without --reset the new address shows only after a power cycle, so the operator is asked
      // for it and the device is not checked in this run.
      if (!s.restartAfter) {
        d.close();
        report(s.json, r, s.at,
               madeStatic + "cycle the power of this device (it comes up at " +
                   r.newAddress + ") and connect the next device");
        continue;
      }
      // The note is made before the line is printed, so with --reset the line can come up to a
      // minute after the address was written.
      report(s.json, r, s.at, madeStatic + restartAndVerify(d, r, log));
    }
  } catch (const LogError &e) {
    error(e.what());
    return finish(kDeviceFailed);
  }
}

// Checks each ok or settled row against the device at its address, then tries to settle the held
// ones. The result is kOk only when every check matched and no address stays held.
int verify(const std::string &logPath, bool json) {
  // Checking makes no log; settling writes to the one there is.
  if (!platform::fileExists(logPath))
    throw UsageError("cannot read the log " + logPath);
  CommissionLog log(logPath);
  // A copy, fixed before settleHeld appends to the log. Devices it settles are counted in its
  // summary and not checked here a second time.
  const std::vector<LogRow> rows = log.text().rows;
  int bad = 0, checked = 0;
  for (const LogRow &r : rows) {
    if (r.result != res::kOk && r.result != res::kSettled)
      continue;
    ++checked;
    LogRow out = r;
    // The earlier reason and status belong to the logged event. The printed line must show only
    // what this check finds.
    out.reason.clear();
    out.status.clear();
    std::string problem;
    std::optional<enip::CipStatus> status;
    Device d(r.newAddress);
    // One device that cannot be reached counts as bad and the loop goes on; only an interrupt ends
    // the check early.
    if (!d.open()) {
      if (d.failure().code == kInterrupted)
        return kInterrupted;
      problem = d.failure().message;
      status = d.failure().status;
    } else if (rules::serialText(d.identity().serial) != r.serial) {
      problem = "serial " + rules::serialText(d.identity().serial) +
                " answers instead";
    } else if (!r.direction.empty()) {
      // Reached only for the right serial and a row with parameters. They are compared as the
      // words and numbers the log holds, so the device's values pass through the same text
      // functions that wrote the row.
      const auto p = d.readParameters();
      if (!p) {
        problem = d.failure().message;
        status = d.failure().status;
      } else if (directionWord(p->counterClockwise) != r.direction ||
                 scalingWord(p->scale) != r.scaling ||
                 std::to_string(p->unitsPerSpan) != r.units ||
                 velocityWord(p->velocity) != r.velocity)
        problem = "parameters differ: direction " +
                  std::string(directionWord(p->counterClockwise)) +
                  ", scaling " + scalingWord(p->scale) + ", units " +
                  std::to_string(p->unitsPerSpan) + ", velocity " +
                  velocityWord(p->velocity);
    }
    d.close();
    out.time = nowText();
    out.result = problem.empty() ? "verified" : res::kFailed;
    out.reason = problem;
    out.status = statusCell(status);
    if (!problem.empty())
      ++bad;
    report(json, out, r.newAddress);
  }
  // Held addresses: the device they are held for answering there settles them.
  Summary summary;
  // Run after the row checks, so an address is reported as held below only if its own device still
  // does not answer there.
  settleHeld(log, json, summary);
  if (interrupted())
    return kInterrupted;
  const rules::Ledger after = rules::ledgerOf(log.reread().rows);
  for (const auto &[address, h] : after.held) {
    LogRow r;
    // The last matching row supplies product, MAC and parameters for the line. It is only printed;
    // nothing is appended for an address that stays held.
    for (const LogRow &earlier : log.text().rows)
      if (earlier.serial == h.serial && earlier.newAddress == address)
        r = earlier;
    r.time = nowText();
    r.result = "held";
    r.reason =
        h.why + "; serial " + h.serial + " does not answer at " + address;
    r.status.clear();
    report(json, r, address);
  }
  // A log that names nothing to check is an error, so a wrong file is not mistaken for a line in
  // order.
  if (checked == 0 && summary.settled == 0 && after.held.empty()) {
    error("the log " + logPath + " names no commissioned device");
    return kDeviceFailed;
  }
  if (bad)
    error(std::to_string(bad) + " of " + std::to_string(checked) +
          " devices do not match the log");
  if (!after.held.empty())
    error(std::to_string(after.held.size()) +
          " addresses stay held: their devices do not answer there");
  return bad || !after.held.empty() ? kDeviceFailed : kOk;
}

// Picks one of three modes: --verify first, then --dry-run, then the real run. The checks here
// make sure that the options each mode dereferences are present, so readSetup may take --at, and
// the run and verify may take --log, without testing.
int commission(const Invocation &p) {
  if (!p.positional().empty())
    throw UsageError("unexpected argument '" + p.positional().front() + "'");
  const bool json = p.has("json");
  if (p.has("verify")) {
    // Options that have no effect in a check are refused instead of ignored, so nobody believes
    // that --verify wrote a profile or an address.
    for (const char *o :
         {"at", "addresses", "plan", "mask", "gateway", "profile", "dry-run",
          "any-device", "stop-on-failure", "static", "reset"})
      if (p.has(o))
        throw UsageError(
            std::string(
                "--verify takes only --log (and --json, --timeout), not --") +
            o);
    if (!p.has("log"))
      throw UsageError("missing --log");
    return verify(*p.value("log"), json);
  }
  if (!p.has("at"))
    throw UsageError("missing --at");
  if (p.has("dry-run")) {
    if (p.has("stop-on-failure"))
      throw UsageError(
          "--dry-run sends nothing to stop on: no --stop-on-failure");
    return dryRun(p);
  }
  if (!p.has("log"))
    throw UsageError("missing --log");
  return commissionRun(p);
}

// Turns a LogError that no one caught further down, such as a log that cannot be opened or locked,
// into a regular failure with kDeviceFailed. A UsageError passes through to the caller.
int commissionChecked(const Invocation &p) {
  try {
    return commission(p);
  } catch (const LogError &e) {
    return failure(std::nullopt, e.what(), kDeviceFailed);
  }
}

} // namespace

// Describes the command and ties it to commissionChecked. The three pairs of names at the end
// mirror the modes in commission(): first the options a mode insists on, then those it accepts. A
// new option has to be added to the option list, to the pairs that allow it and, if it makes no
// sense for a check, to the list refused under --verify.
Command commissionCommand() {
  // Builds the strings from a braced list of literals, which keeps the tables below short.
  const auto names = [](std::initializer_list<const char *> l) {
    std::vector<std::string> out;
    for (const char *n : l)
      out.push_back(n);
    return out;
  };
  const auto flag = [](const char *name, const char *description) {
    return Option(name, description);
  };
  return {
      "commission",
      "commission devices one after another, or check them",
      "Waits for a device at ADDR (the factory address), "
      "identifies it, writes the\n"
      "profile and reads it back, writes its planned address or "
      "the next free address\n"
      "of the range, and asks for the next device. Every "
      "address is probed first and\n"
      "skipped when anything answers there. The log is locked "
      "for the whole run (a\n"
      "second run on it stops at once, naming the process that "
      "holds it) and a line\n"
      "is on the disk before each address goes out, so a run "
      "stopped or killed at any\n"
      "moment is continued by the same command and never gives "
      "one address twice. A\n"
      "device that fails is logged and set aside, and the run "
      "waits for the next one.\n"
      "--verify connects to every address the log gave, "
      "confirms the serial number and\n"
      "the parameters, and settles the addresses held by "
      "unfinished records.",
      {},
      {valueOption("at", "ADDR", "the factory address the devices arrive at"),
       valueOption("addresses", "FIRST-LAST",
                   "the range of addresses to give, one per device "
                   "(FIRST-LAST/N: with the mask)"),
       valueOption("plan", "FILE",
                   "a CSV plan: the address of each device by serial or MAC"),
       valueOption("mask", "M", "the subnet mask to give"),
       valueOption("gateway", "G", "the default gateway to give"),
       valueOption("profile", "FILE",
                   "the parameters to write to each encoder"),
       valueOption("log", "FILE.csv",
                   "the commissioning log, locked, read before each choice and "
                   "appended to"),
       flag("any-device", "take any EtherNet/IP device, not only the encoder"),
       flag("stop-on-failure", "end the run at the first device that fails"),
       flag("dry-run", "say what would be done to the device now at ADDR; send "
                       "nothing but reads"),
       flag("static",
            "make Configuration Control static first when it is BOOTP or DHCP"),
       flag("reset", "restart each device once it is logged and find it at its "
                     "new address"),
       flag("verify",
            "check every device the log names instead of commissioning"),
       jsonOption(), timeoutOption()},
      {{names({"at", "log"}),
        names({"addresses", "plan", "mask", "gateway", "profile", "any-device",
               "stop-on-failure", "static", "reset", "json", "timeout"})},
       {names({"dry-run", "at"}),
        names({"addresses", "plan", "mask", "gateway", "profile", "log",
               "any-device", "json", "timeout"})},
       {names({"verify", "log"}), names({"json", "timeout"})}},
      commissionChecked};
}

} // namespace cli
