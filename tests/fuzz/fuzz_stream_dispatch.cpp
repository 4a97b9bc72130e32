// The window's read path without the window: chunks of a hostile stream go
// through the stream cutter, each frame is paired with a request by the
// tracker, routed, and read by the rule its handler uses. Between chunks the
// input sends requests of every kind (any marker), lets time pass, or ends
// the connection, as the window does.
//
// Input: a sequence of operations, each starting with one byte:
//   %4 == 0  send: kind byte (%10), then for a Set of 0xF5/1/5 the marker
//            byte, for an arbitrary Get/Set/Save tag, class, instance, attribute
//   %4 == 1  chunk: length byte (0: a 16-bit length follows), then the bytes
//   %4 == 2  time: 16-bit milliseconds
//   %4 == 3  the connection ends
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "check.hpp"
#include "rules/format.hpp"
#include "rules/identity.hpp"
#include "rules/parameters.hpp"
#include "enip/dispatch.hpp"
#include "enip/stream.hpp"
#include "enip/tracker.hpp"

using namespace enip;

namespace {

struct Session {
    FrameAssembler assembler;
    RequestTracker tracker;
    PendingRequest last;
    std::uint8_t marker = 0;  // byte 7 of the last Set payload
    std::int64_t now = 0;
    Bytes fed;       // every byte fed since the connection began
    std::size_t cut = 0;  // of those, how many left as whole frames
    std::vector<PendingRequest> sent;  // since the connection began
    std::vector<PendingRequest> ever{PendingRequest{}};  // the record starts zeroed and outlives connections

    void send(const PendingRequest& r) {
        if (r.tag == kTagListIdentity)
            last.tag = kTagListIdentity;  // the path fields keep their values
        else
            last = r;
        tracker.sent(last, marker, now);
        sent.push_back(last);
        if (std::find(ever.begin(), ever.end(), last) == ever.end()) ever.push_back(last);
        FUZZ_CHECK(tracker.outstanding() <= sent.size());
    }
    void end() {
        assembler.reset();
        tracker.clear();
        fed.clear();
        cut = 0;
        sent.clear();
    }
};

void checkFrame(const Bytes& frame) {
    FUZZ_CHECK(frame.size() >= kHeaderSize);
    FUZZ_CHECK(frame.size() == kHeaderSize + readLe16(&frame[kOffLength]));
    FUZZ_CHECK(frame.size() <= kHeaderSize + FrameAssembler::kMaxLength);
}

// What the handler of `r` reads, checked against the bytes that arrived.
void readAsHandler(Session& s, Route r, const ReplyView& reply, const Judged& j) {
    const auto b = reply.bytes();
    FUZZ_CHECK(b.size() <= kReplyBufferSize);
    switch (r) {
        case Route::None: return;
        case Route::RegisterSession:
            FUZZ_CHECK(reply.has(kOffStatus, 4));
            if (!(b[8] || b[9] || b[10] || b[11])) s.send({kTagGet, 0xF6, 1, 3});
            return;
        case Route::Identity: {
            FUZZ_CHECK(j.request.tag == kTagListIdentity);
            const auto id = rules::parseIdentity(b);
            FUZZ_CHECK(id.has_value());
            // The name is the bytes that arrived, cut where they end.
            const std::size_t want = b[kOffNameLength];
            FUZZ_CHECK(id->name.size() == std::min(want, b.size() - kOffName));
            FUZZ_CHECK(std::equal(id->name.begin(), id->name.end(), b.begin() + kOffName,
                                  [](char c, std::uint8_t u) { return static_cast<std::uint8_t>(c) == u; }));
            (void)rules::deviceSetupAllowed(id->productLow, id->productHigh, id->major, id->minor);
            (void)rules::revisionText(id->major, id->minor);
            return;  // RegisterSession follows; it records no request
        }
        case Route::Position:
        case Route::Velocity: {
            // The Get rows compare the path, not the tag.
            FUZZ_CHECK(j.request.cls == 0x23 && j.request.instance == 1);
            const auto data = reply.from(kOffReplyData);
            FUZZ_CHECK(data.size() >= 4);
            const std::int32_t v = rules::le32(data);
            const std::uint32_t u = data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
            FUZZ_CHECK(static_cast<std::uint32_t>(v) == u);
            FUZZ_CHECK(std::stoll(rules::valueText(v)) == v);
            return;
        }
        case Route::MacAddress: {
            const auto data = reply.from(kOffReplyData);
            FUZZ_CHECK(data.size() >= 6);
            const std::string mac = rules::macText(data);
            FUZZ_CHECK(mac.size() == 17);
            for (std::size_t i = 0; i < 6; ++i) {
                static constexpr char kDigits[] = "0123456789ABCDEF";
                FUZZ_CHECK(mac[3 * i] == kDigits[data[i] >> 4] && mac[3 * i + 1] == kDigits[data[i] & 0xF]);
            }
            return;
        }
        case Route::ParameterRead: {
            const auto data = reply.from(kOffReplyData);
            FUZZ_CHECK(data.size() >= 8);
            if (const auto p = rules::decodeParameters(data))
                FUZZ_CHECK(p->unitsPerSpan == (data[2] | data[3] << 8 | static_cast<std::uint32_t>(data[4]) << 16));
            return;
        }
        case Route::ParameterSet:
            FUZZ_CHECK(j.request.cls == 4 && j.request.instance == 102);
            s.send({kTagSave, 0x23, 0, 0});
            return;
        case Route::ProtocolSwitchReply:
        case Route::ProtocolSwitchRefused:
            FUZZ_CHECK(j.marker == kMarkerModbus || j.marker == kMarkerEtherNetIP);
            FUZZ_CHECK(j.request.cls == 0xF5);
            return;
        case Route::IpConfigurationReply:
            FUZZ_CHECK(j.marker != kMarkerModbus && j.marker != kMarkerEtherNetIP);
            FUZZ_CHECK(j.request.cls == 0xF5);
            return;
        case Route::IpConfigurationRefused:
        case Route::ParameterSetRefused:
            FUZZ_CHECK(j.request.tag == kTagSet);
            return;
        case Route::ParameterSave:
            FUZZ_CHECK(j.request.tag == kTagSave && j.request.cls == 0x23);
            return;
    }
    FUZZ_CHECK(!"unknown route");
}

void chunk(Session& s, std::span<const std::uint8_t> data) {
    std::vector<Bytes> frames;
    const bool wasBroken = s.assembler.broken();
    const auto result = s.assembler.feed(data, frames);
    if (wasBroken) FUZZ_CHECK(result == FrameAssembler::Result::Broken && frames.empty());
    if (!wasBroken) s.fed.insert(s.fed.end(), data.begin(), data.end());
    // Frames are the stream itself, in order, nothing added or lost.
    for (const Bytes& f : frames) {
        checkFrame(f);
        FUZZ_CHECK(s.cut + f.size() <= s.fed.size());
        FUZZ_CHECK(std::equal(f.begin(), f.end(), s.fed.begin() + static_cast<std::ptrdiff_t>(s.cut)));
        s.cut += f.size();
    }
    if (result == FrameAssembler::Result::Ok) {
        FUZZ_CHECK(s.cut + s.assembler.buffered() == s.fed.size());
        // Bounded: never more than one frame's worth is held.
        FUZZ_CHECK(s.assembler.buffered() < kHeaderSize + FrameAssembler::kMaxLength);
    } else {
        FUZZ_CHECK(s.assembler.buffered() == 0);
    }
    // Paired first, in stream order, then handled, as the window does.
    std::vector<std::optional<Judged>> judged;
    for (const Bytes& f : frames) judged.push_back(s.tracker.answer(ReplyView(f), s.last, s.marker));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const ReplyView reply(frames[i]);
        if (!judged[i]) continue;
        const Judged& j = *judged[i];
        // Judged against a request this session really sent (or the record's start).
        FUZZ_CHECK(std::find(s.ever.begin(), s.ever.end(), j.request) != s.ever.end());
        const Route r = route(reply, j.request, j.marker);
        (void)routeName(r);
        readAsHandler(s, r, reply, j);
    }
    if (result == FrameAssembler::Result::Broken) s.end();  // the error road
}

PendingRequest requestOfKind(fuzz::Reader& in, Session& s) {
    switch (in.byte() % 10) {
        case 0: return {kTagListIdentity, 0, 0, 0};
        case 1: return {kTagGet, 0xF6, 1, 3};
        case 2: return {kTagGet, 4, 102, 3};
        case 3: return {kTagGet, 0x23, 1, 10};
        case 4: return {kTagGet, 0x23, 1, 24};
        case 5: s.marker = 0x1F; return {kTagSet, 4, 102, 3};  // byte 7 of a record: velocity high byte
        case 6: s.marker = in.byte(); return {kTagSet, 0xF5, 1, 5};
        case 7: return {kTagSave, 0x23, 0, 0};
        case 8: return {kTagGet, 0xF5, 1, 5};
        default: {
            static constexpr std::int32_t kTags[] = {kTagGet, kTagSet, kTagSave, kTagListIdentity};
            PendingRequest r;
            r.tag = kTags[in.byte() % 4];
            r.cls = in.byte();
            r.instance = in.byte();
            r.attribute = in.byte();
            return r;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Reader in(data, size);
    Session s;
    while (!in.empty()) {
        switch (in.byte() % 4) {
            case 0: s.send(requestOfKind(in, s)); break;
            case 1: {
                std::size_t n = in.byte();
                if (n == 0) n = in.u16();
                chunk(s, in.take(n));
                break;
            }
            case 2: s.now += in.u16(); break;
            case 3: s.end(); break;
        }
    }
    return 0;
}
