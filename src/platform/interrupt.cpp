#include "platform/interrupt.hpp"

#include <atomic>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

// Lock-free, so a signal handler may set them.
std::atomic<bool> g_requested{false};
std::atomic<bool> g_pending{false};  // not yet delivered on the loop
static_assert(std::atomic<bool>::is_always_lock_free);

std::function<void()>& handler() {
    static std::function<void()> h;
    return h;
}

#ifdef _WIN32

// Runs on a thread the system starts for it; the loop sees the flag on its
// next pass.
BOOL WINAPI onConsoleEvent(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    g_requested = true;
    g_pending = true;
    return TRUE;
}

bool installOnce() { return SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0; }

void drain() {}

#else

// A signal handler may only write to a pipe; the loop reads it (the
// self-pipe), so the function runs where anything may be done.
int g_pipe[2] = {-1, -1};

void onSignal(int) {
    g_requested = true;
    g_pending = true;
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_pipe[1], &c, 1);
}

bool installOnce() {
    if (::pipe(g_pipe) != 0) return false;
    for (const int fd : g_pipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    return ::sigaction(SIGINT, &sa, nullptr) == 0 && ::sigaction(SIGTERM, &sa, nullptr) == 0;
}

void drain() {
    char buf[16];
    while (g_pipe[0] >= 0 && ::read(g_pipe[0], buf, sizeof buf) > 0) {
    }
}

#endif

}  // namespace

void installInterruptHandler(std::function<void()> onInterrupt) {
    handler() = std::move(onInterrupt);
    static const bool installed = installOnce();
    (void)installed;
}

bool interruptRequested() { return g_requested; }

namespace detail {

std::intptr_t interruptWakeHandle() {
#ifdef _WIN32
    return -1;
#else
    return g_pipe[0];
#endif
}

bool interruptPending() { return g_pending; }

void deliverInterrupt() {
    drain();
    if (!g_pending.exchange(false)) return;
    if (handler()) handler()();
}

}  // namespace detail

}  // namespace platform
