// Ctrl+C for programs on an event loop: SIGINT and SIGTERM on POSIX, Ctrl+C
// and Ctrl+Break on a Windows console. The program is not ended by them; it
// is told, and ends its waits itself.
#pragma once

#include <functional>

namespace platform {

// Calls onInterrupt on the event loop's thread after an interrupt (several
// that come before the loop gets to it are one call). Call it after the
// QCoreApplication exists; a second call replaces the function.
void installInterruptHandler(std::function<void()> onInterrupt);
// True from the moment an interrupt comes, before the loop has run anything.
bool interruptRequested();

}  // namespace platform
