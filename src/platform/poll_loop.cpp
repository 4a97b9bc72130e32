#include "platform/poll_loop.hpp"

#include <algorithm>
#include <optional>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <cerrno>
#include <ctime>
#include <poll.h>
#endif

#include "platform/interrupt.hpp"

namespace platform {

namespace {

std::uint64_t g_nextSerial = 1;

#ifdef _WIN32
using PollEntry = WSAPOLLFD;
using PollSocket = SOCKET;

// WSAPoll takes milliseconds and no empty set; Ctrl+C sets a flag the
// wait cannot see, so no wait is longer than this.
constexpr std::chrono::milliseconds kLongestWait{50};

void waitFor(std::vector<PollEntry>& fds, std::optional<PollLoop::Clock::duration> wait) {
    if (!wait || *wait > kLongestWait) wait = kLongestWait;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wait).count();
    if (fds.empty()) {
        ::Sleep(static_cast<DWORD>(ms));
        return;
    }
    if (::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), static_cast<INT>(ms)) < 0)
        for (PollEntry& f : fds) f.revents = 0;
}
#else
using PollEntry = pollfd;
using PollSocket = int;

void waitFor(std::vector<PollEntry>& fds, std::optional<PollLoop::Clock::duration> wait) {
    int n;
#ifdef __linux__
    // To the microsecond: the poll's 10 ms tick keeps its pace.
    timespec limit{};
    if (wait) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*wait).count();
        limit.tv_sec = static_cast<time_t>(ns / 1000000000);
        limit.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    n = ::ppoll(fds.data(), fds.size(), wait ? &limit : nullptr, nullptr);
#else
    n = ::poll(fds.data(), fds.size(),
               wait ? static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*wait).count()) : -1);
#endif
    // EINTR (a signal: the self-pipe tells the rest) and the like: nothing ready.
    if (n < 0)
        for (PollEntry& f : fds) f.revents = 0;
}
#endif

}  // namespace

PollLoop& PollLoop::instance() {
    static PollLoop loop;
    return loop;
}

PollLoop::Watch::Watch() : serial_(g_nextSerial++) { PollLoop::instance().watches_[serial_] = this; }

PollLoop::Watch::~Watch() { PollLoop::instance().watches_.erase(serial_); }

std::uint64_t PollLoop::at(Clock::time_point when, std::function<void()> fn) {
    const std::uint64_t id = nextId_++;
    deadlines_.push_back({when, id, std::move(fn)});
    return id;
}

void PollLoop::cancel(std::uint64_t id) {
    std::erase_if(deadlines_, [id](const Deadline& d) { return d.id == id; });
}

void PollLoop::runOnce(int waitMs) {
    stopped_ = false;
    Clock::time_point now = Clock::now();
    std::optional<Clock::duration> wait;
    if (waitMs >= 0) wait = std::chrono::milliseconds(waitMs);
    for (const Deadline& d : deadlines_) {
        const Clock::duration left = std::max(d.when - now, Clock::duration::zero());
        if (!wait || left < *wait) wait = left;
    }
    if (detail::interruptPending()) wait = Clock::duration::zero();

    std::vector<PollEntry> fds;
    std::vector<std::uint64_t> serials;  // 0: the interrupt's
    fds.reserve(watches_.size() + 1);
    if (const std::intptr_t wake = detail::interruptWakeHandle(); wake >= 0) {
        fds.push_back({static_cast<PollSocket>(wake), POLLIN, 0});
        serials.push_back(0);
    }
    for (const auto& [serial, w] : watches_) {
        if (w->socket_ == os::kNoSocket || (!w->read_ && !w->write_)) continue;
        const short events = static_cast<short>((w->read_ ? POLLIN : 0) | (w->write_ ? POLLOUT : 0));
        fds.push_back({static_cast<PollSocket>(w->socket_), events, 0});
        serials.push_back(serial);
    }
    waitFor(fds, wait);

    // The deadlines due now, earliest first; one set meanwhile waits a pass.
    now = Clock::now();
    std::vector<std::pair<Clock::time_point, std::uint64_t>> due;
    for (const Deadline& d : deadlines_)
        if (d.when <= now) due.emplace_back(d.when, d.id);
    std::sort(due.begin(), due.end());
    // The sockets first: what has arrived is handled before a deadline that
    // waited for it (after a stall, a reply in the buffer is no timeout).
    bool interrupt = detail::interruptPending();
    for (std::size_t i = 0; i < fds.size(); ++i) {
        const short ready = fds[i].revents;
        if (ready == 0 || (ready & POLLNVAL)) continue;
        if (serials[i] == 0) {
            interrupt = true;
            continue;
        }
        // An error or hang-up wakes both sides, as the connect's end and the
        // last read need.
        const bool readable = (ready & (POLLIN | POLLHUP | POLLERR)) != 0;
        const bool writable = (ready & (POLLOUT | POLLHUP | POLLERR)) != 0;
        auto w = watches_.find(serials[i]);
        if (readable && w != watches_.end() && w->second->read_ && w->second->onReadable) {
            w->second->onReadable();
            if (stopped_) return;
            w = watches_.find(serials[i]);  // the handler may have ended it
        }
        if (writable && w != watches_.end() && w->second->write_ && w->second->onWritable) {
            w->second->onWritable();
            if (stopped_) return;
        }
    }
    for (const auto& entry : due) {
        const std::uint64_t id = entry.second;
        auto it = std::find_if(deadlines_.begin(), deadlines_.end(), [id](const Deadline& d) { return d.id == id; });
        if (it == deadlines_.end()) continue;  // cancelled meanwhile
        std::function<void()> fn = std::move(it->fn);
        deadlines_.erase(it);
        fn();
        if (stopped_) return;
    }

    if (interrupt) detail::deliverInterrupt();
}

}  // namespace platform
