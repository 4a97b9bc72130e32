// The conversation host, driven once through the fake socket on a virtual
// clock and once through the real socket against the simulator on loopback:
// the conversation's own steps, events in order, and the guard against a
// connection that ends while a handler runs.
#include <QElapsedTimer>
#include <QTest>
#include <string>
#include <vector>

#include "host/conversation.hpp"
#include "platform/qt_client_socket.hpp"
#include "platform/qt_timer.hpp"
#include "sim/sim_harness.hpp"
#include "support/fake_platform.hpp"
#include "support/replies.hpp"
#include "support/session_rig.hpp"

using namespace testreplies;

namespace {

struct Heard {
    std::vector<std::string> events;
    int disconnects = 0;
    void attach(host::Conversation& c) {
        c.onEvent = [this](const session::Event& e) { events.push_back(session::eventName(e)); };
        c.onDisconnected = [this] { ++disconnects; };
    }
    long count(const char* name) const { return std::count(events.begin(), events.end(), name); }
};

host::Conversation::Parts fakeParts(fake::FakePlatform& p) {
    host::Conversation::Parts parts;
    parts.socket = p.createClientSocket();
    parts.commandTimer = p.createTimer(true);
    parts.registerTimer = p.createTimer(true);
    parts.pollTimer = p.createTimer(true);
    parts.clock = [&p] { return p.nowMs(); };
    return parts;
}

enip::Bytes commandOf(const std::vector<enip::Bytes>& frames, std::size_t i) {
    return i < frames.size() ? enip::Bytes{frames[i][0]} : enip::Bytes{};
}

}  // namespace

class HostTest : public QObject {
    Q_OBJECT
private slots:
    void theConversationsOwnStepsWithTheFakeSocket() {
        fake::FakePlatform p;
        host::Conversation c(fakeParts(p));
        Heard heard;
        heard.attach(c);
        c.open("192.168.0.50");
        p.socket->reportConnecting();
        p.socket->accept();
        // ListIdentity on connecting; RegisterSession after the identity; the
        // MAC read after RegisterSession: nobody asks for them but the host.
        p.socket->deliver(identityReply(20, 1, 7, "KT40"));
        p.socket->deliver(registerReply({1, 2, 3, 4}));
        QCOMPARE(p.socket->sent.size(), size_t(3));
        QCOMPARE(commandOf(p.socket->sent, 0), enip::Bytes{0x63});
        QCOMPARE(commandOf(p.socket->sent, 1), enip::Bytes{0x65});
        QCOMPARE(fake::pathOf(p.socket->sent[2]), (fake::Path{0x0E, 0xF6, 1, 3}));
        p.socket->deliver(fake::echoing(p.socket->sent[2], sendRRDataReply(0x8E, 0, 0, {1, 2, 3, 4, 5, 6})));
        QCOMPARE(heard.events, (std::vector<std::string>{"IdentityRead", "SessionRegistered", "MacAddressRead"}));
        // The poll on the host's own 10 ms tick.
        c.startPolling();
        for (int i = 0; i < 10; ++i) {
            p.clock.advance(10);
            p.socket->deliver(fake::echoing(p.socket->sent.back(), fake::valueReply(i)));
        }
        QCOMPARE(heard.count("PositionRead") + heard.count("VelocityRead"), 10L);
        QCOMPARE(c.session().pairing(), session::Pairing::Exact);
        c.stopPolling();
        const auto sent = p.socket->sent.size();
        p.clock.advance(100);
        QCOMPARE(p.socket->sent.size(), sent);  // the tick stopped with the poll
        // Unanswered: the command timeout from the host's own timer.
        c.readParameters();
        p.clock.advance(1000);
        QCOMPARE(heard.events.back(), std::string("CommandTimeout"));
    }

    void aConnectionEndingInAHandlerDropsTheRestOfItsEvents() {
        fake::FakePlatform p;
        host::Conversation c(fakeParts(p));
        Heard heard;
        heard.attach(c);
        c.onEvent = [&](const session::Event& e) {
            heard.events.push_back(session::eventName(e));
            if (std::holds_alternative<session::IdentityRead>(e)) c.close();  // as Disconnect in a box would
        };
        c.open("192.168.0.50");
        p.socket->accept();
        // Both replies in one read: the second belongs to a connection that is gone.
        enip::Bytes both = identityReply(20, 1, 7, "KT40");
        const enip::Bytes reg = registerReply({1, 2, 3, 4});
        both.insert(both.end(), reg.begin(), reg.end());
        p.socket->deliver(both);
        QCOMPARE(heard.events, std::vector<std::string>{"IdentityRead"});
        QCOMPARE(heard.disconnects, 1);
        QVERIFY(!c.connected());
    }

    void theSameStepsWithTheRealSocketAgainstTheSimulator() {
        simtest::SimProcess sim({"--rpm", "37"});
        QElapsedTimer clock;
        clock.start();
        host::Conversation::Parts parts;
        parts.socket = std::make_unique<platform::QtClientSocket>(5000);
        parts.commandTimer = std::make_unique<platform::QtTimer>(true);
        parts.registerTimer = std::make_unique<platform::QtTimer>(true);
        parts.pollTimer = std::make_unique<platform::QtTimer>(true);
        parts.clock = [&clock] { return clock.elapsed(); };
        host::Conversation c(std::move(parts));
        Heard heard;
        heard.attach(c);
        bool connected = false;
        c.onConnected = [&] { connected = true; };
        c.open("127.0.0.1", static_cast<std::uint16_t>(sim.port()));
        QTRY_VERIFY_WITH_TIMEOUT(heard.count("MacAddressRead") == 1, 10000);
        QVERIFY(connected);
        QCOMPARE(heard.events, (std::vector<std::string>{"IdentityRead", "SessionRegistered", "MacAddressRead"}));
        c.readParameters();
        QTRY_VERIFY_WITH_TIMEOUT(heard.count("ParametersRead") == 1, 10000);
        c.startPolling();
        QTRY_VERIFY_WITH_TIMEOUT(heard.count("PositionRead") >= 20 && heard.count("VelocityRead") >= 20, 20000);
        c.stopPolling();
        QCOMPARE(c.session().pairing(), session::Pairing::Exact);
        QCOMPARE(heard.count("CommandTimeout"), 0L);
        // Position and velocity in turn, one at a time.
        std::vector<std::string> polls;
        for (const auto& e : heard.events)
            if (e == "PositionRead" || e == "VelocityRead") polls.push_back(e);
        for (std::size_t i = 0; i < polls.size(); ++i)
            QCOMPARE(polls[i], std::string(i % 2 == 0 ? "PositionRead" : "VelocityRead"));
        c.close();
        QCOMPARE(heard.disconnects, 1);
        c.close();
        QCOMPARE(heard.disconnects, 1);  // closing a closed one says nothing
    }
};

QTEST_MAIN(HostTest)
#include "test_host.moc"
