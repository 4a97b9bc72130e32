// The conversation with one connected device, with no Qt.
//
// Bytes from the connection and the time come in; typed events and the bytes
// of each request go out. The front end (the window, the command line) asks
// for requests by what they do and turns events into what it shows; it wakes
// the session at the deadline the session names.
//
// Pairing. Every SendRRData request of a connection carries a sender context
// of its own (enip::senderContext, a counter), and a device copies it into its
// reply, so a reply goes to the request whose context it carries, however late
// it comes. A reply carrying one of our contexts whose request was already
// answered or forgotten is nobody's: it is dropped and counted (strays()).
// Once a device has echoed one of our contexts, a reply with any other bytes
// there is nobody's too.
//
// A device that echoes none of our contexts (zeros, or bytes we never sent)
// is paired by order and time, as it answers one connection's requests in
// order: a reply answers the oldest request still unanswered whose reply it
// can be, and requests before that one were never answered.
// - a Get or Set waits 1000 ms for its reply (the command timeout), a Save
//   2000 ms (it has no timeout message of its own), ListIdentity 1000 ms and
//   RegisterSession 2000 ms;
// - after its wait a request is late: its reply is still its own, and a new
//   request whose reply could be taken for it is held until that reply comes
//   or a further kLateWaitMs has passed; only then is the late request
//   forgotten. With exact pairing nothing is held.
// - at most kMaxWaiting requests may wait (sent or held); one asked for beyond
//   that is not sent, and a Get or Set lost that way ends in the command
//   timeout like any unanswered one. With exact pairing the oldest late
//   request is forgotten first to make room;
// - the end of a connection forgets everything.
//
// Command timeout: "no reply for 1000 ms" to a Get or Set, counted from the
// first Get or Set still owing its reply; one timeout covers every request
// then owing one. A reply routed to no handler (a refused Get, a reply too
// short for its row) does not settle its request, as the timeout is how such a
// request is reported; a refused poll request is settled by the next poll
// value that comes, so polling goes on while one of the two values is refused.
//
// The conversation's own steps are taken here: RegisterSession after the
// identity, the MAC read after RegisterSession, the Save after an accepted
// parameter write.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "enip/dispatch.hpp"
#include "enip/frames.hpp"
#include "enip/objects.hpp"
#include "enip/status.hpp"
#include "enip/stream.hpp"
#include "rules/identity.hpp"
#include "rules/ipconfig.hpp"
#include "rules/parameters.hpp"

namespace session {

constexpr std::int64_t kCommandTimeoutMs = 1000;
constexpr std::int64_t kRegisterTimeoutMs = 2000;
constexpr std::int64_t kListIdentityWaitMs = 1000;
constexpr std::int64_t kSaveWaitMs = 2000;
constexpr std::int64_t kLateWaitMs = 2000;
// With exact pairing a reply is its request's however late it comes; an
// unanswered request is forgotten after this (or when room is needed).
constexpr std::int64_t kExactKeepMs = 60000;
constexpr std::size_t kMaxWaiting = 32;

enum class Protocol { ModbusTcp, EtherNetIp };
std::uint8_t markerOf(Protocol p);

// ---- Events ----
struct IdentityRead {
    rules::Identity identity;
};
struct SessionRegistered {
    enip::SessionHandle handle;
};
struct SessionRefused {};
struct MacAddressRead {
    std::array<std::uint8_t, 6> mac;
};
// The record as read; nothing when it fails the form's checks.
struct ParametersRead {
    std::optional<rules::Parameters> parameters;
};
struct PositionRead {
    std::int32_t value;
};
struct VelocityRead {
    std::int32_t value;
};
struct ParametersWritten {};  // the Set was accepted: the Save has gone out
struct ParametersWriteRefused {
    enip::CipStatus status;
};
struct ParametersSaved {
    bool ok;
    enip::CipStatus status;
};
struct IpConfigured {};
struct IpConfigurationRefused {
    enip::CipStatus status;
};
struct ProtocolSwitched {
    Protocol protocol;
};
struct ProtocolSwitchRefused {
    Protocol protocol;
    enip::CipStatus status;
};
// A Get the device refused. It settles nothing: the command timeout still
// reports it where nothing else does.
struct ReadRefused {
    enip::ObjectPath path;
    enip::CipStatus status;
};
// Generic attribute access and the Identity Reset: each reply settles its
// request, whatever the device said.
struct AttributeRead {
    enip::AttributePath path;
    std::vector<std::uint8_t> data;  // the whole value as it arrived
};
struct AttributeWritten {
    enip::AttributePath path;
};
struct AttributeRefused {
    enip::AttributePath path;
    std::uint8_t service;  // Get_Attribute_Single or Set_Attribute_Single
    enip::CipStatus status;
};
struct ResetAccepted {
    std::uint8_t type;
};
struct ResetRefused {
    std::uint8_t type;
    enip::CipStatus status;
};
// A reply to one of those without a readable Message Router reply (too short
// for its status or the additional status it announces): nothing in it is
// read. A device that refused the encapsulation (an unknown session, say)
// says so in the header's status.
struct ReplyMalformed {
    enip::AttributePath path;
    std::uint8_t service;
    std::uint32_t encapsulationStatus = 0;
};
struct CommandTimeout {};
struct RegisterSessionTimeout {};
// The stream cannot be read on (an absurd length): the connection is to be
// treated as failed.
struct ConnectionBroken {};

using Event = std::variant<IdentityRead, SessionRegistered, SessionRefused, MacAddressRead, ParametersRead,
                           PositionRead, VelocityRead, ParametersWritten, ParametersWriteRefused, ParametersSaved,
                           IpConfigured, IpConfigurationRefused, ProtocolSwitched, ProtocolSwitchRefused,
                           ReadRefused, AttributeRead, AttributeWritten, AttributeRefused, ResetAccepted,
                           ResetRefused, ReplyMalformed, CommandTimeout, RegisterSessionTimeout, ConnectionBroken>;

const char* eventName(const Event& e);

// An overload set for std::visit over events: every front end names every
// event, so one it forgets does not compile.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// How this connection's replies are paired with their requests.
enum class Pairing {
    Unknown,   // no SendRRData reply yet: paired by order, as a fallback would
    Exact,     // the device echoes our sender contexts
    Fallback,  // it does not: order and time
};

// Where the session's requests go: the connection, whole frames one write each.
class Link {
public:
    virtual ~Link() = default;
    virtual void write(std::span<const std::uint8_t> frame) = 0;
};

class Session {
public:
    explicit Session(Link& link) : link_(link) {}

    // A new connection, or the end of one: either way nothing said before counts.
    void reset();

    // ---- Requests ----
    void sendListIdentity(std::int64_t now);
    void registerSession(std::int64_t now);
    void readMacAddress(std::int64_t now);
    void readParameters(std::int64_t now);
    void writeParameters(const rules::ParameterRecord& record, std::int64_t now);
    void saveParameters(std::int64_t now);
    void writeIpConfiguration(const rules::InterfaceConfiguration& record, std::int64_t now);
    void switchProtocol(Protocol protocol, std::int64_t now);
    // Any attribute: Get_Attribute_Single, Set_Attribute_Single (data beyond
    // enip::kMaxRequestData is cut). Answered by AttributeRead,
    // AttributeWritten or AttributeRefused; unanswered, the command timeout.
    void readAttribute(const enip::AttributePath& path, std::int64_t now);
    void writeAttribute(const enip::AttributePath& path, std::span<const std::uint8_t> data, std::int64_t now);
    // The Identity object's Reset (type 0 restarts, 1 restores the factory
    // settings first): ResetAccepted or ResetRefused.
    void resetDevice(std::uint8_t type, std::int64_t now);

    // ---- Polling: position and velocity in turn, one at a time ----
    void startPolling();
    void stopPolling();
    bool polling() const { return polling_; }
    // A tick came while a request waited: the next poll request goes out as
    // soon as the conversation is free, with no further tick needed.
    bool pollHeld() const { return pollHeld_; }
    // A tick sends nothing while a request waits for its reply (and does not
    // count then); the held tick goes out as soon as the conversation is free.
    void pollTick(std::int64_t now);

    // ---- Input ----
    // The events of the replies in `bytes`, every reply paired before
    // anything new is sent. The conversation's own next steps, then what
    // waited for these replies (held requests, a held poll tick), have gone
    // out when it returns: nothing waits for the front end's handlers.
    std::vector<Event> received(std::span<const std::uint8_t> bytes, std::int64_t now);
    // Deadlines that have passed: timeouts, late requests forgotten; what
    // waited for them goes out.
    std::vector<Event> tick(std::int64_t now);

    // When tick() has something to do: the command timeout or the end of a
    // late wait; and the RegisterSession timeout; and the sooner of the two.
    std::optional<std::int64_t> commandDeadline() const;
    std::optional<std::int64_t> registerDeadline() const { return registerDeadline_; }
    std::optional<std::int64_t> nextDeadline() const;

    // ---- Records that outlive connections ----
    const enip::PendingRequest& pendingRequest() const { return pending_; }
    const std::array<std::uint8_t, 22>& requestPayload() const { return payload_; }
    const enip::SessionHandle& sessionHandle() const { return handle_; }
    std::int32_t pollTickCount() const { return pollTickCount_; }

    // For tests and diagnostics.
    std::size_t waiting() const { return queue_.size() + held_.size(); }
    std::size_t held() const { return held_.size(); }
    Pairing pairing() const { return pairing_; }
    // Replies that answered no request (duplicates, replies to forgotten
    // requests), dropped unseen; counted over every connection.
    std::uint64_t strays() const { return strays_; }
    // The next sender context's counter (tests: the counter's wrap).
    void startContextsAt(std::uint32_t counter) { nextContext_ = counter; }

private:
    enum class Kind { ListIdentity, RegisterSession, Get, Set, Save, Reset };
    struct Request {
        Kind kind;
        enip::ObjectPath path{};
        std::vector<std::uint8_t> data;  // Set only
        std::uint8_t marker = 0;         // byte 7 of the payload when it was asked for
        bool poll = false;
        bool generic = false;            // a Get or Set of `wide`, answered by the generic events
        enip::AttributePath wide{};
        std::uint8_t resetType = 0;
    };
    struct Entry {
        std::uint64_t id;
        Kind kind;
        enip::PendingRequest record;
        std::uint8_t marker;
        std::int64_t sentAt;
        std::optional<std::uint32_t> context;  // SendRRData requests
        bool poll = false;
        bool generic = false;
        enip::AttributePath wide{};
        std::uint8_t resetType = 0;
    };
    // What a reply to a request carries: its command, and for SendRRData its
    // reply service.
    struct Signature {
        std::uint8_t command;
        std::uint8_t service;
        bool operator==(const Signature&) const = default;
    };
    struct Owed {
        std::uint64_t id;
        std::int64_t sentAt;
        bool poll = false;
        bool refused = false;  // a poll request the device refused
    };

    void submit(Request r, std::int64_t now);
    void transmit(const Request& r, std::int64_t now);
    bool anyLate(std::int64_t now) const;
    void expire(std::int64_t now);
    void flushHeld(std::int64_t now);
    // Held requests and a held poll tick go out once nothing holds them.
    void release(std::int64_t now);
    void makeRoom(std::int64_t now);
    void resumePoll(std::int64_t now);
    void pollSend(std::int64_t now);
    static std::int64_t waitOf(Kind k);
    static Signature signatureOf(Kind k);
    // Gets and Sets end in the command timeout when unanswered.
    static bool owesTimeout(Kind k) { return k == Kind::Get || k == Kind::Set || k == Kind::Reset; }
    // Past its wait: its reply is still awaited, as a late one.
    static bool late(const Entry& e, std::int64_t now);
    bool behindLate(const Request& r, std::int64_t now) const;
    bool pollBlocked(std::int64_t now) const;
    // The request `reply` answers, taken off the queue; nothing when none.
    std::optional<Entry> pair(const enip::ReplyView& reply);
    std::optional<Entry> pairByContext(const enip::ReplyView& reply, std::uint32_t counter);
    std::optional<Entry> pairByOrder(const enip::ReplyView& reply);
    bool exact() const { return pairing_ == Pairing::Exact; }
    void handle(const enip::Bytes& frame, std::vector<Event>& out);
    void handleGeneric(const enip::Bytes& frame, const Entry& e, std::vector<Event>& out);

    Link& link_;
    enip::FrameAssembler assembler_;
    enip::SessionHandle handle_{};
    enip::PendingRequest pending_{};
    std::array<std::uint8_t, 22> payload_{};
    std::uint8_t lastMarker_ = 0;  // byte 7 when the last request was sent
    bool lastGeneric_ = false;     // the last request was a generic one or a Reset

    std::deque<Entry> queue_;  // sent, unanswered, oldest first
    std::deque<Request> held_;  // asked for while a late reply is awaited
    std::deque<Owed> owed_;     // Gets and Sets still owing their reply
    std::optional<std::int64_t> lostSince_;
    std::optional<std::int64_t> registerDeadline_;
    std::uint64_t nextId_ = 1;
    std::int64_t now_ = 0;  // the latest time we were told
    // What this connection has asked: a reply to nothing asked is nobody's.
    bool askedIdentity_ = false;
    bool askedRR_ = false;
    unsigned generation_ = 0;
    Pairing pairing_ = Pairing::Unknown;
    std::uint32_t nextContext_ = 1;
    std::uint64_t strays_ = 0;

    bool polling_ = false;
    bool pollHeld_ = false;
    std::int32_t pollTickCount_ = 0;
};

}  // namespace session
