/*
 * Matches replies to outstanding requests through a queue in sending order. sent() adds an entry
 * after dropping the expired ones, and answer() removes the entry a reply belongs to along with
 * those ahead of it. The two waiting queries only compare times and remove nothing, so an expired
 * entry can still be matched by answer() until the next sent().
 */
#include "enip/tracker.hpp"

#include <algorithm>

namespace enip {

std::uint8_t expectedReplyService(std::int32_t tag) {
    switch (tag) {
        case kTagGet: return kSvcGetAttributeSingle | kReplyBit;
        case kTagSet: return kSvcSetAttributeSingle | kReplyBit;
        case kTagSave: return kSvcSave | kReplyBit;
        default: return 0;
    }
}

std::int64_t RequestTracker::waitFor(const PendingRequest& r) {
    return r.tag == kTagSave ? kSaveWaitMs : kCommandTimeoutMs;
}

void RequestTracker::sent(const PendingRequest& request, std::uint8_t marker, std::int64_t nowMs) {
    // The bound is inclusive: a send at 1000 drops a Get sent at 0 but keeps a Save from the same
    // moment until 2000.
    std::erase_if(queue_, [&](const Entry& e) { return nowMs - e.sentAt >= waitFor(e.request); });
    queue_.push_back({request, marker, nowMs});
}

bool RequestTracker::waiting(std::int64_t nowMs) const {
    return std::any_of(queue_.begin(), queue_.end(),
                       [&](const Entry& e) { return nowMs - e.sentAt < waitFor(e.request); });
}

bool RequestTracker::waitingGuarded(std::int64_t nowMs) const {
    return std::any_of(queue_.begin(), queue_.end(), [&](const Entry& e) {
        return (e.request.tag == kTagGet || e.request.tag == kTagSet) && nowMs - e.sentAt < kCommandTimeoutMs;
    });
}

std::optional<Judged> RequestTracker::answer(const ReplyView& reply, const PendingRequest& last,
                                             std::uint8_t lastMarker) {
    const auto cmd = reply.at(kOffCommand);
    if (!cmd) return std::nullopt;
    if (*cmd == kCmdRegisterSession) return Judged{last, lastMarker};  // record not consulted
    if (queue_.empty()) return Judged{last, lastMarker};

    if (*cmd == kCmdListIdentity) {
        // Only the front entry is considered here, so no other request is skipped to reach a
        // ListIdentity further back.
        if (queue_.front().request.tag != kTagListIdentity) return std::nullopt;
        Judged j{queue_.front().request, queue_.front().marker};
        queue_.pop_front();
        return j;
    }
    if (*cmd != kCmdSendRRData) return std::nullopt;

    const auto service = reply.at(kOffService);
    if (!service) {
        // An encapsulation-level answer (e.g. an unknown session handle): it
        // answers the oldest SendRRData request, which no handler will get.
        auto it = std::find_if(queue_.begin(), queue_.end(),
                               [](const Entry& e) { return expectedReplyService(e.request.tag) != 0; });
        if (it != queue_.end()) queue_.erase(queue_.begin(), it + 1);
        return std::nullopt;
    }
    auto it = std::find_if(queue_.begin(), queue_.end(),
                           [&](const Entry& e) { return expectedReplyService(e.request.tag) == *service; });
    if (it == queue_.end()) return std::nullopt;
    // Requests before the one answered were never answered and never will be.
    Judged j{it->request, it->marker};
    // With Get, Set and Save queued, a Set reply drops Get and Set and leaves Save.
    queue_.erase(queue_.begin(), it + 1);
    return j;
}

}  // namespace enip
