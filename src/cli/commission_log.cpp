/*
 * Holds the commissioning log for one run: the constructor opens the file through
 * platform::LogFile, parses it, refuses a non-empty one whose format is not known and starts an
 * empty one with a header. From then on text_ follows the file, replaced whole by reread() and
 * extended by append(). peekLog() parses a log by its path and takes no LogFile.
 */
#include "cli/commission_log.hpp"

#include "cli/args.hpp"
#include "cli/output.hpp"
#include "platform/files.hpp"

namespace cli {

CommissionLog::CommissionLog(std::string path) : path_(std::move(path)) {
    auto opened = platform::LogFile::open(path_);
    if (opened.locked)
        throw LogError("the log " + path_ + " is in use by " +
                       (opened.holder ? "process " + std::to_string(opened.holder) : std::string("another process")) +
                       " (another commission run); nothing was sent");
    if (!opened.file) throw LogError("cannot write the log " + path_ + ": " + opened.error + "; nothing was sent");
    file_ = std::move(opened.file);
    reread();
    if (!text_.empty && !text_.known) throw UsageError("the log " + path_ + " is not an odrim commissioning log");
    if (text_.empty) {
        std::string why;
        if (!file_->append(std::string(rules::kLogHeader) + '\n', why))
            throw LogError("cannot write the log " + path_ + ": " + why + "; nothing was sent");
        // Read back so that text_ describes the file with its header, not the empty one parsed
        // before.
        reread();
    }
}

const rules::LogText& CommissionLog::reread() {
    std::string why;
    const auto bytes = file_->read(why);
    if (!bytes) throw LogError("cannot read the log " + path_ + ": " + why);
    text_ = rules::parseLog(*bytes);
    for (const rules::SetAside& s : text_.setAside) {
        if (s.line <= toldUpTo_) continue;
        error("the log " + path_ + ": line " + std::to_string(s.line) +
              " is not a complete log line (an unfinished record?); it is set aside");
        toldUpTo_ = s.line;
    }
    return text_;
}

void CommissionLog::append(const rules::LogRow& row) {
    // A last line without its newline gets one, or the record would join it.
    const std::string bytes = (text_.endsInNewline ? "" : "\n") + rules::logLine(row);
    std::string why;
    if (!file_->append(bytes, why)) throw LogError("cannot write the log " + path_ + ": " + why);
    // Reached only when the write succeeded, so after a throw text_ is what it was before the
    // call.
    text_.endsInNewline = true;
    text_.rows.push_back(row);
}

rules::LogText peekLog(const std::string& path) {
    if (!platform::fileExists(path)) return {};
    std::string why;
    const auto b = platform::readFile(path, why);
    if (!b) throw LogError("cannot read the log " + path + ": " + why);
    rules::LogText t = rules::parseLog(*b);
    if (!t.empty && !t.known) throw UsageError("the log " + path + " is not an odrim commissioning log");
    return t;
}

}  // namespace cli
