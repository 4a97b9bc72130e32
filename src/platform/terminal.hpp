// What the command line asks of its console and files, without Qt.
#pragma once

#include <cstdio>

namespace platform {

// True when the stream goes to a terminal (a console window on Windows),
// not to a file or a pipe.
bool stdoutIsTerminal();
bool stderrIsTerminal();
// True when standard input comes from a terminal: a question can be asked.
bool stdinIsTerminal();
// Flushes the stream and has the system write it to the disk; false when
// either fails.
bool flushToDisk(std::FILE* file);

}  // namespace platform
