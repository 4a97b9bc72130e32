// The CSV file of a recording: one line per position or velocity reply,
// `time,position,velocity`, the other value's field left empty; time in
// seconds since the recording started, with milliseconds ("12.345").
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace trend {

inline constexpr const char* kCsvHeader = "time,position,velocity";

// One line without its line end.
std::string csvLine(std::int64_t msSinceStart, std::optional<std::int32_t> position,
                    std::optional<std::int32_t> velocity);

// Writes the lines as they come and flushes each one, so a killed program
// leaves every line it was given in the file.
class CsvRecorder {
public:
    CsvRecorder() = default;
    CsvRecorder(const CsvRecorder&) = delete;
    CsvRecorder& operator=(const CsvRecorder&) = delete;
    ~CsvRecorder();

    // Starts a new file (an existing one is replaced); false with error()
    // set when it cannot be written.
    bool open(const std::string& path, std::int64_t startMs);
    void close();
    bool recording() const { return file_ != nullptr; }
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }
    std::size_t lines() const { return lines_; }

    // False (and the recording closed, error() set) when the line could
    // not be written.
    bool position(std::int64_t ms, std::int32_t value) { return write(ms, value, std::nullopt); }
    bool velocity(std::int64_t ms, std::int32_t value) { return write(ms, std::nullopt, value); }

private:
    bool write(std::int64_t ms, std::optional<std::int32_t> position, std::optional<std::int32_t> velocity);
    bool put(const std::string& line);

    std::FILE* file_ = nullptr;
    std::string path_;
    std::string error_;
    std::int64_t startMs_ = 0;
    std::size_t lines_ = 0;
};

}  // namespace trend
