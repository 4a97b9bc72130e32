// The commissioning log as a run holds it: locked from the first look to
// the end, re-read before each choice, appended to whole or not at all.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/log_file.hpp"
#include "rules/commission_log.hpp"

namespace cli {

// The log cannot be used or written: the run ends (exit 1).
class LogError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CommissionLog {
public:
    // Opens, locks and checks the log before anything is sent; a new log gets
    // its header at once. Throws LogError (unusable, held by another run) or
    // UsageError (a file that is no commissioning log).
    explicit CommissionLog(std::string path);

    const std::string& path() const { return path_; }
    // The log as it is on disk now; lines set aside are told once each.
    const rules::LogText& reread();
    const rules::LogText& text() const { return text_; }
    // One record, on the disk when this returns; throws LogError when the
    // log could not take it (and it is as it was before).
    void append(const rules::LogRow& row);

private:
    std::string path_;
    std::unique_ptr<platform::LogFile> file_;
    rules::LogText text_;
    int toldUpTo_ = 0;  // set-aside lines told so far, by line number
};

// Reads a log without locking or writing it (for --dry-run); an empty text
// when there is none.
rules::LogText peekLog(const std::string& path);

}  // namespace cli
