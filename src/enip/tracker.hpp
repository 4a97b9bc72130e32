// Keeps each reply with the request it answers.
//
// A device answers the requests of one TCP connection in order, so the
// requests still unanswered form a queue and a reply is judged against the
// oldest one it can answer. The last-sent record (PendingRequest) is kept as
// well; with nothing outstanding a reply is judged against it, as before.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "enip/dispatch.hpp"

namespace enip {

// How long a request counts as unanswered. Get and Set match the command
// timeout; a Save has no timeout of its own but must not hold polling forever.
constexpr std::int64_t kCommandTimeoutMs = 1000;
constexpr std::int64_t kSaveWaitMs = 2000;

struct Judged {
    PendingRequest request;
    std::uint8_t marker = 0;
};

class RequestTracker {
public:
    // Records a request handed to the socket. Requests that went unanswered
    // for longer than their wait are forgotten first: a late reply to them
    // could otherwise be taken for the answer to this one.
    void sent(const PendingRequest& request, std::uint8_t marker, std::int64_t nowMs);

    // True while some request sent within its wait is unanswered.
    bool waiting(std::int64_t nowMs) const;
    // True while a Get or Set sent within the command timeout is unanswered.
    bool waitingGuarded(std::int64_t nowMs) const;

    // What `reply` is to be judged against, or nothing when it answers none
    // of the outstanding requests. `last` and `lastMarker` describe the last
    // request sent; they serve when nothing is outstanding.
    std::optional<Judged> answer(const ReplyView& reply, const PendingRequest& last, std::uint8_t lastMarker);

    void clear() { queue_.clear(); }
    std::size_t outstanding() const { return queue_.size(); }

private:
    struct Entry {
        PendingRequest request;
        std::uint8_t marker;
        std::int64_t sentAt;
    };
    static std::int64_t waitFor(const PendingRequest& r);
    std::deque<Entry> queue_;
};

// The reply service that answers a request of this tag (0 for none).
std::uint8_t expectedReplyService(std::int32_t tag);

}  // namespace enip
