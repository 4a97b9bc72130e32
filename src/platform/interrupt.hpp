// Ctrl+C for programs on an event loop: SIGINT and SIGTERM on POSIX, Ctrl+C
// and Ctrl+Break on a Windows console. The program is not ended by them; it
// is told, and ends its waits itself.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// Calls onInterrupt on the event loop's thread after an interrupt (several
// that come before the loop gets to it are one call); the loop is the
// PollLoop. A second call replaces the function.
void installInterruptHandler(std::function<void()> onInterrupt);
// True from the moment an interrupt comes, before the loop has run anything.
bool interruptRequested();

namespace detail {
// For the loops: what becomes readable when an interrupt comes (POSIX: the
// self-pipe's reading end; -1 on Windows, where the loop looks at
// interruptPending on every pass instead).
std::intptr_t interruptWakeHandle();
bool interruptPending();
// Takes what came (the pipe emptied) and runs the function, on the loop.
void deliverInterrupt();
}  // namespace detail

}  // namespace platform
