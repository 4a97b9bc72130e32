/*
 * Runs the conversation with one device over a link: requests go out as frames, and replies come
 * back as events. A request passes through submit, which sends it by transmit or parks it in
 * held_; a sent one stays in queue_ until a reply is paired with it or it is forgotten, while
 * owed_ separately tracks which requests still owe the operator a timeout. Received bytes are cut
 * into frames, paired, and turned into events by handle, which also sends follow-up requests.
 * There is no clock inside: callers pass the time, and must call tick when nextDeadline falls due.
 */
#include "session/session.hpp"

#include <algorithm>

#include "rules/format.hpp"

namespace session {

using namespace enip;

std::uint8_t markerOf(Protocol p) { return p == Protocol::ModbusTcp ? kMarkerModbus : kMarkerEtherNetIP; }

// std::visit needs an overload for each alternative, so a new event without a line here does not
// compile.
const char* eventName(const Event& e) {
    struct Names {
        const char* operator()(const IdentityRead&) { return "IdentityRead"; }
        const char* operator()(const SessionRegistered&) { return "SessionRegistered"; }
        const char* operator()(const SessionRefused&) { return "SessionRefused"; }
        const char* operator()(const MacAddressRead&) { return "MacAddressRead"; }
        const char* operator()(const ParametersRead&) { return "ParametersRead"; }
        const char* operator()(const PositionRead&) { return "PositionRead"; }
        const char* operator()(const VelocityRead&) { return "VelocityRead"; }
        const char* operator()(const ParametersWritten&) { return "ParametersWritten"; }
        const char* operator()(const ParametersWriteRefused&) { return "ParametersWriteRefused"; }
        const char* operator()(const ParametersSaved&) { return "ParametersSaved"; }
        const char* operator()(const IpConfigured&) { return "IpConfigured"; }
        const char* operator()(const IpConfigurationRefused&) { return "IpConfigurationRefused"; }
        const char* operator()(const ProtocolSwitched&) { return "ProtocolSwitched"; }
        const char* operator()(const ProtocolSwitchRefused&) { return "ProtocolSwitchRefused"; }
        const char* operator()(const ReadRefused&) { return "ReadRefused"; }
        const char* operator()(const AttributeRead&) { return "AttributeRead"; }
        const char* operator()(const AttributeWritten&) { return "AttributeWritten"; }
        const char* operator()(const AttributeRefused&) { return "AttributeRefused"; }
        const char* operator()(const ResetAccepted&) { return "ResetAccepted"; }
        const char* operator()(const ResetRefused&) { return "ResetRefused"; }
        const char* operator()(const ReplyMalformed&) { return "ReplyMalformed"; }
        const char* operator()(const CommandTimeout&) { return "CommandTimeout"; }
        const char* operator()(const RegisterSessionTimeout&) { return "RegisterSessionTimeout"; }
        const char* operator()(const ConnectionBroken&) { return "ConnectionBroken"; }
    };
    return std::visit(Names{}, e);
}

// How long a request of this kind holds back others before it counts as late. Reported timeouts
// are a separate matter: tick measures those with kCommandTimeoutMs from owed_.
std::int64_t Session::waitOf(Kind k) {
    switch (k) {
        case Kind::ListIdentity: return kListIdentityWaitMs;
        case Kind::RegisterSession: return kRegisterTimeoutMs;
        case Kind::Get:
        case Kind::Set:
        case Kind::Reset: return kCommandTimeoutMs;
        case Kind::Save: return kSaveWaitMs;
    }
    return kCommandTimeoutMs;
}

// What a reply to this kind looks like from outside: the encapsulation command and, for
// SendRRData, the service with the reply bit set. Two reads of different attributes share one
// signature, which is why a late one can be confused with a new one when the device echoes no
// context.
Session::Signature Session::signatureOf(Kind k) {
    switch (k) {
        case Kind::ListIdentity: return {kCmdListIdentity, 0};
        case Kind::RegisterSession: return {kCmdRegisterSession, 0};
        case Kind::Get: return {kCmdSendRRData, kSvcGetAttributeSingle | kReplyBit};
        case Kind::Set: return {kCmdSendRRData, kSvcSetAttributeSingle | kReplyBit};
        case Kind::Save: return {kCmdSendRRData, kSvcSave | kReplyBit};
        case Kind::Reset: return {kCmdSendRRData, identity::kSvcReset | kReplyBit};
    }
    return {0, 0};
}

bool Session::late(const Entry& e, std::int64_t now) { return now - e.sentAt >= waitOf(e.kind); }

// A late request's reply could be taken for a new request of the same kind of
// reply: such a request waits until the late one is answered or forgotten.
bool Session::behindLate(const Request& r, std::int64_t now) const {
    if (exact()) return false;  // its reply cannot be taken for anything else's
    const Signature sig = signatureOf(r.kind);
    return std::any_of(queue_.begin(), queue_.end(), [&](const Entry& e) {
        return late(e, now) && signatureOf(e.kind) == sig;
    });
}

// Forgets everything tied to one connection. payload_, pending_, lastMarker_ and handle_ are left
// as they are; askedIdentity_ and askedRR_ are cleared so that the surviving record cannot be
// matched to a reply nobody asked for on the new connection.
void Session::reset() {
    assembler_.reset();
    queue_.clear();
    held_.clear();
    owed_.clear();
    lostSince_.reset();
    polling_ = false;
    pollHeld_ = false;
    askedIdentity_ = false;
    askedRR_ = false;
    pairing_ = Pairing::Unknown;
    nextContext_ = 1;
    // received and flushHeld compare this number to notice that a write inside their loop ended
    // the connection and emptied the containers they work on.
    ++generation_;
    // The RegisterSession timeout outlives the connection: a timeout armed
    // before a disconnect is still reported.
}

// ---- Requests ----

void Session::sendListIdentity(std::int64_t now) { submit({Kind::ListIdentity, {}, {}, 0}, now); }

void Session::registerSession(std::int64_t now) { submit({Kind::RegisterSession, {}, {}, 0}, now); }

void Session::readMacAddress(std::int64_t now) { submit({Kind::Get, ethernet_link::kPhysicalAddress, {}, 0}, now); }

void Session::readParameters(std::int64_t now) { submit({Kind::Get, assembly::kParameters, {}, 0}, now); }

void Session::writeParameters(const rules::ParameterRecord& record, std::int64_t now) {
    // Bytes 8 to 21 keep what the last IP configuration left there.
    std::copy(record.begin(), record.end(), payload_.begin());
    // The marker is byte 7 of the payload, here the high byte of the velocity, 0x1F for each
    // Velocity value. It travels with the request, so a later change to payload_ does not alter
    // how the reply is judged.
    submit({Kind::Set, assembly::kParameters, {record.begin(), record.end()}, payload_[7]}, now);
}

void Session::saveParameters(std::int64_t now) {
    submit({Kind::Save, {position_sensor::kClass, position_sensor::kSaveInstance, 0}, {}, 0}, now);
}

// The record stays in payload_ after the send, so its byte 7 also becomes the marker of later
// requests until another write replaces it.
void Session::writeIpConfiguration(const rules::InterfaceConfiguration& record, std::int64_t now) {
    std::copy(record.begin(), record.end(), payload_.begin());
    submit({Kind::Set, tcpip_interface::kInterfaceConfiguration, {payload_.begin(), payload_.end()}, payload_[7]},
           now);
}

// A switch is an ordinary IP configuration write whose record carries the protocol's marker;
// handle recovers the protocol from that marker when the reply comes.
void Session::switchProtocol(Protocol protocol, std::int64_t now) {
    writeIpConfiguration(rules::protocolSwitchRecord(markerOf(protocol)), now);
}

// Generic requests carry their path in wide and leave path empty; their replies go to
// handleGeneric and bypass route.
void Session::readAttribute(const AttributePath& path, std::int64_t now) {
    Request r{Kind::Get, {}, {}, 0};
    r.generic = true;
    r.wide = path;
    submit(std::move(r), now);
}

void Session::writeAttribute(const AttributePath& path, std::span<const std::uint8_t> data, std::int64_t now) {
    Request r{Kind::Set, {}, {}, 0};
    r.generic = true;
    r.wide = path;
    // The data is copied, so the caller's span need not outlive the call even if the request is
    // held. At most kMaxRequestData bytes are taken.
    r.data.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), kMaxRequestData)));
    // Set here because submit fills in the marker for the other kinds and leaves a Set's alone.
    r.marker = payload_[7];
    submit(std::move(r), now);
}

void Session::resetDevice(std::uint8_t type, std::int64_t now) {
    Request r{Kind::Reset, {}, {}, 0};
    r.wide = {identity::kClass, identity::kInstance, 0};
    r.resetType = type;
    submit(std::move(r), now);
}

// The order matters: expire and makeRoom first drop what no longer needs a place, and the limit is
// tested after that. A request refused for lack of room is not kept anywhere.
void Session::submit(Request r, std::int64_t now) {
    now_ = now;
    if (r.kind != Kind::Set) r.marker = payload_[7];
    expire(now);
    makeRoom(now);
    if (waiting() >= kMaxWaiting) {
        // Not sent: a Get or Set lost here is reported like an unanswered one.
        if (owesTimeout(r.kind) && !lostSince_) lostSince_ = now;
        // lostSince_ keeps the time of the first loss, so further losses do not put off the
        // timeout.
        return;
    }
    // Once something is held, newer requests queue behind it even if they could go themselves;
    // this keeps the order in which they were asked.
    if (!held_.empty() || behindLate(r, now)) {
        held_.push_back(std::move(r));
        return;
    }
    transmit(r, now);
}

// With exact pairing a late entry can be given up early: should its reply still come, no context
// matches and it is counted as a stray. With pairing by order the entry must stay, since its reply
// could pass for another request's. The owed_ entry is not touched, so the timeout still stands.
void Session::makeRoom(std::int64_t now) {
    if (!exact() || waiting() < kMaxWaiting) return;
    auto it = std::find_if(queue_.begin(), queue_.end(), [&](const Entry& e) { return late(e, now); });
    if (it != queue_.end()) queue_.erase(it);
}

// Builds the frame, records the request, and writes last. pending_ describes the latest request
// and is copied into the queue entry, so later sends do not change what an earlier reply is
// compared with.
void Session::transmit(const Request& r, std::int64_t now) {
    Bytes frame;
    std::optional<std::uint32_t> context;
    if (signatureOf(r.kind).command == kCmdSendRRData) {
        // Never one still awaited, even past the counter's wrap.
        while (std::any_of(queue_.begin(), queue_.end(), [&](const Entry& e) { return e.context == nextContext_; }))
            ++nextContext_;
        context = nextContext_++;
    }
    const SenderContext ctx = senderContext(context.value_or(0));
    switch (r.kind) {
        case Kind::ListIdentity:
            frame = buildListIdentity();
            pending_.tag = kTagListIdentity;  // the path fields keep their values
            break;
        case Kind::RegisterSession:
            frame = buildRegisterSession();  // the record is not touched
            // A deadline already running is kept, so repeated attempts to register do not postpone
            // the timeout, even across a reset.
            if (!registerDeadline_) registerDeadline_ = now + kRegisterTimeoutMs;
            break;
        case Kind::Get:
            if (r.generic) {
                frame = buildGetAttribute(handle_, ctx, r.wide);
                pending_ = {kTagGet, r.wide.cls, r.wide.instance, r.wide.attribute};
                break;
            }
            frame = buildGetAttributeSingle(handle_, ctx, r.path.cls, r.path.instance, r.path.attribute);
            pending_ = {kTagGet, r.path.cls, r.path.instance, r.path.attribute};
            break;
        case Kind::Set:
            if (r.generic) {
                frame = buildSetAttribute(handle_, ctx, r.wide, r.data);
                pending_ = {kTagSet, r.wide.cls, r.wide.instance, r.wide.attribute};
                break;
            }
            frame = buildSetAttributeSingle(handle_, ctx, r.path.cls, r.path.instance, r.path.attribute, r.data);
            pending_ = {kTagSet, r.path.cls, r.path.instance, r.path.attribute};
            break;
        case Kind::Reset:
            frame = buildIdentityReset(handle_, ctx, r.resetType);
            pending_ = {kTagReset, identity::kClass, identity::kInstance, 0};
            break;
        case Kind::Save:
            frame = buildSave(handle_, ctx, r.path.cls, r.path.instance);
            pending_ = {kTagSave, r.path.cls, r.path.instance, 0};
            break;
    }
    lastMarker_ = r.marker;
    // Reset counts as generic too: with nothing outstanding, pairByOrder then refuses to judge a
    // stray reply by the record it left.
    if (r.kind != Kind::ListIdentity && r.kind != Kind::RegisterSession)
        lastGeneric_ = r.generic || r.kind == Kind::Reset;
    if (r.kind == Kind::ListIdentity) askedIdentity_ = true;
    if (signatureOf(r.kind).command == kCmdSendRRData) askedRR_ = true;
    const std::uint64_t id = nextId_++;
    queue_.push_back({id, r.kind, pending_, r.marker, now, context, r.poll, r.generic, r.wide, r.resetType});
    // Kept apart from queue_ because an entry there may be dropped or forgotten while its timeout
    // is still to be reported.
    if (owesTimeout(r.kind)) owed_.push_back({id, now, r.poll, false});
    // Last: a failing write may end the connection (and reset us) at once.
    link_.write(frame);
}

// ---- Polling ----

void Session::startPolling() { polling_ = true; }

// Clearing pollHeld_ as well keeps a postponed tick from being sent after polling starts again.
void Session::stopPolling() {
    polling_ = false;
    pollHeld_ = false;
}

bool Session::pollBlocked(std::int64_t now) const {
    if (!held_.empty()) return true;
    // Exact pairing: one poll request at a time, whatever else is out.
    if (exact())
        return std::any_of(queue_.begin(), queue_.end(), [&](const Entry& e) { return e.poll && !late(e, now); });
    // Pairing by order: any request still within its wait blocks polling, and so does a late Get,
    // whose reply would look like the poll's own. A late request of another kind does not.
    const Signature get = signatureOf(Kind::Get);
    return std::any_of(queue_.begin(), queue_.end(), [&](const Entry& e) {
        return !late(e, now) || signatureOf(e.kind) == get;
    });
}

// A blocked tick is remembered as a flag, not counted: three ticks during one wait lead to a
// single poll afterwards.
void Session::pollTick(std::int64_t now) {
    now_ = now;
    if (!polling_) return;
    expire(now);
    if (pollBlocked(now)) {
        pollHeld_ = true;
        return;
    }
    pollSend(now);
}

void Session::pollSend(std::int64_t now) {
    pollHeld_ = false;
    // Added as unsigned because signed overflow is undefined. Odd counts read the position and
    // even ones the velocity; after the wrap an odd count is negative and gives -1 for % 2, hence
    // the test against 0 and not 1.
    pollTickCount_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(pollTickCount_) + 1u);
    submit({Kind::Get, pollTickCount_ % 2 != 0 ? position_sensor::kPosition : position_sensor::kVelocity, {}, 0, true},
           now);
}

void Session::resumePoll(std::int64_t now) {
    if (pollHeld_ && polling_ && !pollBlocked(now)) pollSend(now);
}

// ---- Time ----

void Session::expire(std::int64_t now) {
    // An entry lives through its wait and then for this long as a late one. Dropping it ends its
    // hold on requests of the same signature but leaves its timeout in owed_.
    const std::int64_t keep = exact() ? kExactKeepMs : kLateWaitMs;
    std::erase_if(queue_, [&](const Entry& e) { return now - e.sentAt >= waitOf(e.kind) + keep; });
}

// Expiring comes first since it may free what is held; held requests then go before the poll,
// which pollBlocked refuses while any are left.
void Session::release(std::int64_t now) {
    expire(now);
    flushHeld(now);
    resumePoll(now);
}

void Session::flushHeld(std::int64_t now) {
    const unsigned generation = generation_;
    while (!held_.empty() && generation == generation_) {
        // Stops at the first blocked request and does not look for a later one that could go, so
        // the order is kept.
        if (behindLate(held_.front(), now)) return;
        // Moved out and popped before the send, because the write in transmit may reset the
        // session and clear held_ under a reference.
        Request r = std::move(held_.front());
        held_.pop_front();
        transmit(r, now);
    }
}

std::optional<std::int64_t> Session::commandDeadline() const {
    std::optional<std::int64_t> d;
    auto take = [&](std::int64_t t) {
        if (!d || t < *d) d = t;
    };
    // Requests are appended as they are sent, so the front is the oldest and its deadline the
    // earliest.
    if (!owed_.empty()) take(owed_.front().sentAt + kCommandTimeoutMs);
    if (lostSince_) take(*lostSince_ + kCommandTimeoutMs);
    // Held requests and a held poll tick wait for a wait to end.
    if (!held_.empty() || pollHeld_) {
        // Each entry can unblock something at two moments: when it turns late and when it is
        // forgotten. Moments not after now_ are passed over, as they have had their effect and
        // would make the timer due again at once.
        const std::int64_t keep = exact() ? kExactKeepMs : kLateWaitMs;
        for (const Entry& e : queue_) {
            for (std::int64_t t : {e.sentAt + waitOf(e.kind), e.sentAt + waitOf(e.kind) + keep})
                if (t > now_) take(t);
        }
    }
    return d;
}

std::optional<std::int64_t> Session::nextDeadline() const {
    std::optional<std::int64_t> d = commandDeadline();
    if (registerDeadline_ && (!d || *registerDeadline_ < *d)) d = registerDeadline_;
    return d;
}

std::vector<Event> Session::tick(std::int64_t now) {
    now_ = now;
    std::vector<Event> out;
    // The oldest request decides. With requests sent at 0 and 100, the check at kCommandTimeoutMs
    // clears both and reports one timeout; queue_ keeps them, so their replies can still be
    // paired.
    const bool owedDue = !owed_.empty() && now - owed_.front().sentAt >= kCommandTimeoutMs;
    const bool lostDue = lostSince_ && now - *lostSince_ >= kCommandTimeoutMs;
    if (owedDue || lostDue) {
        // One timeout for every request then owing its reply.
        owed_.clear();
        lostSince_.reset();
        // Polling stays off after a timeout until startPolling is called again.
        stopPolling();
        out.push_back(CommandTimeout{});
    }
    if (registerDeadline_ && now >= *registerDeadline_) {
        registerDeadline_.reset();
        out.push_back(RegisterSessionTimeout{});
    }
    // Comes after the timeouts, so a held poll has been cancelled by then, and held requests sent
    // here begin their own wait.
    release(now);
    return out;
}

// ---- Replies ----

std::optional<Session::Entry> Session::pair(const ReplyView& reply) {
    const auto cmd = reply.at(kOffCommand);
    if (!cmd) return std::nullopt;
    if (*cmd == kCmdSendRRData) {
        const auto counter = reply.has(kOffContext, 8) ? contextCounter(reply.bytes().subspan(kOffContext, 8))
                                                       : std::nullopt;
        // One echoed context is enough to switch to exact pairing, which then holds until reset,
        // even if an earlier reply had led to Fallback.
        if (counter) {
            pairing_ = Pairing::Exact;
            return pairByContext(reply, *counter);
        }
        if (exact()) {
            ++strays_;  // this device echoes our contexts: bytes of its own answer nothing of ours
            return std::nullopt;
        }
        pairing_ = Pairing::Fallback;
    }
    // ListIdentity and RegisterSession frames are sent without a counter, so their replies are
    // paired by order in either mode.
    return pairByOrder(reply);
}

std::optional<Session::Entry> Session::pairByContext(const ReplyView& reply, std::uint32_t counter) {
    auto it = std::find_if(queue_.begin(), queue_.end(), [&](const Entry& e) { return e.context == counter; });
    if (it == queue_.end()) {
        ++strays_;  // a duplicate, or the reply to a request answered or forgotten
        return std::nullopt;
    }
    const Entry e = *it;
    queue_.erase(it);
    // A reply of another service than its request's answers it, for no handler.
    const auto service = reply.at(kOffService);
    // The entry is already off the queue here, but its timeout in owed_ remains. A reply without a
    // service byte is passed on for the caller to judge.
    if (service && !(Signature{kCmdSendRRData, *service} == signatureOf(e.kind))) return std::nullopt;
    return e;
}

std::optional<Session::Entry> Session::pairByOrder(const ReplyView& reply) {
    const std::uint8_t cmd = reply.bytes()[kOffCommand];
    // Stands in for a queue entry when the reply is judged by the last request sent. Its id 0
    // tells handle that there is no owed_ entry to settle.
    const Entry last{0, Kind::Get, pending_, lastMarker_, 0, std::nullopt, false};
    // Requests before the one answered were never answered and never will be;
    // with exact pairing only the device's order among its own kind is known.
    auto take = [&](std::deque<Entry>::iterator it) {
        Entry e = *it;
        if (exact()) queue_.erase(it);
        else queue_.erase(queue_.begin(), it + 1);
        return e;
    };
    if (cmd == kCmdRegisterSession) {
        auto it = std::find_if(queue_.begin(), queue_.end(),
                               [](const Entry& e) { return e.kind == Kind::RegisterSession; });
        // Taken for its effect on the queue; the returned entry is the record of the last request.
        if (it != queue_.end()) take(it);
        return last;  // the record is not consulted
    }
    // With nothing outstanding a reply is judged as the record has it, against
    // the last request sent. RegisterSession does not count: it leaves the record.
    // The record outlives connections, but a reply answers only what was asked
    // on its own connection.
    if (std::all_of(queue_.begin(), queue_.end(), [](const Entry& e) { return e.kind == Kind::RegisterSession; })) {
        if (cmd == kCmdSendRRData && !askedRR_) return std::nullopt;
        // A generic request's reply answers that request alone.
        if (cmd == kCmdSendRRData && lastGeneric_) {
            ++strays_;
            return std::nullopt;
        }
        if (cmd == kCmdListIdentity && !askedIdentity_) return std::nullopt;
        return last;
    }

    std::optional<Signature> sig;
    if (cmd == kCmdListIdentity) sig = Signature{kCmdListIdentity, 0};
    else if (cmd == kCmdSendRRData) {
        const auto service = reply.at(kOffService);
        if (!service) {
            // An encapsulation-level answer (an unknown session handle, say): it
            // answers the oldest SendRRData request, which no handler gets.
            auto it = std::find_if(queue_.begin(), queue_.end(),
                                   [](const Entry& e) { return signatureOf(e.kind).command == kCmdSendRRData; });
            if (it != queue_.end()) take(it);
            return std::nullopt;
        }
        sig = Signature{kCmdSendRRData, *service};
    }
    if (!sig) return std::nullopt;
    // The oldest request with this signature is taken as the one answered.
    auto it = std::find_if(queue_.begin(), queue_.end(),
                           [&](const Entry& e) { return signatureOf(e.kind) == *sig; });
    if (it == queue_.end()) return std::nullopt;
    return take(it);
}

std::vector<Event> Session::received(std::span<const std::uint8_t> bytes, std::int64_t now) {
    now_ = now;
    std::vector<Bytes> frames;
    // Frames completed before the stream broke are still handled, so their events precede
    // ConnectionBroken.
    const bool broken = assembler_.feed(bytes, frames) == FrameAssembler::Result::Broken;
    std::vector<Event> out;
    const unsigned generation = generation_;
    // Each reply is paired before anything it leads to is sent: the
    // conversation's own next step (a Save, say) goes out as its reply is
    // handled, and what waited for the conversation after them all, so that
    // polling does not slip in ahead of such a step.
    for (const Bytes& frame : frames) {
        handle(frame, out);
        // The queues now belong to a new generation, so the remaining frames are dropped and
        // nothing is released.
        if (generation != generation_) return out;  // a write ended the connection
    }
    if (broken) out.push_back(ConnectionBroken{});
    else release(now);
    return out;
}

// Pairing comes first, then route picks the meaning from the reply, the request's record and its
// marker. Follow-up requests are sent from inside the cases: an identity leads to registering, a
// registered session to reading the MAC address, and written parameters to a save.
void Session::handle(const Bytes& frame, std::vector<Event>& out) {
    const ReplyView reply(frame);
    const auto paired = pair(reply);
    if (!paired) return;
    if (paired->generic || paired->kind == Kind::Reset) {
        handleGeneric(frame, *paired, out);
        return;
    }
    const Route r = route(reply, paired->record, paired->marker);
    if (r == Route::None) {
        // A refused Get reaches no handler and its timeout still stands; a
        // refused poll request is settled by the next poll value.
        const auto service = reply.at(kOffService);
        if (paired->record.tag == kTagGet && service == (kSvcGetAttributeSingle | kReplyBit) &&
            reply.has(kOffGeneralStatus, 2) && !replyOk(reply)) {
            // Marks the refused poll but leaves it owed. If the velocity is refused and the
            // position answers next, the mark clears it; if no value follows, the timeout is
            // reported.
            if (paired->poll)
                for (Owed& o : owed_)
                    if (o.id == paired->id) o.refused = true;
            const PendingRequest& p = paired->record;
            out.push_back(ReadRefused{{static_cast<std::uint8_t>(p.cls), static_cast<std::uint8_t>(p.instance),
                                       static_cast<std::uint8_t>(p.attribute)},
                                      cipStatus(reply)});
        }
        return;
    }
    // A reply that reached a handler settles its request's timeout, whether it reports success or
    // refusal.
    if (paired->id != 0) std::erase_if(owed_, [&](const Owed& o) { return o.id == paired->id; });
    if (r == Route::Position || r == Route::Velocity) std::erase_if(owed_, [](const Owed& o) { return o.refused; });
    const Protocol protocol = paired->marker == kMarkerModbus ? Protocol::ModbusTcp : Protocol::EtherNetIp;
    const auto data = reply.from(kOffReplyData);
    switch (r) {
        case Route::None: break;
        case Route::RegisterSession: {
            // Any answer ends the wait, a refusal included.
            registerDeadline_.reset();
            const auto b = reply.bytes();
            // Bytes 8 to 11 are the encapsulation status; anything but zero is a refusal, and
            // handle_ keeps its former value.
            if (b[8] || b[9] || b[10] || b[11]) {
                out.push_back(SessionRefused{});
                break;
            }
            // Bytes 4 to 7 are the session handle, which transmit puts into each SendRRData frame
            // from here on.
            std::copy(b.begin() + 4, b.begin() + 8, handle_.begin());
            out.push_back(SessionRegistered{handle_});
            readMacAddress(now_);
            break;
        }
        case Route::Identity:
            // An identity that does not parse yields no event, and no session is registered.
            if (auto id = rules::parseIdentity(reply.bytes())) {
                out.push_back(IdentityRead{std::move(*id)});
                registerSession(now_);
            }
            break;
        case Route::Position: out.push_back(PositionRead{rules::le32(data)}); break;
        case Route::Velocity: out.push_back(VelocityRead{rules::le32(data)}); break;
        case Route::MacAddress: {
            MacAddressRead m{};
            std::copy_n(data.begin(), m.mac.size(), m.mac.begin());
            out.push_back(m);
            break;
        }
        case Route::ParameterRead: out.push_back(ParametersRead{rules::decodeParameters(data)}); break;
        case Route::ParameterSet:
            out.push_back(ParametersWritten{});
            // The event is pushed before the save is sent, so it is still returned if that write
            // ends the connection.
            saveParameters(now_);
            break;
        case Route::ParameterSetRefused: out.push_back(ParametersWriteRefused{cipStatus(reply)}); break;
        case Route::ParameterSave: out.push_back(ParametersSaved{replyOk(reply), cipStatus(reply)}); break;
        case Route::IpConfigurationReply: out.push_back(IpConfigured{}); break;
        case Route::IpConfigurationRefused: out.push_back(IpConfigurationRefused{cipStatus(reply)}); break;
        case Route::ProtocolSwitchReply: out.push_back(ProtocolSwitched{protocol}); break;
        case Route::ProtocolSwitchRefused: out.push_back(ProtocolSwitchRefused{protocol, cipStatus(reply)}); break;
    }
}

// The whole frame, not the window's reply buffer: a value may be longer.
void Session::handleGeneric(const Bytes& frame, const Entry& e, std::vector<Event>& out) {
    // Settled before the reply is parsed, so a malformed one does not lead to a timeout as well.
    std::erase_if(owed_, [&](const Owed& o) { return o.id == e.id; });
    const auto reply = parseRouterReply(frame);
    const std::uint8_t service = e.kind == Kind::Get   ? kSvcGetAttributeSingle
                                 : e.kind == Kind::Set ? kSvcSetAttributeSingle
                                                       : identity::kSvcReset;
    if (!reply) {
        std::uint32_t encapsulation = 0;
        // The status is read low byte first: 64 00 00 00 gives 0x64. A frame shorter than the
        // header leaves it 0.
        if (frame.size() >= kHeaderSize)
            for (std::size_t i = 0; i < 4; ++i) encapsulation |= static_cast<std::uint32_t>(frame[kOffStatus + i]) << (8 * i);
        out.push_back(ReplyMalformed{e.wide, service, encapsulation});
        return;
    }
    if (e.kind == Kind::Reset) {
        if (reply->ok()) out.push_back(ResetAccepted{e.resetType});
        else out.push_back(ResetRefused{e.resetType, reply->status});
        return;
    }
    // The events carry the path kept in the entry, as the caller gave it, so a caller can tell
    // several generic requests apart.
    if (!reply->ok()) out.push_back(AttributeRefused{e.wide, service, reply->status});
    else if (e.kind == Kind::Get) out.push_back(AttributeRead{e.wide, reply->data});
    else out.push_back(AttributeWritten{e.wide});
}

}  // namespace session
