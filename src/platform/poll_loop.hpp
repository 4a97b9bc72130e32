// The command line's event loop, without Qt: one thread's sockets, deadlines
// and interrupt over the system's poll (WSAPoll on Windows). The parts it
// runs (poll_parts.hpp) give the host's conversation what Qt's adapters give
// the window, with the same contract.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "platform/tcp_os.hpp"

namespace platform {

class PollLoop {
public:
    using Clock = std::chrono::steady_clock;

    // The program's one loop (the command line is one thread).
    static PollLoop& instance();

    // A socket's readiness, delivered from the loop while asked for. A watch
    // that goes, or stops asking, before its turn in a pass is not called.
    class Watch {
    public:
        Watch();
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
        void setSocket(os::Socket s) { socket_ = s; }
        void setRead(bool on) { read_ = on; }
        void setWrite(bool on) { write_ = on; }
        std::function<void()> onReadable;
        std::function<void()> onWritable;

    private:
        friend class PollLoop;
        os::Socket socket_ = os::kNoSocket;
        bool read_ = false;
        bool write_ = false;
        std::uint64_t serial_;
    };

    // Runs `fn` from the loop at `when` (a time already past: on the next
    // pass, never inside the caller), unless cancelled first. Deadlines due
    // together run in the order they were set.
    std::uint64_t at(Clock::time_point when, std::function<void()> fn);
    std::uint64_t after(int ms, std::function<void()> fn) {
        return at(Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms), std::move(fn));
    }
    void cancel(std::uint64_t id);

    // One pass: waits up to `waitMs` (negative: until something happens) for
    // a socket, a deadline or an interrupt, then runs what is due: the
    // sockets that are ready, then the deadlines (one a socket's handler
    // cancelled does not run), then the interrupt's function. stop() ends
    // the pass after the handler that called it.
    void runOnce(int waitMs);
    void stop() { stopped_ = true; }

private:
    PollLoop() = default;
    struct Deadline {
        Clock::time_point when;
        std::uint64_t id;
        std::function<void()> fn;
    };

    std::uint64_t nextId_ = 1;
    std::vector<Deadline> deadlines_;
    std::unordered_map<std::uint64_t, Watch*> watches_;
    bool stopped_ = false;
};

}  // namespace platform
