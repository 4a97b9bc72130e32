// The conversation core against a device that answers what it was asked, as
// the input chooses: in order or out of order, once or twice, refused, never,
// whole or cut in two; echoing our sender contexts or sending zeros there.
// Every reply carries its request's number, so an event names the request it
// answers. With contexts echoed every event must answer its own request, of
// the right kind, and none twice. With zeros, pairing rests on order and time:
// the same holds while the device answers in order, once each, and no
// request has waited so long that it was forgotten.
//
// Input: first byte: bit 0 set = the device sends zeros for the context.
// Then operations, each starting with one byte:
//   %4 == 0  request: kind byte (%10); for kind 6 a marker byte follows
//   %4 == 1  device: action byte: bits 0-1 answer the oldest (0), refuse it
//            (1, a status byte follows), drop it (2), answer the n-th
//            unanswered (3, n byte follows); bit 2 sends it twice; bit 3 cuts
//            it in two (a cut byte follows)
//   %4 == 2  time: 16-bit milliseconds, then the session's deadlines are met
//   %4 == 3  the connection ends
#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "check.hpp"
#include "requests.hpp"
#include "rules/format.hpp"
#include "session/session.hpp"

using namespace enip;

namespace {

Bytes header(std::uint8_t cmd, std::size_t length) {
    Bytes f(kHeaderSize, 0);
    f[0] = cmd;
    writeLe16(&f[kOffLength], static_cast<std::uint16_t>(length));
    return f;
}

Bytes rrReply(std::uint8_t service, std::uint8_t status, const Bytes& data) {
    Bytes f = header(kCmdSendRRData, 20 + data.size());
    f.resize(44, 0);
    f[30] = 2;
    f[36] = 0xB2;
    writeLe16(&f[38], static_cast<std::uint16_t>(4 + data.size()));
    f[40] = service;
    f[42] = status;
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

Bytes le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

struct Wire : session::Link {
    std::vector<Bytes> frames;
    void write(std::span<const std::uint8_t> f) override { frames.emplace_back(f.begin(), f.end()); }
};

struct Run {
    Wire wire;
    session::Session s{wire};
    std::int64_t now = 0;
    bool zeros = false;
    // The device's view of this connection: requests by number, when each came,
    // which are unanswered, and which were answered with success.
    std::size_t first = 0;  // index in wire.frames of this connection's first request
    std::map<std::size_t, std::int64_t> unanswered;
    std::set<std::size_t> answeredOk;
    std::set<std::size_t> reported;  // requests an event has answered
    bool strict = true;

    const Bytes& asked(std::size_t n) const { return wire.frames[first + n]; }
    std::size_t count() const { return wire.frames.size() - first; }

    // The device takes the requests sent since it last looked.
    void look() {
        for (; heard < count(); ++heard) unanswered[heard] = now;
    }
    std::size_t heard = 0;  // requests of this connection the device has taken

    bool isGet(std::size_t n, std::uint8_t cls, std::uint8_t attr) const {
        const Bytes& f = asked(n);
        return f.size() >= 48 && f[0] == kCmdSendRRData && f[kOffService] == kSvcGetAttributeSingle &&
               f[kOffClass] == cls && f[kOffAttribute] == attr;
    }

    void answers(std::size_t n, const char* what, bool ok) {
        if (!strict) return;
        FUZZ_CHECK(n < count());
        FUZZ_CHECK(ok);
        FUZZ_CHECK(answeredOk.count(n));
        FUZZ_CHECK(!reported.count(n));
        reported.insert(n);
        (void)what;
    }

    void check(const std::vector<session::Event>& events) {
        for (const auto& e : events) {
            (void)session::eventName(e);
            if (auto* p = std::get_if<session::PositionRead>(&e)) {
                const auto n = static_cast<std::uint32_t>(p->value);
                answers(n, "position", n < count() && isGet(n, 0x23, 10));
            } else if (auto* v = std::get_if<session::VelocityRead>(&e)) {
                const auto n = static_cast<std::uint32_t>(v->value);
                answers(n, "velocity", n < count() && isGet(n, 0x23, 24));
            } else if (auto* m = std::get_if<session::MacAddressRead>(&e)) {
                const auto n = static_cast<std::uint32_t>(rules::le32(m->mac));
                answers(n, "mac", n < count() && isGet(n, 0xF6, 3));
            } else if (std::holds_alternative<session::CommandTimeout>(e)) {
                FUZZ_CHECK(!s.polling());
            }
        }
        FUZZ_CHECK(s.waiting() <= session::kMaxWaiting);
    }

    Bytes replyTo(std::size_t n, std::uint8_t status) const {
        const Bytes& f = asked(n);
        Bytes r;
        if (f[0] == kCmdListIdentity) {
            r = header(kCmdListIdentity, 0);
        } else if (f[0] == kCmdRegisterSession) {
            r = header(kCmdRegisterSession, 4);
            const Bytes h = le32(static_cast<std::uint32_t>(n + 1));
            std::copy(h.begin(), h.end(), r.begin() + kOffSession);
            r.insert(r.end(), {1, 0, 0, 0});
        } else {
            const std::uint8_t service = f[kOffService] | kReplyBit;
            Bytes data;
            if (status == 0 && f[kOffService] == kSvcGetAttributeSingle) {
                data = le32(static_cast<std::uint32_t>(n));
                if (f[kOffClass] == 0xF6) data.insert(data.end(), {0, 0});
                if (f[kOffClass] == 4) data = {0, 0, 0, 0x10, 0, 0, 0x0F, 0x1F};
            }
            r = rrReply(service, status, data);
            if (!zeros) std::copy(f.begin() + kOffContext, f.begin() + kOffContext + 8, r.begin() + kOffContext);
        }
        return r;
    }

    void deliver(const Bytes& r, std::size_t cut) {
        const std::span<const std::uint8_t> all(r);
        cut = std::min(cut, r.size());
        for (auto part : {all.first(cut), all.subspan(cut)}) {
            if (part.empty()) continue;
            const unsigned before = generation;
            const auto events = s.received(part, now);
            check(events);
            look();
            if (before != generation) return;
        }
    }
    unsigned generation = 0;

    void device(fuzz::Reader& in) {
        look();
        const std::uint8_t action = in.byte();
        if (unanswered.empty()) return;
        auto it = unanswered.begin();
        std::uint8_t status = 0;
        switch (action & 3) {
            case 1: status = static_cast<std::uint8_t>(in.byte() | 1); break;
            case 2:
                unanswered.erase(it);
                if (zeros) strict = false;  // by order, a dropped reply shifts the pairing
                return;
            case 3: {
                const std::size_t k = in.byte() % unanswered.size();
                std::advance(it, static_cast<std::ptrdiff_t>(k));
                if (zeros && k != 0) strict = false;
                break;
            }
            default: break;
        }
        const std::size_t n = it->first;
        // Forgotten by order and time: its reply may be taken for a later one.
        if (zeros && now - it->second >= session::kCommandTimeoutMs + session::kLateWaitMs) strict = false;
        unanswered.erase(it);
        if (status == 0) answeredOk.insert(n);
        const Bytes r = replyTo(n, status);
        const std::size_t cut = (action & 8) ? in.byte() : r.size();
        deliver(r, cut);
        if (action & 4) {
            if (zeros) strict = false;
            deliver(r, r.size());
        }
    }

    void request(fuzz::Reader& in) {
        fuzz::ask(s, in, now);
        look();
    }

    void pass(std::uint16_t ms) {
        now += ms;
        for (int guard = 0; guard < 1000; ++guard) {
            const auto d = s.nextDeadline();
            if (!d || *d > now) break;
            check(s.tick(now));
            look();
            const auto after = s.commandDeadline();
            FUZZ_CHECK(!after || *after > now);
            if (guard == 999) FUZZ_CHECK(false && "deadlines never settle");
        }
        // A request that waited this long unanswered is forgotten by order and time.
        if (zeros)
            for (const auto& [n, at] : unanswered)
                if (now - at >= session::kCommandTimeoutMs + session::kLateWaitMs) strict = false;
    }

    void end() {
        s.reset();
        ++generation;
        first = wire.frames.size();
        unanswered.clear();
        answeredOk.clear();
        reported.clear();
        heard = 0;
        strict = true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Reader in(data, size);
    Run run;
    run.zeros = (in.byte() & 1) != 0;
    while (!in.empty()) {
        switch (in.byte() % 4) {
            case 0: run.request(in); break;
            case 1: run.device(in); break;
            case 2: run.pass(in.u16()); break;
            case 3: run.end(); break;
        }
    }
    if (!run.zeros) FUZZ_CHECK(run.s.pairing() != session::Pairing::Fallback);
    return 0;
}
