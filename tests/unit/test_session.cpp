// The conversation core on a virtual clock: requests out, the two timeouts,
// polling, and what a late reply is. The replies here carry no sender
// context of ours, so they are paired by order and time, the fallback for a
// device that echoes none (test_pairing.cpp has the exact pairing).
#include <gtest/gtest.h>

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

Bytes value(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    return sendRRDataReply(0x8E, 0, 0,
                           {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
                            static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)});
}
const Bytes kSetOk = sendRRDataReply(0x90, 0, 0);
const Bytes kSaveOk = sendRRDataReply(0x96, 0, 0);
const Bytes kParams = sendRRDataReply(0x8E, 0, 0, {1, 1, 0xE8, 0x03, 0, 0, 0x0F, 0x1F});
const rules::ParameterRecord kRecord{1, 1, 0xE8, 0x03, 0, 0, 0x0F, 0x1F};
const rules::InterfaceConfiguration kIp{10, 0, 168, 192, 0, 255, 255, 255, 1, 0, 168, 192};

// A session on a virtual clock; every call is made at `now`, and time passes
// as the front end's timers would let it: each deadline met when it falls.
struct Rig {
    Wire wire;
    Session s{wire};
    std::int64_t now = 0;
    std::vector<std::string> log;  // event names, with values where they have one

    void note(const std::vector<Event>& events) {
        for (const Event& e : events) {
            std::string n = eventName(e);
            if (auto* p = std::get_if<PositionRead>(&e)) n += " " + std::to_string(p->value);
            if (auto* v = std::get_if<VelocityRead>(&e)) n += " " + std::to_string(v->value);
            if (auto* w = std::get_if<ProtocolSwitched>(&e)) n += w->protocol == Protocol::ModbusTcp ? " modbus" : " ethernetip";
            log.push_back(n);
        }
    }
    void reply(const Bytes& b) { note(s.received(b, now)); }
    void pass(std::int64_t ms) {
        const std::int64_t until = now + ms;
        for (;;) {
            const std::optional<std::int64_t> d = s.nextDeadline();
            if (!d || *d > until) break;
            now = std::max(now, *d);
            note(s.tick(now));
        }
        now = until;
    }
    // Polling with the 10 ms tick for `ms`.
    void poll(std::int64_t ms) {
        for (std::int64_t t = 0; t < ms; t += 10) {
            pass(10);
            s.pollTick(now);
        }
    }
    std::vector<std::string> take() { return std::exchange(log, {}); }
    int attributeOf(const Bytes& f) const { return f.size() >= 48 ? f[kOffAttribute] : -1; }
    std::vector<int> sentAttributes() const {
        std::vector<int> out;
        for (const Bytes& f : wire.frames) out.push_back(attributeOf(f));
        return out;
    }
    // Connected and registered, the MAC read answered, as the window leaves it.
    void ready() {
        s.reset();
        s.registerSession(now);
        reply(registerReply({1, 2, 3, 4}));
        reply(sendRRDataReply(0x8E, 0, 0, {1, 2, 3, 4, 5, 6}));
        take();
        wire.frames.clear();
    }
};

using Names = std::vector<std::string>;

}  // namespace

// ---- Requests and the records they leave ----

TEST(Session, RequestsRecordAndSendOneFrameEach) {
    Rig r;
    struct Case {
        const char* name;
        std::function<void()> ask;
        PendingRequest record;
        std::size_t bytes;
        bool guarded;  // owes a command timeout
    } cases[] = {
        {"Get", [&] { r.s.readParameters(r.now); }, {0x0A, 4, 102, 3}, 48, true},
        {"ListIdentity", [&] { r.s.sendListIdentity(r.now); }, {0x63, 4, 102, 3}, 24, false},  // tag only
        {"Set", [&] { r.s.writeParameters(kRecord, r.now); }, {0x10, 4, 102, 3}, 56, true},
        {"Save", [&] { r.s.saveParameters(r.now); }, {0x16, 0x23, 0, 0}, 46, false},
        {"RegisterSession", [&] { r.s.registerSession(r.now); }, {0x16, 0x23, 0, 0}, 28, false},  // no record
        {"IP configuration", [&] { r.s.writeIpConfiguration(kIp, r.now); }, {0x10, 0xF5, 1, 5}, 70, true},
    };
    for (auto& c : cases) {
        r.s.reset();
        const auto before = r.wire.frames.size();
        c.ask();
        EXPECT_EQ(r.s.pendingRequest(), c.record) << c.name;
        ASSERT_EQ(r.wire.frames.size(), before + 1) << c.name;
        EXPECT_EQ(r.wire.frames.back().size(), c.bytes) << c.name;
        EXPECT_EQ(r.s.commandDeadline().has_value(), c.guarded) << c.name;
    }
}

TEST(Session, TheSessionHandleGoesIntoEveryLaterRequest) {
    Rig r;
    r.ready();
    r.s.readMacAddress(r.now);
    // The second SendRRData request of the connection: the MAC read was the first.
    EXPECT_EQ(r.wire.frames.back(), buildGetAttributeSingle({1, 2, 3, 4}, senderContext(2), 0xF6, 1, 3));
    EXPECT_EQ(r.s.sessionHandle(), (SessionHandle{1, 2, 3, 4}));
}

TEST(Session, PayloadKeepsWhatAParameterWriteDoesNotCover) {
    Rig r;
    r.ready();
    r.s.writeIpConfiguration(kIp, r.now);
    r.reply(kSetOk);
    r.s.writeParameters(kRecord, r.now);
    const auto& p = r.s.requestPayload();
    EXPECT_TRUE(std::equal(kRecord.begin(), kRecord.end(), p.begin()));
    EXPECT_TRUE(std::equal(kIp.begin() + 8, kIp.end(), p.begin() + 8));
    EXPECT_EQ(r.wire.frames.back().size(), 56u);  // only the record is sent
}

// ---- The command timeout ----

TEST(Session, CommandTimeoutAtTheBoundary) {
    struct Case {
        std::int64_t replyAt;
        Names expected;
    } cases[] = {
        {999, {"ParametersRead"}},
        {1000, {"CommandTimeout", "ParametersRead"}},  // due at 1000: the timer is first
        {1001, {"CommandTimeout", "ParametersRead"}},  // late, but its own
    };
    for (const auto& c : cases) {
        Rig r;
        r.ready();
        r.s.readParameters(r.now);
        r.pass(c.replyAt);
        r.reply(kParams);
        r.pass(10000);
        EXPECT_EQ(r.take(), c.expected) << c.replyAt;
    }
}

TEST(Session, OneTimeoutPerBurstCountedFromTheFirst) {
    Rig r;
    r.ready();
    r.s.readParameters(r.now);
    r.pass(300);
    r.s.readParameters(r.now);
    r.pass(699);
    EXPECT_TRUE(r.take().empty());
    r.pass(1);
    EXPECT_EQ(r.take(), Names{"CommandTimeout"});
    r.pass(10000);
    EXPECT_TRUE(r.take().empty());
}

TEST(Session, AReplyToAnotherRequestNeverHidesATimeout) {
    // Case 3 and 4: the poll's replies must not cover an unanswered Set or a refused Get.
    struct Case {
        const char* name;
        std::function<void(Rig&)> ask;
        Bytes answer;  // what the device says to it (empty: nothing)
    } cases[] = {
        {"unanswered Set", [](Rig& r) { r.s.writeParameters(kRecord, r.now); }, {}},
        {"refused Get", [](Rig& r) { r.s.readParameters(r.now); }, sendRRDataReply(0x8E, 0x14, 0)},
    };
    for (const auto& c : cases) {
        Rig r;
        r.ready();
        r.s.startPolling();
        r.poll(10);
        c.ask(r);
        r.reply(value(5));  // the poll's position
        if (!c.answer.empty()) r.reply(c.answer);
        r.poll(2000);
        const Names log = r.take();
        EXPECT_EQ(std::count(log.begin(), log.end(), "CommandTimeout"), 1) << c.name;
        EXPECT_FALSE(r.s.polling()) << c.name;
    }
}

TEST(Session, AnAttributeNeverAnsweredStopsPollingWithOneTimeout) {
    Rig r;
    r.ready();
    r.s.startPolling();
    // The device answers position at once and never velocity.
    for (int i = 0; i < 300; ++i) {
        r.poll(10);
        if (!r.wire.frames.empty() && r.attributeOf(r.wire.frames.back()) == 10 && r.s.waiting() == 1)
            r.reply(value(i));
    }
    const Names log = r.take();
    EXPECT_EQ(std::count(log.begin(), log.end(), "CommandTimeout"), 1);
    EXPECT_FALSE(r.s.polling());
    // Start Poll again after the late wait: polling runs.
    r.pass(kLateWaitMs);
    r.s.startPolling();
    const auto before = r.wire.frames.size();
    r.poll(10);
    EXPECT_EQ(r.wire.frames.size(), before + 1);
}

// ---- Late replies ----

TEST(Session, LateRepliesAreTheirOwnForEveryKind) {
    // Case 1: a device answering after 1200 ms, and the operator going on at once.
    struct Case {
        const char* name;
        std::function<void(Rig&)> first;
        Bytes firstReply;
        std::function<void(Rig&)> next;
        Bytes nextReply;
        Names expected;
    } cases[] = {
        {"position, then Start Poll", [](Rig& r) { r.s.startPolling(); r.s.pollTick(r.now); }, value(111),
         [](Rig& r) { r.s.startPolling(); r.s.pollTick(r.now); }, value(222),
         {"CommandTimeout", "PositionRead 111", "VelocityRead 222"}},
        {"Read Parameters, then Start Poll", [](Rig& r) { r.s.readParameters(r.now); }, kParams,
         [](Rig& r) { r.s.startPolling(); r.s.pollTick(r.now); }, value(7),
         {"CommandTimeout", "ParametersRead", "PositionRead 7"}},
        {"Set IP, then Switch", [](Rig& r) { r.s.writeIpConfiguration(kIp, r.now); }, kSetOk,
         [](Rig& r) { r.s.switchProtocol(Protocol::ModbusTcp, r.now); }, kSetOk,
         {"CommandTimeout", "IpConfigured", "ProtocolSwitched modbus"}},
        {"MAC, then Read", [](Rig& r) { r.s.readMacAddress(r.now); }, sendRRDataReply(0x8E, 0, 0, {1, 2, 3, 4, 5, 6}),
         [](Rig& r) { r.s.readParameters(r.now); }, kParams,
         {"CommandTimeout", "MacAddressRead", "ParametersRead"}},
    };
    for (const auto& c : cases) {
        Rig r;
        r.ready();
        c.first(r);
        r.pass(1000);
        c.next(r);  // asked for right after the timeout: held, not sent
        EXPECT_EQ(r.wire.frames.size(), 1u) << c.name;
        r.pass(200);
        r.reply(c.firstReply);  // at 1200 ms
        ASSERT_EQ(r.wire.frames.size(), 2u) << c.name;  // now it goes out
        r.pass(50);
        r.reply(c.nextReply);
        r.s.stopPolling();
        r.pass(5000);
        EXPECT_EQ(r.take(), c.expected) << c.name;
    }
}

TEST(Session, ALateRequestHoldsOnlyWhatItsReplyCouldBeTakenFor) {
    // A late Set's reply cannot be a Get's: a read goes out at once.
    Rig r;
    r.ready();
    r.s.writeParameters(kRecord, r.now);
    r.pass(1000);
    r.s.readParameters(r.now);
    EXPECT_EQ(r.wire.frames.size(), 2u);
    r.pass(200);
    r.reply(kSetOk);
    r.reply(kParams);
    EXPECT_EQ(r.take(), (Names{"CommandTimeout", "ParametersWritten", "ParametersRead"}));
}

TEST(Session, ADeviceAnsweringIn960msNeverTimesOut) {
    Rig r;
    r.ready();
    r.s.startPolling();
    for (int i = 0; i < 20; ++i) {
        r.poll(960);
        r.reply(value(i));
    }
    const Names log = r.take();
    EXPECT_EQ(std::count(log.begin(), log.end(), "CommandTimeout"), 0);
    EXPECT_EQ(log.size(), 20u);
}

TEST(Session, ARequestNeverAnsweredIsForgottenAfterTheLateWait) {
    Rig r;
    r.ready();
    r.s.readParameters(r.now);
    r.pass(1000);
    EXPECT_EQ(r.take(), Names{"CommandTimeout"});
    r.s.readMacAddress(r.now);  // held behind the late read
    r.pass(kLateWaitMs - 1);
    EXPECT_EQ(r.wire.frames.size(), 1u);
    r.pass(1);  // the read is forgotten; the held request goes out
    ASSERT_EQ(r.wire.frames.size(), 2u);
    EXPECT_EQ(r.attributeOf(r.wire.frames.back()), 3);
    r.reply(sendRRDataReply(0x8E, 0, 0, {1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(r.take(), Names{"MacAddressRead"});
}

TEST(Session, ALateSaveDoesNotHoldRequestsOfAnotherKind) {
    Rig r;
    r.ready();
    r.s.saveParameters(r.now);
    r.pass(kSaveWaitMs);
    r.s.readParameters(r.now);  // its reply cannot be the Save's
    EXPECT_EQ(r.wire.frames.size(), 2u);
    r.reply(kSaveOk);
    r.reply(kParams);
    EXPECT_EQ(r.take(), (Names{"ParametersSaved", "ParametersRead"}));
}

// ---- Polling ----

TEST(Session, PollAlternatesAndHoldsTicksWhileARequestWaits) {
    Rig r;
    r.ready();
    r.s.startPolling();
    r.poll(10);
    r.s.readParameters(r.now);
    r.poll(50);  // held: two requests out
    EXPECT_EQ(r.sentAttributes(), (std::vector<int>{10, 3}));
    r.reply(value(1));
    EXPECT_EQ(r.wire.frames.size(), 2u);  // the read is still out
    r.reply(kParams);
    EXPECT_EQ(r.sentAttributes(), (std::vector<int>{10, 3, 24}));  // the held tick, with the answer
    EXPECT_EQ(r.s.pollTickCount(), 2);
}

TEST(Session, PollCountWrapsAndKeepsAlternating) {
    Rig r;
    r.ready();
    r.s.startPolling();
    for (int i = 0; i < 4; ++i) {
        r.poll(10);
        r.reply(value(i));
    }
    EXPECT_EQ(r.sentAttributes(), (std::vector<int>{10, 24, 10, 24}));
}

TEST(Session, AWriteDuringPollingKeepsItsSaveAheadOfThePoll) {
    Rig r;
    r.ready();
    r.s.startPolling();
    r.poll(10);
    r.s.writeParameters(kRecord, r.now);
    r.reply(value(5));
    r.poll(30);
    r.reply(kSetOk);  // the session sends the Save itself, before the held tick
    r.poll(30);
    EXPECT_EQ(r.sentAttributes(), (std::vector<int>{10, 3, -1}));  // the Save frame has no attribute byte
    r.reply(kSaveOk);
    EXPECT_EQ(r.sentAttributes(), (std::vector<int>{10, 3, -1, 24}));
}

// ---- Pairing ----

TEST(Session, TheSwitchReplyUsesTheMarkerItWasSentWith) {
    // A parameter write after the switch overwrites byte 7 of the payload.
    Rig r;
    r.ready();
    r.s.switchProtocol(Protocol::ModbusTcp, r.now);
    r.s.writeParameters(kRecord, r.now);
    EXPECT_EQ(r.s.requestPayload()[7], 0x1F);
    r.reply(kSetOk);
    r.reply(kSetOk);
    EXPECT_EQ(r.take(), (Names{"ProtocolSwitched modbus", "ParametersWritten"}));
}

TEST(Session, AnEncapsulationErrorAnswersTheOldestRequest) {
    Rig r;
    r.ready();
    r.s.readParameters(r.now);
    r.s.readMacAddress(r.now);
    Bytes err(24, 0);
    err[0] = 0x6F;
    err[8] = 0x64;
    r.reply(err);
    r.reply(sendRRDataReply(0x8E, 0, 0, {1, 2, 3, 4, 5, 6}));
    r.pass(2000);
    // The MAC reply is the MAC's; the read got no answer and times out.
    EXPECT_EQ(r.take(), (Names{"MacAddressRead", "CommandTimeout"}));
}

TEST(Session, RepliesOfOneReadArePairedBeforeAnyIsHandled) {
    Rig r;
    r.ready();
    r.s.startPolling();
    r.poll(10);
    r.s.switchProtocol(Protocol::EtherNetIp, r.now);
    r.poll(10);  // held
    Bytes both = value(10);
    both.insert(both.end(), kSetOk.begin(), kSetOk.end());
    r.note(r.s.received(both, r.now));
    // Both paired first; then the held tick went out, before any handler ran.
    EXPECT_EQ(r.sentAttributes(), (std::vector<int>{10, 5, 24}));
    EXPECT_EQ(r.take(), (Names{"PositionRead 10", "ProtocolSwitched ethernetip"}));
}

TEST(Session, IdentityRepliesFollowTheRecord) {
    Rig r;
    r.s.sendListIdentity(r.now);
    const Bytes id = identityReply(20, 1, 7, "KT40");
    r.reply(id);  // the session goes on with RegisterSession
    r.reply(id);  // the record's tag is still 0x63: handled again, and a second RegisterSession
    r.reply(registerReply({1, 2, 3, 4}));  // the session goes on with the MAC read
    r.reply(id);  // the MAC read is out: ignored
    EXPECT_EQ(r.take(), (Names{"IdentityRead", "IdentityRead", "SessionRegistered"}));
    ASSERT_EQ(r.wire.frames.size(), 4u);
    EXPECT_EQ(r.wire.frames[1][0], kCmdRegisterSession);
    EXPECT_EQ(r.wire.frames[2][0], kCmdRegisterSession);
    EXPECT_EQ(r.attributeOf(r.wire.frames[3]), 3);
}

TEST(Session, RegisterSessionRepliesAndTimeout) {
    struct Case {
        const char* name;
        Bytes reply;
        std::int64_t at;
        Names expected;
    } cases[] = {
        // The MAC read the session sends on registering goes unanswered here.
        {"taken", registerReply({9, 9, 9, 9}), 100, {"SessionRegistered", "CommandTimeout"}},
        {"refused", registerReply({9, 9, 9, 9}, 0x69), 100, {"SessionRefused"}},
        {"at 1999", registerReply({9, 9, 9, 9}), 1999, {"SessionRegistered", "CommandTimeout"}},
        {"late", registerReply({9, 9, 9, 9}), 2001, {"RegisterSessionTimeout", "SessionRegistered", "CommandTimeout"}},
        {"never", {}, 0, {"RegisterSessionTimeout"}},
    };
    for (const auto& c : cases) {
        Rig r;
        r.s.registerSession(r.now);
        r.pass(c.at);
        if (!c.reply.empty()) r.reply(c.reply);
        r.pass(5000);
        EXPECT_EQ(r.take(), c.expected) << c.name;
        const bool registered = c.expected.size() > 1 || c.expected[0] == "SessionRegistered";
        EXPECT_EQ(r.sentAttributes().back(), registered ? 3 : -1) << c.name;  // the MAC read, or none
    }
    // An unasked-for RegisterSession reply is taken.
    Rig r;
    r.reply(registerReply({5, 5, 5, 5}));
    EXPECT_EQ(r.take(), Names{"SessionRegistered"});
    EXPECT_EQ(r.s.sessionHandle(), (SessionHandle{5, 5, 5, 5}));
}

TEST(Session, TheRegisterTimeoutOutlivesTheConnection) {
    Rig r;
    r.s.registerSession(r.now);
    r.pass(500);
    r.s.reset();
    r.pass(1500);
    EXPECT_EQ(r.take(), Names{"RegisterSessionTimeout"});
}

// ---- Bounds and ends ----

TEST(Session, TheQueueIsBoundedAndALostRequestTimesOut) {
    Rig r;
    r.ready();
    for (std::size_t i = 0; i < kMaxWaiting + 5; ++i) r.s.readParameters(r.now);
    EXPECT_EQ(r.wire.frames.size(), kMaxWaiting);
    EXPECT_EQ(r.s.waiting(), kMaxWaiting);
    // All sent ones answered at once: the lost ones still end in one timeout.
    for (std::size_t i = 0; i < kMaxWaiting; ++i) r.reply(kParams);
    r.pass(999);
    EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "CommandTimeout"), 0);
    r.pass(1);
    EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "CommandTimeout"), 1);
}

TEST(Session, AConnectionEndForgetsEverything) {
    Rig r;
    r.ready();
    r.s.startPolling();
    r.poll(10);
    r.s.readParameters(r.now);
    r.s.writeParameters(kRecord, r.now);
    const Bytes one = value(1);
    r.s.received(std::span(one).first(30), r.now);  // half a reply
    r.s.reset();
    EXPECT_EQ(r.s.waiting(), 0u);
    EXPECT_FALSE(r.s.commandDeadline().has_value());
    EXPECT_FALSE(r.s.polling());
    r.pass(5000);
    r.reply(value(9));  // nothing was asked on this connection: nobody's
    EXPECT_EQ(r.take(), Names{});
    // The records outlive the connection.
    EXPECT_EQ(r.s.pendingRequest(), (PendingRequest{0x10, 4, 102, 3}));
    EXPECT_EQ(r.s.sessionHandle(), (SessionHandle{1, 2, 3, 4}));
}

TEST(Session, AReplyOnANewConnectionAnswersOnlyWhatItAsked) {
    // The record still names the old connection's position request.
    Rig r;
    r.ready();
    r.s.startPolling();
    r.poll(10);
    r.reply(value(1));
    r.s.reset();
    r.s.sendListIdentity(r.now);
    r.reply(identityReply(20, 1, 7, "KT40"));
    r.reply(value(2));  // unasked: not a position
    EXPECT_EQ(r.take(), (Names{"PositionRead 1", "IdentityRead"}));
    EXPECT_EQ(r.s.pendingRequest(), (PendingRequest{0x63, 0x23, 1, 10}));
}

TEST(Session, AnAbsurdLengthBreaksTheConnection) {
    Rig r;
    r.ready();
    Bytes bad = value(1);
    writeLe16(&bad[kOffLength], 5000);
    r.reply(bad);
    EXPECT_EQ(r.take(), Names{"ConnectionBroken"});
}
