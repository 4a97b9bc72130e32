// Whole files and the clock's date, as the command line reads and writes
// them.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// The file's first `limit` bytes (all of it by default), or nothing with
// `error` in the system's words.
std::optional<std::string> readFile(const std::string& path, std::string& error,
                                    std::size_t limit = static_cast<std::size_t>(-1));
// A file replaced whole or not at all: the bytes go to a new file beside
// it, on the disk, then renamed over it (the old file's permissions kept).
// Made before the bytes are known, so a file that cannot be written is
// told at once; one never committed leaves the old file as it was.
class SaveFile {
public:
    // Nothing, with `error`, when the new file cannot be made.
    static std::unique_ptr<SaveFile> open(const std::string& path, std::string& error);
    ~SaveFile();
    SaveFile(const SaveFile&) = delete;
    SaveFile& operator=(const SaveFile&) = delete;
    bool commit(const std::string& bytes, std::string& error);

private:
    SaveFile() = default;
    std::string path_, temporary_;
    int fd_ = -1;
    int mode_ = 0;
};
bool saveFile(const std::string& path, const std::string& bytes, std::string& error);
bool fileExists(const std::string& path);

// Now as ISO 8601: local "2026-12-21T15:41:05", or UTC "2026-12-21T15:41:05Z";
// with milliseconds "...:05.379".
std::string localTimeText(bool milliseconds);
std::string utcTimeText(bool milliseconds);

}  // namespace platform
