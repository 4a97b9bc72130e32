// Exact pairing on a virtual clock: a scripted device answers each request
// after its latency, and the faults of real networks are put on single
// replies (doubled, delayed, out of order, refused, with no context echoed).
// Every value a device sends names the request it answers, so a value shown
// for the wrong request is seen at once.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "enip/objects.hpp"
#include "session/session.hpp"
#include "support/replies.hpp"
#include "support/wire.hpp"

using namespace enip;
using namespace session;
using namespace testreplies;

namespace {

// The size is tested first, since a get request is exactly 48 bytes and the offsets after it must
// exist. Class, instance and attribute all have to match.
bool isGet(const Bytes& f, const ObjectPath& p) {
    return f.size() >= 48 && f[0] == kCmdSendRRData && f[kOffService] == kSvcGetAttributeSingle &&
           f[kOffClass] == p.cls && f[kOffInstance] == p.instance && f[kOffAttribute] == p.attribute;
}
// The instance is not compared. An address write and a protocol switch both match here, because
// both set the same attribute.
bool isSet(const Bytes& f, const ObjectPath& p) {
    return f.size() >= 48 && f[kOffService] == kSvcSetAttributeSingle && f[kOffClass] == p.cls &&
           f[kOffAttribute] == p.attribute;
}

// Goes through unsigned so that the shifts are well defined for negative values: -2 becomes FE FF
// FF FF.
Bytes le32(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u >> 16),
            static_cast<std::uint8_t>(u >> 24)};
}

// What the device does with one request (by its number on the connection).
struct Fault {
    // Tests fill these fields by position: Fault{3300} is late, Fault{0, 2} doubled, Fault{0, 1,
    // 0x14} refused.
    std::int64_t extraMs = 0;  // on top of the latency
    int copies = 1;            // 0: never answered, 2: doubled
    std::uint8_t status = 0;   // a refusal's general status
};

// A device on the virtual clock. Positions are +n and velocities -n for the
// request numbered n (from 1), so a value tells which request it answers.
struct Device {
    std::int64_t latencyMs = 0;
    // When false, the reply keeps the context bytes sendRRDataReply gave it, and the session
    // cannot match it by context.
    bool echo = true;
    // n counts every frame on the connection, the handshake's included, so the first request after
    // connect() is number 4.
    std::function<Fault(std::size_t n, const Bytes& request)> fault = [](std::size_t, const Bytes&) { return Fault{}; };

    Bytes answer(std::size_t n, const Bytes& f, std::uint8_t status) const {
        Bytes r;
        // Registration and identity replies return before the status and the context are looked
        // at: a refusal or echo = false has no effect on them.
        if (f[0] == kCmdRegisterSession) return registerReply({1, 2, 3, 4});
        if (f[0] == kCmdListIdentity) return identityReply(20, 1, 7, "KT40");
        const auto v = static_cast<std::int32_t>(n);
        // Tested before the paths, so a refused read carries no value that could be taken for an
        // answer.
        if (status) r = sendRRDataReply(f[kOffService] | kReplyBit, status, 0);
        else if (isGet(f, position_sensor::kPosition)) r = sendRRDataReply(0x8E, 0, 0, le32(v));
        else if (isGet(f, position_sensor::kVelocity)) r = sendRRDataReply(0x8E, 0, 0, le32(-v));
        else if (isGet(f, ethernet_link::kPhysicalAddress)) r = sendRRDataReply(0x8E, 0, 0, {2, 0, 0, 0, 0, 1});
        else if (isGet(f, assembly::kParameters)) r = sendRRDataReply(0x8E, 0, 0, {0, 0, 0, 0x10, 0, 0, 0x0F, 0x1F});
        else r = sendRRDataReply(f[kOffService] | kReplyBit, 0, 0);
        // Copies the request's eight context bytes into the same place of the reply; exact pairing
        // rests on them.
        if (echo) std::copy(f.begin() + 12, f.begin() + 20, r.begin() + 12);
        return r;
    }
};

struct Rig {
    // Must come before s, which is built from it: members are initialised in the order they are
    // declared.
    Wire wire;
    Session s{wire};
    Device device;
    std::int64_t now = 0;
    // Index of the first frame the device has not yet heard; hear() moves it on, so no request is
    // answered twice by mistake.
    std::size_t looked = 0;
    // A multimap, because several replies can be due in the same millisecond; equal keys keep
    // their order of insertion, so those arrive in the order they were made.
    std::multimap<std::int64_t, Bytes> inFlight;  // replies by when they arrive
    std::vector<std::string> log;
    std::vector<std::int32_t> positions, velocities;

    // Poll values go to their own vectors and the other events to the log by name. Tests can then
    // compare the whole log although polling yields many values. A protocol switch also notes
    // which protocol it went to.
    void note(const std::vector<Event>& events) {
        for (const Event& e : events) {
            std::string n = eventName(e);
            if (auto* p = std::get_if<PositionRead>(&e)) positions.push_back(p->value);
            if (auto* v = std::get_if<VelocityRead>(&e)) velocities.push_back(v->value);
            if (auto* w = std::get_if<ProtocolSwitched>(&e)) n += w->protocol == Protocol::ModbusTcp ? " modbus" : " ethernetip";
            if (!std::holds_alternative<PositionRead>(e) && !std::holds_alternative<VelocityRead>(e)) log.push_back(n);
        }
    }
    // The device takes what was sent since it last looked.
    void hear() {
        // Request numbers start at 1, hence looked + 1. The fault is asked for once per request,
        // not per copy, so a fault function that keeps state sees each request once.
        for (; looked < wire.frames.size(); ++looked) {
            const Bytes& f = wire.frames[looked];
            const Fault fault = device.fault(looked + 1, f);
            for (int i = 0; i < fault.copies; ++i)
                inFlight.emplace(now + device.latencyMs + fault.extraMs, device.answer(looked + 1, f, fault.status));
        }
    }
    // Time passes 1 ms at a time; replies arrive when due, deadlines are met,
    // and with polling on the 10 ms tick comes.
    void run(std::int64_t ms, bool ticking = true) {
        for (std::int64_t i = 0; i < ms; ++i) {
            ++now;
            // Deadlines go before replies: a reply due in the very millisecond of a deadline comes
            // after the timeout.
            if (const auto d = s.nextDeadline(); d && *d <= now) note(s.tick(now));
            hear();
            // Looks at the front again after every reply, because received() may send a request
            // that hear() answers for the same millisecond. With no latency the handshake thus
            // finishes in one step.
            while (!inFlight.empty() && inFlight.begin()->first <= now) {
                // Copied out before the erase, which destroys the stored bytes.
                const Bytes r = inFlight.begin()->second;
                inFlight.erase(inFlight.begin());
                note(s.received(r, now));
                hear();
            }
            // Comes after the replies, so with no latency the answer to a polled request arrives
            // in the next millisecond.
            if (ticking && now % 10 == 0) {
                s.pollTick(now);
                hear();
            }
        }
    }
    void connect() {
        s.reset();
        s.sendListIdentity(now);
        hear();
        // No poll ticks here: the handshake alone fills the wire with three frames, one for each
        // event expected below.
        run(200, false);
        // A failed ASSERT returns from connect() but not from the test that called it.
        ASSERT_EQ(log, (std::vector<std::string>{"IdentityRead", "SessionRegistered", "MacAddressRead"}));
        // From here on the log holds just what the test itself causes.
        log.clear();
    }
    // The request number n asked for this path.
    bool asked(std::size_t n, const ObjectPath& p) const { return n >= 1 && n <= wire.frames.size() && isGet(wire.frames[n - 1], p); }
    // Every value shown answers a request for its own attribute, once.
    void expectTrue() const {
        // Shared by both loops, so one request cannot account for a position and a velocity
        // either.
        std::set<std::size_t> seen;
        for (std::int32_t v : positions) {
            EXPECT_TRUE(v > 0 && asked(static_cast<std::size_t>(v), position_sensor::kPosition)) << "position " << v;
            EXPECT_TRUE(seen.insert(static_cast<std::size_t>(v)).second) << "shown twice: " << v;
        }
        for (std::int32_t v : velocities) {
            EXPECT_TRUE(v < 0 && asked(static_cast<std::size_t>(-v), position_sensor::kVelocity)) << "velocity " << v;
            EXPECT_TRUE(seen.insert(static_cast<std::size_t>(-v)).second) << "shown twice: " << v;
        }
    }
    // Looks in the log alone; polled positions and velocities are not there and must be counted by
    // their vectors.
    std::size_t count(const std::string& name) const { return static_cast<std::size_t>(std::count(log.begin(), log.end(), name)); }
};

const ObjectPath kPos = position_sensor::kPosition;
const ObjectPath kVel = position_sensor::kVelocity;

}  // namespace

TEST(Pairing, ADoubledReplyIsDroppedAtEveryLatency) {
    // With a tick every 10 ms these latencies lie below one tick, above one and above two.
    for (std::int64_t latency : {0, 5, 15, 25}) {
        Rig r;
        r.device.latencyMs = latency;
        // One position reply doubled, then every fifth request's.
        r.device.fault = [](std::size_t n, const Bytes& f) {
            return Fault{0, (isGet(f, kPos) && (n == 5 || n % 5 == 0)) ? 2 : 1};
        };
        r.connect();
        r.s.startPolling();
        r.run(3000);
        r.expectTrue();
        EXPECT_EQ(r.count("CommandTimeout"), 0u) << latency;
        EXPECT_GT(r.positions.size(), 20u) << latency;
        // The second copy finds its request already answered and must be counted as a stray, not
        // shown as a value.
        EXPECT_GT(r.s.strays(), 3u) << latency;
        EXPECT_EQ(r.s.pairing(), Pairing::Exact);
    }
}

TEST(Pairing, AReplyAfter3300msIsItsOwnWhateverWasAskedSince) {
    struct Case {
        const char* name;
        ObjectPath late;  // the request answered 3.3 s late
    } cases[] = {{"position", kPos}, {"velocity", kVel}};
    for (const auto& c : cases) {
        Rig r;
        r.device.latencyMs = 2;
        // Outlives the calls of the lambda that holds it by reference; once set, later requests
        // for the same path are answered on time.
        bool delayed = false;
        r.device.fault = [&](std::size_t, const Bytes& f) {
            if (!delayed && isGet(f, c.late)) {
                delayed = true;
                return Fault{3300};
            }
            return Fault{};
        };
        r.connect();
        r.s.startPolling();
        // The late request's reply is due some 3300 ms after it was asked, so it arrives in the
        // longer run below, among the values of the polling started anew.
        r.run(1100);  // the timeout stops polling
        EXPECT_EQ(r.count("CommandTimeout"), 1u) << c.name;
        r.s.startPolling();  // at once, as the operator does
        r.run(4000);
        r.expectTrue();
        // Still one: the restarted polling does not time out, and the late reply causes no timeout
        // of its own.
        EXPECT_EQ(r.count("CommandTimeout"), 1u) << c.name;
        // The late value came, as its own.
        const auto& values = c.late.attribute == 10 ? r.positions : r.velocities;
        // A value's size is the number of its request, and velocities are negative, hence abs. A
        // number below 10 points back to the start of the first polling.
        EXPECT_TRUE(std::any_of(values.begin(), values.end(), [&](std::int32_t v) {
            return r.asked(static_cast<std::size_t>(std::abs(v)), c.late) &&
                   std::abs(v) < 10;  // one of the first requests
        })) << c.name;
    }
}

TEST(Pairing, ALateIpReplyIsNeverTheSwitchsSuccess) {
    Rig r;
    r.device.fault = [](std::size_t, const Bytes& f) {
        // Both writes set the same attribute, so byte 7 of the data, which starts at 48, tells
        // them apart. The switch gets no reply at all (0 copies); the address write gets its own
        // after 3500 ms.
        if (isSet(f, tcpip_interface::kInterfaceConfiguration))
            return f[48 + 7] == kMarkerModbus ? Fault{0, 0} : Fault{3500};
        return Fault{};
    };
    r.connect();
    r.s.writeIpConfiguration(rules::interfaceConfiguration({192, 168, 0, 77}, {255, 255, 255, 0}, {192, 168, 0, 1}),
                             r.now);
    r.run(1500, false);
    r.s.switchProtocol(Protocol::ModbusTcp, r.now);  // goes out at once
    // Three frames of the handshake, the address write and the switch.
    EXPECT_EQ(r.wire.frames.size(), 5u);
    r.run(5000, false);
    // The write goes out at 200 and times out at 1200, the switch goes out at 1700 and times out
    // at 2700, and the write's reply comes at 3700. It must count as IpConfigured; a session
    // pairing by order would have given it to the switch.
    EXPECT_EQ(r.log, (std::vector<std::string>{"CommandTimeout", "CommandTimeout", "IpConfigured"}));
}

TEST(Pairing, RepliesOutOfOrderGoToTheirOwnRequests) {
    Rig r;
    // 40 ms is four ticks, so requests polled after the record was asked for are answered before
    // it.
    r.device.fault = [](std::size_t, const Bytes& f) { return isGet(f, assembly::kParameters) ? Fault{40} : Fault{}; };
    r.connect();
    r.s.startPolling();
    r.run(20);
    r.s.readParameters(r.now);
    r.run(200);  // the poll goes on; the record comes after later poll values
    r.expectTrue();
    EXPECT_EQ(r.count("ParametersRead"), 1u);
    EXPECT_EQ(r.count("CommandTimeout"), 0u);
    EXPECT_GT(r.positions.size(), 5u);
}

TEST(Pairing, ADeviceEchoingNoContextIsPairedByOrder) {
    for (std::int64_t latency : {0, 15}) {
        Rig r;
        r.device.echo = false;
        r.device.latencyMs = latency;
        r.connect();
        r.s.startPolling();
        r.run(1000);
        r.s.readParameters(r.now);
        r.run(1000);
        r.expectTrue();
        // With no context to go by, the session reports that it pairs by order; expectTrue() shows
        // that the values still fit their requests.
        EXPECT_EQ(r.s.pairing(), Pairing::Fallback);
        EXPECT_EQ(r.count("ParametersRead"), 1u);
        EXPECT_EQ(r.count("CommandTimeout"), 0u);
        EXPECT_GT(r.positions.size(), 10u);
    }
}

TEST(Pairing, OnceADeviceEchoesOurContextsOthersAnswerNothing) {
    // Bytes we never sent, and our prefix with a counter never used.
    for (Bytes context : {Bytes{'M', 'o', 'r', 'v', 'a', 'n', 't', 'a'}, Bytes{'O', 'd', 'r', 'm', 0x99, 0, 0, 0x7F}}) {
        Rig r;
        r.connect();
        r.s.readParameters(r.now);
        // The right service and valid data for the request that is waiting, so the context is the
        // one thing that can give the reply away.
        Bytes forged = sendRRDataReply(0x8E, 0, 0, {0, 0, 0, 0x10, 0, 0, 0x0F, 0x1F});
        std::copy(context.begin(), context.end(), forged.begin() + 12);
        // Handed straight to the session. The device has not heard the real request yet; it does
        // so in the run() below.
        r.note(r.s.received(forged, r.now));
        EXPECT_EQ(r.log, std::vector<std::string>{});
        EXPECT_EQ(r.s.strays(), 1u);
        r.run(50, false);  // its own reply still comes
        EXPECT_EQ(r.log, std::vector<std::string>{"ParametersRead"});
    }
}

TEST(Pairing, ARefusedPollValueLetsThePollGoOn) {
    struct Case {
        const char* name;
        std::function<bool(const Bytes&)> refused;
        bool timesOut;
    } cases[] = {
        {"velocity refused", [](const Bytes& f) { return isGet(f, kVel); }, false},
        {"position refused", [](const Bytes& f) { return isGet(f, kPos); }, false},
        {"both refused", [](const Bytes& f) { return isGet(f, kPos) || isGet(f, kVel); }, true},
    };
    // Run with and without echoed contexts, since a refusal must be paired with its request in
    // both modes.
    for (bool echo : {true, false}) {
        for (const auto& c : cases) {
            Rig r;
            r.device.echo = echo;
            r.device.latencyMs = 3;
            r.device.fault = [&](std::size_t, const Bytes& f) { return Fault{0, 1, c.refused(f) ? std::uint8_t{0x14} : std::uint8_t{0}}; };
            r.connect();
            r.s.startPolling();
            const std::int64_t start = r.now;
            r.run(3000);
            r.expectTrue();
            // One refused value leaves the other to keep the poll alive. When both are refused
            // nothing useful arrives, and the poll times out and stops.
            EXPECT_EQ(r.count("CommandTimeout"), c.timesOut ? 1u : 0u) << c.name << " echo " << echo;
            EXPECT_EQ(r.s.polling(), !c.timesOut) << c.name << " echo " << echo;
            if (c.timesOut) {
                EXPECT_EQ(r.positions.size() + r.velocities.size(), 0u);
            } else {
                EXPECT_GT(r.positions.size() + r.velocities.size(), 50u) << c.name;
            }
            (void)start;
        }
    }
}

TEST(Pairing, BothRefusedTimeOut1000msAfterTheFirstRefusedRequest) {
    Rig r;
    r.device.fault = [](std::size_t, const Bytes& f) {
        return Fault{0, 1, (isGet(f, kPos) || isGet(f, kVel)) ? std::uint8_t{0x08} : std::uint8_t{0}};
    };
    r.connect();
    r.s.startPolling();
    // connect() ends at 200, a tick already past, so the first poll goes out at (200 / 10 + 1) *
    // 10 = 210 and the timeout is due at 1210. Later refused requests must not push it back.
    const std::int64_t first = (r.now / 10 + 1) * 10;  // the first tick
    std::int64_t timedOutAt = -1;
    // One millisecond a step, so that the exact moment is caught; the bound of 1500 ends the loop
    // if no timeout comes, with -1 left to fail the check.
    for (int i = 0; i < 1500 && timedOutAt < 0; ++i) {
        r.run(1);
        if (r.count("CommandTimeout")) timedOutAt = r.now;
    }
    EXPECT_EQ(timedOutAt, first + kCommandTimeoutMs);
}

TEST(Pairing, AnOperatorsRefusedReadDuringPollingStillTimesOut) {
    Rig r;
    r.device.fault = [](std::size_t, const Bytes& f) {
        return Fault{0, 1, isGet(f, assembly::kParameters) ? std::uint8_t{0x05} : std::uint8_t{0}};
    };
    r.connect();
    r.s.startPolling();
    r.run(100);
    r.s.readParameters(r.now);
    r.run(1500);
    // Unlike a refused poll value, a refused read by the operator is reported, then runs into its
    // timeout even though poll values keep arriving, and that stops the poll.
    EXPECT_EQ(r.log, (std::vector<std::string>{"ReadRefused", "CommandTimeout"}));
    EXPECT_FALSE(r.s.polling());
}

TEST(Pairing, TheCounterGoesOnPastItsWrap) {
    Rig r;
    r.s.reset();
    // Set after reset() and before the first frame. connect() calls reset() itself, so the
    // handshake is started by hand here.
    r.s.startContextsAt(0xFFFFFFF0u);
    r.s.sendListIdentity(r.now);
    r.hear();
    r.run(50, false);
    r.s.startPolling();
    r.run(500);
    r.expectTrue();
    EXPECT_GT(r.positions.size(), 20u);
    EXPECT_EQ(r.count("CommandTimeout"), 0u);
    // The contexts went 0xFFFFFFF0 ... 0xFFFFFFFF, 0, 1, ... each once.
    std::set<std::uint32_t> contexts;
    // Identity and registration frames are passed over; the contexts compared are those of
    // SendRRData requests.
    for (const Bytes& f : r.wire.frames)
        if (f[0] == kCmdSendRRData) {
            const auto n = contextCounter(std::span(f).subspan(12, 8));
            ASSERT_TRUE(n.has_value());
            // insert() reports false for a number already there, so a context used twice fails.
            EXPECT_TRUE(contexts.insert(*n).second);
        }
    EXPECT_TRUE(contexts.count(0xFFFFFFFFu) && contexts.count(0u) && contexts.count(1u));
}

TEST(Pairing, ErrorsOfTheStatusAreNamed) {
    struct Case {
        // The general status and, if the device sent one, the extended status, which is added in
        // brackets. A code without a known name still shows its number.
        CipStatus status;
        const char* text;
    } cases[] = {
        {{0x05, std::nullopt}, "0x05 path destination unknown"},
        {{0x0C, std::nullopt}, "0x0C object state conflict"},
        {{0x14, std::nullopt}, "0x14 attribute not supported"},
        {{0x09, 0x0102}, "0x09 invalid attribute value (extended status 0x0102)"},
        {{0xD0, std::nullopt}, "0xD0 unknown status"},
    };
    for (const auto& c : cases) EXPECT_EQ(statusText(c.status), c.text);
    // The events carry the status as the device sent it.
    Rig r;
    r.connect();
    r.s.readParameters(r.now);
    // One extended word, 34 12, low byte first: it must come out as 0x1234.
    Bytes refusal = sendRRDataReply(0x8E, 0x1F, 1, {0x34, 0x12});
    // The reply is made by hand, so it needs the context of the last frame sent, the parameter
    // read; otherwise it would be a stray and give no event.
    std::copy(r.wire.frames.back().begin() + 12, r.wire.frames.back().begin() + 20, refusal.begin() + 12);
    const auto events = r.s.received(refusal, r.now);
    // Fatal, because events[0] is read next.
    ASSERT_EQ(events.size(), 1u);
    const auto& e = std::get<ReadRefused>(events[0]);
    EXPECT_EQ(e.status, (CipStatus{0x1F, 0x1234}));
    EXPECT_EQ(e.path.cls, 4);
    EXPECT_EQ(e.path.instance, 102);
}
