// Writing results: plain lines or one JSON object per line on stdout,
// messages and progress on stderr.
#pragma once

#include <string>

#include "rules/identity.hpp"
#include "rules/json.hpp"

namespace cli {

using JsonObject = rules::json::Object;
using JsonArray = rules::json::Array;
using JsonValue = rules::json::Value;

// Device text (8-bit characters) for a terminal: UTF-8, with control
// characters written as \xNN so a name can never drive the terminal.
std::string printable(const std::string& latin1);
// Device text for JSON (which is UTF-8).
std::string jsonText(const std::string& latin1);

void printJson(const JsonObject& o);
// The command runs with --json: its failures are JSON lines too.
void setJsonResults(bool on);
bool jsonResults();
void printLine(const std::string& line);
// Standard output could not take what was written (a full disk, a closed
// pipe): what it says since then is lost, and the command fails at its end.
// Nothing here throws, as printing runs inside the event loop's handlers.
bool outputFailed();
std::string outputError();
void error(const std::string& message);
// A line for the operator on standard error, terminal or not (a run's summary).
void notice(const std::string& line);
// Progress for waits longer than this, and only when standard error is a
// terminal: a script's stderr stays for errors.
constexpr int kProgressAfterMs = 1000;
bool progressShown();
void progress(const std::string& line);

}  // namespace cli
