/*
 * Formats timestamped values as CSV lines and appends them to a file, where a failed write closes
 * the file, so later writes return false until open() is called again.
 */
#include "trend/csv.hpp"

#include <cerrno>
#include <cstring>

namespace trend {

std::string csvLine(std::int64_t msSinceStart, std::optional<std::int32_t> position,
                    std::optional<std::int32_t> velocity) {
    if (msSinceStart < 0) msSinceStart = 0;
    // Three digits and the terminator fit exactly, as the clamp above keeps the remainder within 0
    // to 999: 12005 ms gives "12.005".
    char ms[4];
    std::snprintf(ms, sizeof ms, "%03d", static_cast<int>(msSinceStart % 1000));
    std::string line = std::to_string(msSinceStart / 1000) + '.' + ms + ',';
    if (position) line += std::to_string(*position);
    line += ',';
    if (velocity) line += std::to_string(*velocity);
    return line;
}

CsvRecorder::~CsvRecorder() { close(); }

bool CsvRecorder::open(const std::string& path, std::int64_t startMs) {
    close();
    error_.clear();
    lines_ = 0;
    path_ = path;
    startMs_ = startMs;
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) {
        error_ = std::strerror(errno);
        return false;
    }
    // When the header fails, put() has already closed the file, so recording() is false too.
    return put(kCsvHeader);
}

void CsvRecorder::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

bool CsvRecorder::write(std::int64_t ms, std::optional<std::int32_t> position, std::optional<std::int32_t> velocity) {
    if (!file_) return false;
    if (!put(csvLine(ms - startMs_, position, velocity))) return false;
    ++lines_;
    return true;
}

bool CsvRecorder::put(const std::string& line) {
    errno = 0;
    const bool ok = std::fputs(line.c_str(), file_) >= 0 && std::fputc('\n', file_) != EOF && std::fflush(file_) == 0;
    if (!ok) {
        // The text is taken before close(), as fclose() may change errno.
        error_ = errno ? std::strerror(errno) : "write failed";
        close();
    }
    return ok;
}

}  // namespace trend
