/*
 * Reads files whole, saves them by replacement and formats the current time. Thin wrappers at the
 * top hide the differences between Windows and POSIX calls, so the reading and saving code is
 * written once. A save writes a temporary file beside the target, syncs and closes it, then
 * renames it over the target, so the old content stays in place until the new is complete.
 * SaveFile::open() must come before commit(), and the destructor clears away whatever was not
 * committed.
 */
#include "platform/files.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

std::string systemError(int e) { return std::strerror(e); }

#ifdef _WIN32
// Without _O_BINARY the runtime would translate line endings, and the bytes on disk would differ
// from those given.
int openFile(const std::string& path, int flags, int mode) { return ::_open(path.c_str(), flags | _O_BINARY, mode); }
int closeFile(int fd) { return ::_close(fd); }
long long readSome(int fd, char* buf, std::size_t n) { return ::_read(fd, buf, static_cast<unsigned>(n)); }
long long writeSome(int fd, const char* buf, std::size_t n) { return ::_write(fd, buf, static_cast<unsigned>(n)); }
int syncFile(int fd) { return ::_commit(fd); }
bool isDirectory(int fd) {
    struct _stat64 st {};
    return ::_fstat64(fd, &st) == 0 && (st.st_mode & _S_IFDIR);
}
int processId() { return ::_getpid(); }
bool replace(const std::string& from, const std::string& to) {
    return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
void syncFolderOf(const std::string&) {}  // MOVEFILE_WRITE_THROUGH has
constexpr int kCreate = _O_WRONLY | _O_CREAT | _O_EXCL;
constexpr int kRead = _O_RDONLY;
#else
// O_CLOEXEC keeps the descriptor from leaking into programs this process starts.
int openFile(const std::string& path, int flags, int mode) { return ::open(path.c_str(), flags | O_CLOEXEC, mode); }
int closeFile(int fd) { return ::close(fd); }
long long readSome(int fd, char* buf, std::size_t n) { return ::read(fd, buf, n); }
long long writeSome(int fd, const char* buf, std::size_t n) { return ::write(fd, buf, n); }
int syncFile(int fd) { return ::fsync(fd); }
bool isDirectory(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}
int processId() { return static_cast<int>(::getpid()); }
bool replace(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }
// The rename itself on the disk too.
void syncFolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    // "a.txt" gives ".", "/a.txt" gives "/", and "/etc/a.txt" gives "/etc".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // By now the rename has succeeded, so a folder that cannot be opened is not reported as a
    // failed save.
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}
// O_EXCL makes creation fail with EEXIST when the name is taken, which SaveFile::open() relies on
// to try another.
constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL;
constexpr int kRead = O_RDONLY;
#endif

std::string timeText(bool utc, bool milliseconds) {
    // Seconds and milliseconds both come from this single reading; two readings could straddle a
    // second and disagree.
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm parts{};
#ifdef _WIN32
    if (utc) ::gmtime_s(&parts, &t);
    else ::localtime_s(&parts, &t);
#else
    if (utc) ::gmtime_r(&t, &parts);
    else ::localtime_r(&t, &parts);
#endif
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    std::string out = text;
    if (milliseconds) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
        char frac[8];
        // Padded to three digits, so 7 ms is written as .007 and not .7.
        std::snprintf(frac, sizeof frac, ".%03d", static_cast<int>(ms));
        out += frac;
    }
    if (utc) out += 'Z';
    return out;
}

}  // namespace

std::optional<std::string> readFile(const std::string& path, std::string& error, std::size_t limit) {
    const int fd = openFile(path, kRead, 0);
    if (fd < 0) {
        error = systemError(errno);
        return std::nullopt;
    }
    // POSIX lets a directory be opened for reading and fails only at the read, so it is caught
    // here with a clearer message.
    if (isDirectory(fd)) {
        closeFile(fd);
        error = "file to open is a directory";  // the words odrim has always used
        return std::nullopt;
    }
    std::string bytes;
    char buf[65536];
    // A file longer than `limit` is cut there without an error; the last read asks only for what
    // is still allowed.
    while (bytes.size() < limit) {
        const long long n = readSome(fd, buf, std::min(sizeof buf, limit - bytes.size()));
        // A signal interrupted the read before any data came, so it is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = systemError(errno);
            closeFile(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    closeFile(fd);
    return bytes;
}

std::unique_ptr<SaveFile> SaveFile::open(const std::string& path, std::string& error) {
    std::unique_ptr<SaveFile> f(new SaveFile);
    f->path_ = path;
    // The old file's permissions, else the usual ones for a new file.
    int mode = 0666;
#ifndef _WIN32
    struct stat old {};
    // Only the permission bits are taken over. When there is no old file, mode stays 0666 and the
    // umask applies.
    if (::stat(path.c_str(), &old) == 0) f->mode_ = mode = static_cast<int>(old.st_mode & 07777);
#endif
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100 && f->fd_ < 0; ++attempt) {
        // The name extends the target's own path, so both lie in one folder and the rename need
        // not cross file systems. The process id separates running programs, the counter separates
        // saves within one.
        f->temporary_ = path + "." + std::to_string(processId()) + "-" + std::to_string(++counter) + ".tmp";
        f->fd_ = openFile(f->temporary_, kCreate, mode);
        // Only a name already taken is worth another attempt; other errors would just repeat.
        if (f->fd_ < 0 && errno != EEXIST) break;
    }
    if (f->fd_ < 0) {
        error = systemError(errno);
        return nullptr;
    }
#ifndef _WIN32
    if (f->mode_) ::fchmod(f->fd_, static_cast<mode_t>(f->mode_));  // the umask aside: as it was
#endif
    return f;
}

SaveFile::~SaveFile() {
    if (fd_ >= 0) closeFile(fd_);
    // After a successful commit temporary_ is empty and nothing is removed.
    if (!temporary_.empty()) std::remove(temporary_.c_str());
}

bool SaveFile::commit(const std::string& bytes, std::string& error) {
    if (fd_ < 0) {
        error = systemError(EBADF);
        return false;
    }
    int failed = 0;
    for (std::size_t done = 0; done < bytes.size() && !failed;) {
        // A write may take fewer bytes than offered, so the loop continues from `done`.
        const long long n = writeSome(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing counts as a full disk; otherwise the loop would never end.
        if (n <= 0) failed = n < 0 ? errno : ENOSPC;
        else done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete content.
    if (!failed && syncFile(fd_) != 0) failed = errno;
    if (closeFile(fd_) != 0 && !failed) failed = errno;
    // Keeps the destructor from closing the descriptor twice, and makes a second commit() fail
    // with EBADF.
    fd_ = -1;
    if (!failed && !replace(temporary_, path_)) failed = errno ? errno : EIO;
    if (failed) {
        error = systemError(failed);
        return false;  // the destructor removes the new file
    }
    temporary_.clear();
    syncFolderOf(path_);
    return true;
}

bool saveFile(const std::string& path, const std::string& bytes, std::string& error) {
    auto f = SaveFile::open(path, error);
    return f && f->commit(bytes, error);
}

bool fileExists(const std::string& path) {
#ifdef _WIN32
    struct _stat64 st {};
    return ::_stat64(path.c_str(), &st) == 0;
#else
    struct stat st {};
    // True for a directory too, and false whenever stat fails, even if the cause is a folder that
    // may not be searched.
    return ::stat(path.c_str(), &st) == 0;
#endif
}

std::string localTimeText(bool milliseconds) { return timeText(false, milliseconds); }
std::string utcTimeText(bool milliseconds) { return timeText(true, milliseconds); }

}  // namespace platform
