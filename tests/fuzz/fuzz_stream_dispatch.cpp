// The conversation core under a hostile stream: chunks of bytes go into the
// real session between requests of every kind, poll ticks, time passing and
// connection ends, as a front end drives it. Every event must come from bytes
// that arrived, answer a request really sent on this connection, and time
// must always move the session on (no deadline in the past after a tick).
//
// Input: a sequence of operations, each starting with one byte:
//   %4 == 0  request: kind byte and its arguments (requests.hpp)
//   %4 == 1  chunk: length byte (0: a 16-bit length follows), then the bytes
//   %4 == 2  time: 16-bit milliseconds, then the session's deadlines are met
//   %4 == 3  the connection ends
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "check.hpp"
#include "requests.hpp"
#include "enip/stream.hpp"
#include "rules/format.hpp"
#include "session/session.hpp"

using namespace enip;

namespace {

struct Wire : session::Link {
    std::vector<Bytes> frames;
    void write(std::span<const std::uint8_t> f) override {
        FUZZ_CHECK(f.size() >= kHeaderSize && f.size() == kHeaderSize + readLe16(&f[kOffLength]));
        frames.emplace_back(f.begin(), f.end());
    }
};

struct Run {
    Wire wire;
    session::Session s{wire};
    std::int64_t now = 0;
    FrameAssembler cutter;  // our own cut of the same stream, to know what arrived
    std::set<std::int64_t> values;        // 4-byte values of OK Get replies this connection
    std::set<std::string> names;          // identity names that arrived
    std::size_t sentSeen = 0;
    std::size_t genericAsked = 0;    // generic requests and Resets asked for on this connection
    std::size_t genericAnswers = 0;  // their events

    bool sentOnThisConnection(std::uint8_t service, std::uint8_t cls, std::uint8_t attr) const {
        return std::any_of(wire.frames.begin() + static_cast<std::ptrdiff_t>(sentSeen), wire.frames.end(),
                           [&](const Bytes& f) {
                               return f.size() >= 48 && f[kOffService] == service && f[kOffClass] == cls &&
                                      (service == kSvcSave || f[kOffAttribute] == attr);
                           });
    }

    void end() {
        s.reset();
        cutter.reset();
        values.clear();
        names.clear();
        sentSeen = wire.frames.size();
        genericAsked = genericAnswers = 0;
    }

    void check(const std::vector<session::Event>& events) {
        for (const auto& e : events) {
            (void)session::eventName(e);
            if (auto* p = std::get_if<session::PositionRead>(&e)) {
                FUZZ_CHECK(values.count(p->value));
                FUZZ_CHECK(sentOnThisConnection(kSvcGetAttributeSingle, 0x23, 10));
            } else if (auto* v = std::get_if<session::VelocityRead>(&e)) {
                FUZZ_CHECK(values.count(v->value));
                FUZZ_CHECK(sentOnThisConnection(kSvcGetAttributeSingle, 0x23, 24));
            } else if (auto* id = std::get_if<session::IdentityRead>(&e)) {
                FUZZ_CHECK(names.count(id->identity.name));
            } else if (auto* sw = std::get_if<session::ProtocolSwitched>(&e)) {
                FUZZ_CHECK(sentOnThisConnection(kSvcSetAttributeSingle, 0xF5, 5));
                (void)sw;
            } else if (std::holds_alternative<session::IpConfigured>(e)) {
                FUZZ_CHECK(sentOnThisConnection(kSvcSetAttributeSingle, 0xF5, 5));
            } else if (std::holds_alternative<session::ParametersWritten>(e)) {
                // The Set row compares the path only, as the Get rows do: an
                // unasked-for Set reply after a Read Parameters is taken too.
                FUZZ_CHECK(sentOnThisConnection(kSvcSetAttributeSingle, 4, 3) ||
                           sentOnThisConnection(kSvcGetAttributeSingle, 4, 3));
            } else if (std::holds_alternative<session::AttributeRead>(e) ||
                       std::holds_alternative<session::AttributeWritten>(e) ||
                       std::holds_alternative<session::AttributeRefused>(e) ||
                       std::holds_alternative<session::ResetAccepted>(e) ||
                       std::holds_alternative<session::ResetRefused>(e) ||
                       std::holds_alternative<session::ReplyMalformed>(e)) {
                // Each answers one generic request or Reset of this connection.
                FUZZ_CHECK(genericAnswers < genericAsked);
                ++genericAnswers;
            } else if (std::holds_alternative<session::CommandTimeout>(e)) {
                FUZZ_CHECK(!s.polling());
            }
        }
        FUZZ_CHECK(s.waiting() <= session::kMaxWaiting);
    }

    void chunk(std::span<const std::uint8_t> data) {
        std::vector<Bytes> frames;
        cutter.feed(data, frames);
        for (const Bytes& f : frames) {
            const ReplyView r(f);
            if (r.has(kOffReplyData, 4) && f[0] == kCmdSendRRData) values.insert(rules::le32(r.from(kOffReplyData)));
            if (f[0] == kCmdListIdentity && r.has(kOffNameLength)) {
                const auto b = r.bytes();
                const std::size_t n = std::min<std::size_t>(b[kOffNameLength], b.size() - kOffName);
                names.insert(std::string(b.begin() + kOffName, b.begin() + kOffName + static_cast<std::ptrdiff_t>(n)));
            }
        }
        const auto events = s.received(data, now);
        check(events);
        if (!events.empty() && std::holds_alternative<session::ConnectionBroken>(events.back())) end();
    }

    void request(fuzz::Reader& in) {
        fuzz::Reader peek = in;
        if (!peek.empty() && peek.byte() % 13 >= 10) ++genericAsked;
        fuzz::ask(s, in, now);
    }

    void pass(std::uint16_t ms) {
        now += ms;
        // Meet every deadline up to now, as the timers would.
        for (int guard = 0; guard < 1000; ++guard) {
            const auto d = s.nextDeadline();
            if (!d || *d > now) break;
            check(s.tick(*d > now ? now : now));
            const auto after = s.commandDeadline();
            // A tick must leave no command deadline at or before now.
            FUZZ_CHECK(!after || *after > now);
            if (guard == 999) FUZZ_CHECK(false && "deadlines never settle");
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Reader in(data, size);
    Run run;
    while (!in.empty()) {
        switch (in.byte() % 4) {
            case 0: run.request(in); break;
            case 1: {
                std::size_t n = in.byte();
                if (n == 0) n = in.u16();
                run.chunk(in.take(n));
                break;
            }
            case 2: run.pass(in.u16()); break;
            case 3: run.end(); break;
        }
    }
    return 0;
}
