#include "platform/interrupt.hpp"

#include <QCoreApplication>
#include <atomic>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

// Lock-free, so a signal handler may set it.
std::atomic<bool> g_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

std::function<void()>& handler() {
    static std::function<void()> h;
    return h;
}

void runHandler() {
    if (handler()) handler()();
}

#ifdef _WIN32

// Runs on a thread the system starts for it: the loop is asked to call.
BOOL WINAPI onConsoleEvent(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    g_requested = true;
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [] { runHandler(); }, Qt::QueuedConnection);
    return TRUE;
}

bool installOnce() { return SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0; }

#else

// A signal handler may only write to a pipe; the loop reads it (the
// self-pipe), so the function runs where anything may be done.
int g_pipe[2] = {-1, -1};

void onSignal(int) {
    g_requested = true;
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_pipe[1], &c, 1);
}

bool installOnce() {
    if (::pipe(g_pipe) != 0) return false;
    for (const int fd : g_pipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char buf[16];
        while (::read(g_pipe[0], buf, sizeof buf) > 0) {
        }
        runHandler();
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    return ::sigaction(SIGINT, &sa, nullptr) == 0 && ::sigaction(SIGTERM, &sa, nullptr) == 0;
}

#endif

}  // namespace

void installInterruptHandler(std::function<void()> onInterrupt) {
    handler() = std::move(onInterrupt);
    static const bool installed = installOnce();
    (void)installed;
}

bool interruptRequested() { return g_requested; }

}  // namespace platform
