/*
 * Tells whether each standard stream is a console and forces a written file to the disk, once for
 * Windows and once for POSIX.
 */
#include "platform/terminal.hpp"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace platform {

#ifdef _WIN32

namespace {
// _isatty is also true for the NUL device; only a console has a console mode.
bool isConsole(DWORD which) {
    DWORD mode = 0;
    const HANDLE h = GetStdHandle(which);
    // GetStdHandle gives null when the process has no such stream.
    return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode) != 0;
}
}  // namespace

bool stdoutIsTerminal() { return isConsole(STD_OUTPUT_HANDLE); }
bool stderrIsTerminal() { return isConsole(STD_ERROR_HANDLE); }
bool stdinIsTerminal() { return isConsole(STD_INPUT_HANDLE); }
// fflush comes first: _commit writes out only what has already left the stream's own buffer.
bool flushToDisk(std::FILE* file) { return std::fflush(file) == 0 && _commit(_fileno(file)) == 0; }

#else

bool stdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }
bool stdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }
bool flushToDisk(std::FILE* file) { return std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0; }

#endif

}  // namespace platform
