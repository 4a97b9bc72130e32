/*
 * Turns an event-driven device conversation into blocking steps. A request method sends through
 * conversation_, then waitFor() runs the shared poll loop until handleEvent() has put a wanted
 * event in inbox_, or a timeout, a lost connection or Ctrl+C ends the wait and failure_ holds the
 * reason. All waits go through runUntil(), which shares its innermost condition with wake() by
 * file-level state. open() comes before the other requests, as it makes the connection. The
 * restart functions at file level look for the device with UDP probes of their own, outside the
 * Device's connection.
 */
#include "cli/device.hpp"

#include "cli/output.hpp"

#include "enip/frames.hpp"
#include "platform/interrupt.hpp"
#include "platform/poll_parts.hpp"
#include "rules/format.hpp"
#include "rules/device_info.hpp"
#include "rules/messages.hpp"
#include "discovery/scan.hpp"

#include <algorithm>
#include <cstdio>

namespace cli {

namespace {
// Both limits hold for the whole process. A Device hands g_connectMs to its socket when it is
// constructed, so setWaitLimit() has to run before that to change the connect; g_stepMs is read
// afresh at each wait.
int g_connectMs = Device::kConnectTimeoutMs;
int g_stepMs = Device::kStepGuardMs;
int g_waits = 0;                                // waits under way, nested
const std::function<bool()>* g_done = nullptr;  // what the innermost wait waits for
}  // namespace

void Device::setWaitLimit(int ms) {
    g_connectMs = ms;
    g_stepMs = ms;
}

bool interrupted() { return platform::interruptRequested(); }

// Ctrl+C ends every wait; each step then says it was interrupted.
void installInterruptHandler() {
    platform::installInterruptHandler([] {
        // With no wait under way there is no pass to end, and the request is not lost: runUntil()
        // tests interrupted() before its first pass.
        if (g_waits) platform::PollLoop::instance().stop();
    });
}

void wake() {
    // This calls the innermost condition itself, so a condition may run many times and from inside
    // a callback. Those that take events out of inbox_ must give the same answer when called
    // again.
    if (g_waits && g_done && (*g_done)()) platform::PollLoop::instance().stop();
}

bool runUntil(const std::function<bool()>& done, int timeoutMs) {
    if (done()) return true;
    // A callback run by the loop may start a wait of its own. The outer condition is kept here and
    // put back afterwards, so wake() tests the one now being waited for. g_done points at the
    // caller's function object, which is valid only while this call lasts.
    const std::function<bool()>* outerDone = g_done;
    g_done = &done;
    ++g_waits;
    // What changes `done` calls wake(), which ends the loop's pass; the loop
    // sleeps until then, the time limit or an interrupt, instead of looking
    // every few milliseconds.
    using Clock = platform::PollLoop::Clock;
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // One pass at least: what has arrived already is taken even with no time.
    while (!interrupted() && !done()) {
        // A negative timeoutMs leaves -1, a wait without limit. Otherwise the time left is rounded
        // up: with 0.4 ms to go the loop sleeps 1 ms, where rounding down would give 0 and spin
        // until the limit. A limit already past gives 0, not a negative number that would read as
        // no limit.
        int waitMs = -1;
        if (timeoutMs >= 0)
            waitMs = static_cast<int>(
                std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(limit - Clock::now()).count()));
        platform::PollLoop::instance().runOnce(waitMs);
        if (timeoutMs >= 0 && Clock::now() >= limit) break;
    }
    --g_waits;
    g_done = outerDone;
    wake();  // the outer wait's condition may have come true meanwhile
    // Asked once more, so a condition that came true in the last pass counts as met even when the
    // time ran out.
    return done();
}

namespace {
host::Conversation::Parts pollParts(Stopwatch& clock) {
    host::Conversation::Parts parts;
    parts.socket = std::make_unique<platform::PollClientSocket>(g_connectMs);
    parts.commandTimer = std::make_unique<platform::PollTimer>();
    parts.registerTimer = std::make_unique<platform::PollTimer>();
    parts.pollTimer = std::make_unique<platform::PollTimer>();
    // The clock is held by reference, so the Stopwatch must live as long as the conversation that
    // gets these parts.
    parts.clock = [&clock] { return clock.elapsed(); };
    return parts;
}
}  // namespace

Device::Device(std::string address)
    : address_(std::move(address)), conversation_(pollParts(clock_)) {
    clock_.start();
    conversation_.onConnected = [this] { connected_ = true; };
    conversation_.onDisconnected = [this] { ended_ = true; };
    conversation_.onError = [this](int& code) {
        code = 0;
        // An error before the connection stands is marked apart from a later one, so that
        // waitFor() can say "unable to connect" rather than "lost".
        if (!connected_) connectFailed_ = true;
        ended_ = true;
    };
    conversation_.onEvent = [this](const session::Event& e) { handleEvent(e); };
    // A wait may end on anything the conversation did, a poll's end on time alone.
    conversation_.onActivity = [] { wake(); };
}

Device::~Device() {
    // These callbacks reach into this Device. They are cleared first so that a disconnect, error
    // or event reported while the conversation is torn down does not run on an object being
    // destroyed.
    conversation_.onDisconnected = nullptr;
    conversation_.onError = nullptr;
    conversation_.onEvent = nullptr;
    conversation_.onActivity = nullptr;
}

std::string refusal(const enip::CipStatus& status) {
    return "the device refused the request: " + enip::statusText(status);
}

namespace {
constexpr std::uint8_t kObjectStateConflict = 0x0C;
constexpr const char* kDhcpHint =
    "The device takes its address from DHCP/BOOTP (its Configuration Control); use --static to make it static "
    "first.";

// The window's text for a refusal, with the device's own reason after it.
std::string refused(const char* text, const enip::CipStatus& status) {
    std::string out = text;
    // The space is added only when the text does not end in one, and an empty text gives the
    // bracketed reason alone.
    if (!out.empty() && out.back() != ' ') out += ' ';
    return out + "(" + refusal(status) + ")";
}
}  // namespace

// What is taken at once; the rest waits in the inbox for the step that wants it.
void Device::handleEvent(const session::Event& event) {
    using namespace session;
    // Each lambda says whether its event goes to the inbox. There is no catch-all, so a new event
    // type does not compile until someone decides that here. Position and velocity go straight to
    // the callback and are not kept, or the inbox would fill up with readings during a long poll.
    const bool keep = std::visit(
        Overloaded{
            [this](const IdentityRead& e) {
                identity_ = e.identity;
                return true;
            },
            [this](const MacAddressRead& e) {
                mac_ = e.mac;
                return true;
            },
            [this](const PositionRead& e) {
                if (onReading_) onReading_("position", e.value);
                return false;
            },
            [this](const VelocityRead& e) {
                if (onReading_) onReading_("velocity", e.value);
                return false;
            },
            [this](const ConnectionBroken&) {
                conversation_.close();
                // Set here as well, so the current wait ends through its ended_ test without
                // relying on close() to report a disconnect.
                ended_ = true;
                return true;
            },
            [](const SessionRegistered&) { return true; },
            [](const SessionRefused&) { return true; },
            [](const ParametersRead&) { return true; },
            [](const ParametersWritten&) { return true; },
            [](const ParametersWriteRefused&) { return true; },
            [](const ParametersSaved&) { return true; },
            [](const IpConfigured&) { return true; },
            [](const IpConfigurationRefused&) { return true; },
            [](const ProtocolSwitched&) { return true; },
            [](const ProtocolSwitchRefused&) { return true; },
            [](const ReadRefused&) { return true; },
            [](const AttributeRead&) { return true; },
            [](const AttributeWritten&) { return true; },
            [](const AttributeRefused&) { return true; },
            [](const ResetAccepted&) { return true; },
            [](const ResetRefused&) { return true; },
            [](const ReplyMalformed&) { return true; },
            [](const CommandTimeout&) { return true; },
            [](const RegisterSessionTimeout&) { return true; },
        },
        event);
    if (keep) inbox_.push_back(event);
}

// Returns false so that a caller can record the reason and give up in one statement. The status is
// emptied, which marks this as no refusal by the device; failRefused() fills it.
bool Device::fail(int code, std::string message) {
    failure_ = {code, std::move(message), std::nullopt};
    return false;
}

bool Device::failRefused(std::string message, const enip::CipStatus& status) {
    failure_ = {kDeviceFailed, std::move(message), status};
    return false;
}

// Waits for the first event that `want` accepts. Events before it that are neither wanted nor
// failures are dropped, since handleEvent() has already stored what they carry for later. An empty
// result means that failure_ has been set.
std::optional<session::Event> Device::waitFor(const std::function<bool(const session::Event&)>& want) {
    using namespace session;
    std::optional<Event> got;
    bool failed = false;
    auto scan = [&] {
        // Stops at the first match or failure, which leaves later events for the next step and
        // makes a repeated call harmless.
        while (!inbox_.empty() && !got && !failed) {
            Event e = inbox_.front();
            inbox_.pop_front();
            // `want` goes first, so a step can claim an event that would otherwise fail it: open()
            // accepts ReadRefused and CommandTimeout this way.
            if (want(e)) got = e;
            else if (std::holds_alternative<CommandTimeout>(e)) failed = !fail(kDeviceFailed, rules::msg::kCommandTimeout);
            else if (std::holds_alternative<RegisterSessionTimeout>(e))
                failed = !fail(kDeviceFailed, rules::msg::kRegisterSessionTimeout);
            else if (std::holds_alternative<SessionRefused>(e))
                failed = !fail(kDeviceFailed, rules::msg::kRegisterSessionFailed);
            else if (const auto* r = std::get_if<ReadRefused>(&e))
                failed = !failRefused(refusal(r->status), r->status);
        }
        // ended_ is looked at after the inbox is drained, so an answer that came just before the
        // connection closed still counts.
        return got || failed || ended_;
    };
    runUntil(scan, g_stepMs);
    if (got) return got;
    if (failed) return std::nullopt;
    // The most specific cause comes first. A failed connect sets ended_ too, so it has to be
    // tested before the general loss, and silence is what remains.
    if (interrupted()) fail(kInterrupted, "interrupted");
    else if (connectFailed_) fail(kDeviceFailed, rules::msg::kUnableToConnect + address_);
    else if (ended_) fail(kDeviceFailed, "The connection to " + address_ + " was lost.");
    else fail(kDeviceFailed, "No answer from " + address_ + ".");
    return std::nullopt;
}

bool Device::open() {
    conversation_.open(address_);
    // The connect has a timeout of its own, longer than a step's guard.
    runUntil([this] { return connected_ || ended_; }, g_connectMs + 1000);
    if (!connected_) {
        if (interrupted()) return fail(kInterrupted, "interrupted");
        return fail(kDeviceFailed, rules::msg::kUnableToConnect + address_);
    }
    // The MAC read, refused or unanswered, does not stop the command.
    const auto e = waitFor([](const session::Event& ev) {
        return std::holds_alternative<session::MacAddressRead>(ev) || std::holds_alternative<session::ReadRefused>(ev) ||
               std::holds_alternative<session::CommandTimeout>(ev);
    });
    if (!e) return false;
    // Only the kind of event matters here, as handleEvent() has stored the address already. For a
    // refusal or a timeout mac_ was not read, and macText() says "unknown".
    macKnown_ = std::holds_alternative<session::MacAddressRead>(*e);
    return true;
}

std::string Device::macText() const { return macKnown_ ? rules::macText(mac_) : std::string("unknown"); }

void Device::close() {
    conversation_.stopPolling();
    conversation_.close();
}

std::optional<rules::Parameters> Device::readParameters() {
    conversation_.readParameters();
    auto e = waitFor([](const session::Event& ev) { return std::holds_alternative<session::ParametersRead>(ev); });
    if (!e) return std::nullopt;
    const auto& p = std::get<session::ParametersRead>(*e).parameters;
    // An answer may arrive without usable parameters. The reason is recorded here and the empty
    // optional returned, so for the caller it looks like any other failure.
    if (!p) fail(kDeviceFailed, "The device's parameter record is not one the window accepts.");
    return p;
}

bool Device::writeParameters(const rules::ParameterRecord& record) {
    conversation_.writeParameters(record);
    // ParametersWritten is not in this list, so waitFor() passes over it: the step is done only
    // when the save has been answered. A write that was taken but not saved is reported as a
    // failure below.
    auto e = waitFor([](const session::Event& ev) {
        return std::holds_alternative<session::ParametersSaved>(ev) ||
               std::holds_alternative<session::ParametersWriteRefused>(ev);
    });
    if (!e) return false;
    if (const auto* r = std::get_if<session::ParametersWriteRefused>(&*e))
        return failRefused(refused(rules::msg::kSetConfigurationFailed, r->status), r->status);
    if (const auto& saved = std::get<session::ParametersSaved>(*e); !saved.ok)
        return failRefused(refused(rules::msg::kSaveConfigurationFailed, saved.status), saved.status);
    message_ = rules::msg::kParametersWritten;
    return true;
}

bool Device::writeIpConfiguration(const rules::InterfaceConfiguration& record) {
    conversation_.writeIpConfiguration(record);
    auto e = waitFor([](const session::Event& ev) {
        return std::holds_alternative<session::IpConfigured>(ev) ||
               std::holds_alternative<session::IpConfigurationRefused>(ev);
    });
    if (!e) return false;
    if (const auto* r = std::get_if<session::IpConfigurationRefused>(&*e)) {
        std::string text = refused(rules::msg::kIpConfigurationFailed, r->status);
        // A settable interface refuses a new configuration while it takes its
        // address from a server.
        if (r->status.general == kObjectStateConflict) text += " " + std::string(kDhcpHint);
        return failRefused(std::move(text), r->status);
    }
    message_ = rules::msg::kIpConfigured;
    return true;
}

bool Device::switchProtocol(session::Protocol protocol) {
    conversation_.switchProtocol(protocol);
    auto e = waitFor([](const session::Event& ev) {
        return std::holds_alternative<session::ProtocolSwitched>(ev) ||
               std::holds_alternative<session::ProtocolSwitchRefused>(ev);
    });
    if (!e) return false;
    const bool modbus = protocol == session::Protocol::ModbusTcp;
    if (const auto* r = std::get_if<session::ProtocolSwitchRefused>(&*e))
        return failRefused(
            refused(modbus ? rules::msg::kModbusSwitchFailed : rules::msg::kEtherNetIpSwitchFailed, r->status),
            r->status);
    message_ = modbus ? rules::msg::kModbusSwitched : rules::msg::kEtherNetIpSwitched;
    return true;
}

bool answersAt(const std::string& address, int waitMs) {
    auto server = std::make_unique<platform::PollUdpServer>();
    discovery::Scan scan({address});
    bool answered = false;
    server->onRead = [&](const std::uint8_t* data, std::size_t size, const std::string& peer) {
        // The socket can receive from other hosts, so both the sender's address and the content of
        // the reply have to fit. wake() then ends the wait without using up waitMs.
        if (peer == address && scan.take(std::span<const std::uint8_t>(data, size), peer)) {
            answered = true;
            wake();
        }
    };
    server->setActive(true);
    server->send(address, enip::kPort, scan.request().data(), scan.request().size());
    runUntil([&] { return answered; }, waitMs);
    server->setActive(false);
    return answered;
}

// Works in two phases on one clock: first until a probe goes unanswered, for up to 5000 ms, then
// until one is answered. With a timeoutMs of 60000 and a device that falls silent after 2000 ms,
// about 58000 ms are left for its return.
bool waitForRestart(const std::string& address, int timeoutMs) {
    // A device answers its reset before it restarts; one still answering
    // now has not restarted yet.
    constexpr int kGoneWaitMs = 5000;
    constexpr int kProbeMs = 400;
    progress("waiting for " + address + " to answer again");
    Stopwatch clock;
    clock.start();
    while (clock.elapsed() < kGoneWaitMs && !interrupted()) {
        if (!answersAt(address, kProbeMs)) break;
        // A condition that stays false makes this a plain pause that Ctrl+C can still end. Without
        // it, a device that answers quickly would be probed without a break.
        runUntil([] { return false; }, kProbeMs);
    }
    // No pause is needed here, because an unanswered probe takes its 400 ms anyway.
    while (clock.elapsed() < timeoutMs && !interrupted())
        if (answersAt(address, kProbeMs)) return true;
    return false;
}

Restart restartAndFind(Device& d, const std::string& address, int timeoutMs) {
    // Only a failure that carries a CIP status counts as refused; a timeout, a lost connection or
    // a malformed reply to the reset gives Lost. The old connection is closed before the search
    // starts.
    if (!d.reset(enip::identity::kResetRestart)) return d.failure().status ? Restart::Refused : Restart::Lost;
    d.close();
    return waitForRestart(address, timeoutMs) ? Restart::Back : Restart::NotBack;
}

std::string malformedText(const AttributeAnswer& a) {
    // A status other than zero means the encapsulation layer refused the request, which is told
    // with its code, padded to four digits: 1 reads "0x0001".
    if (a.encapsulationStatus) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(a.encapsulationStatus));
        return std::string("the device refused the request with encapsulation status ") + code;
    }
    return "the device's reply is malformed";
}

namespace {
std::optional<AttributeAnswer> answerOf(const session::Event& e) {
    AttributeAnswer a;
    if (const auto* r = std::get_if<session::AttributeRead>(&e)) {
        a.data = r->data;
    } else if (const auto* f = std::get_if<session::AttributeRefused>(&e)) {
        a.kind = AttributeAnswer::Kind::Refused;
        a.status = f->status;
    } else if (const auto* m = std::get_if<session::ReplyMalformed>(&e)) {
        a.kind = AttributeAnswer::Kind::Malformed;
        a.encapsulationStatus = m->encapsulationStatus;
    } else if (!std::holds_alternative<session::AttributeWritten>(e)) {
        return std::nullopt;
    }
    return a;
}

// Must accept exactly the events that answerOf() can turn into an answer. One accepted here only
// would give an empty result with no reason in failure_.
bool isAttributeAnswer(const session::Event& e) {
    return std::holds_alternative<session::AttributeRead>(e) || std::holds_alternative<session::AttributeWritten>(e) ||
           std::holds_alternative<session::AttributeRefused>(e) || std::holds_alternative<session::ReplyMalformed>(e);
}
}  // namespace

// A refused or malformed reply is still an answer and leaves failure_ alone, so the caller must
// look at its kind. An empty result means the wait itself failed, and only then does failure_ tell
// why.
std::optional<AttributeAnswer> Device::getAttribute(const enip::AttributePath& path) {
    conversation_.readAttribute(path);
    auto e = waitFor(isAttributeAnswer);
    if (!e) return std::nullopt;
    return answerOf(*e);
}

std::optional<AttributeAnswer> Device::setAttribute(const enip::AttributePath& path,
                                                    std::span<const std::uint8_t> data) {
    conversation_.writeAttribute(path, data);
    auto e = waitFor(isAttributeAnswer);
    if (!e) return std::nullopt;
    return answerOf(*e);
}

bool Device::reset(std::uint8_t type) {
    conversation_.resetDevice(type);
    auto e = waitFor([](const session::Event& ev) {
        return std::holds_alternative<session::ResetAccepted>(ev) || std::holds_alternative<session::ResetRefused>(ev) ||
               std::holds_alternative<session::ReplyMalformed>(ev);
    });
    if (!e) return false;
    if (const auto* r = std::get_if<session::ResetRefused>(&*e))
        return failRefused("the device refused the reset: " + enip::statusText(r->status) +
                               "; its power must be cycled instead",
                           r->status);
    if (const auto* m = std::get_if<session::ReplyMalformed>(&*e)) {
        AttributeAnswer a;
        a.kind = AttributeAnswer::Kind::Malformed;
        a.encapsulationStatus = m->encapsulationStatus;
        return fail(kDeviceFailed, malformedText(a) + " to the reset");
    }
    return true;
}

std::optional<Device::StaticChange> Device::ensureStatic() {
    using namespace enip::tcpip_interface;
    const enip::AttributePath control{kClass, kInstance, kConfigurationControl};
    staticWas_.clear();
    const auto got = getAttribute(control);
    if (!got) return std::nullopt;
    // No failure is recorded: a device that refuses to give this attribute has nothing to switch,
    // and the caller decides how to go on.
    if (got->kind == AttributeAnswer::Kind::Refused) return StaticChange::NoAttribute;
    // Empty both when the reply was malformed and when its data does not read as a UDINT. Nothing
    // is written without a value, since the other bits could not be kept.
    const auto value = got->ok() ? rules::readUdint(got->data) : std::nullopt;
    if (!value) {
        fail(kDeviceFailed, "Configuration Control: " + malformedText(*got) + "; nothing written");
        return std::nullopt;
    }
    staticWas_ = rules::configMethodText(*value);
    if ((*value & kConfigMethodMask) == kConfigStatic) return StaticChange::AlreadyStatic;
    // Only the method bits are cleared and the others go back as they were read; this relies on
    // static being the method with value 0. The bytes go out lowest first, so 0x12345670 is sent
    // as 70 56 34 12.
    const std::uint32_t made = *value & ~kConfigMethodMask;
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(made), static_cast<std::uint8_t>(made >> 8),
                                   static_cast<std::uint8_t>(made >> 16), static_cast<std::uint8_t>(made >> 24)};
    const auto set = setAttribute(control, bytes);
    if (!set) return std::nullopt;
    if (set->kind == AttributeAnswer::Kind::Refused) {
        failRefused("the device refused Configuration Control = static: " + enip::statusText(set->status) +
                        "; the IP configuration was not written",
                    set->status);
        return std::nullopt;
    }
    if (!set->ok()) {
        fail(kDeviceFailed, "Configuration Control = static: " + malformedText(*set));
        return std::nullopt;
    }
    return StaticChange::MadeStatic;
}

bool Device::poll(const std::function<void(const char*, std::int32_t)>& onReading,
                  const std::function<bool()>& more) {
    onReading_ = onReading;
    conversation_.startPolling();
    bool failed = false;
    runUntil(
        [&] {
            while (!inbox_.empty() && !failed) {
                session::Event e = inbox_.front();
                inbox_.pop_front();
                if (std::holds_alternative<session::CommandTimeout>(e)) failed = !fail(kDeviceFailed, rules::msg::kCommandTimeout);
                // A refused reading does not end the poll. Its text is kept in lastRefusal_ and
                // the loop goes on, whereas a command timeout stops it.
                if (const auto* r = std::get_if<session::ReadRefused>(&e)) lastRefusal_ = refusal(r->status);
            }
            return failed || ended_ || !more();
        },
        -1);
    conversation_.stopPolling();
    // Cleared before the wait below, so a reading that still arrives finds no callback and is
    // dropped.
    onReading_ = nullptr;
    // The reply on its way is taken before the connection closes: closing
    // with a reply unread would end it with a reset.
    runUntil([this] { return ended_ || conversation_.session().waiting() == 0; },
             static_cast<int>(session::kCommandTimeoutMs));
    if (failed) return false;
    // Tested after the last wait, so a connection lost during it is reported too. Ctrl+C sets
    // neither flag, which makes it an ordinary end of the poll that returns true.
    if (ended_) return fail(kDeviceFailed, "The connection to " + address_ + " was lost.");
    return true;
}

}  // namespace cli
