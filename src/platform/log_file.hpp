// A log file one process writes at a time: locked for as long as it is open,
// read through the same handle (closing another handle to it would drop a
// POSIX lock), and appended to whole or not at all.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace platform {

class LogFile {
public:
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    struct Opened;
    // Opens the file for reading and writing (creating it, and syncing its
    // folder, when it is new), takes the exclusive lock without waiting and
    // checks that the file takes a write and its disk has room for one
    // (without changing what it holds).
    static Opened open(const std::string& path);

    bool created() const { return created_; }
    // The whole file, or nothing with `error` set.
    std::optional<std::string> read(std::string& error);
    // `bytes` at the end and on the disk; on any failure the file is cut back
    // to its size before, and false comes with `error`.
    bool append(const std::string& bytes, std::string& error);

private:
    LogFile() = default;
    std::intptr_t handle_ = -1;
    bool created_ = false;
};

struct LogFile::Opened {
    std::unique_ptr<LogFile> file;
    std::string error;  // when there is no file
    // Another process holds the lock; its id when the system tells it (else 0).
    bool locked = false;
    long holder = 0;
};

}  // namespace platform
