/*
 * Keeps a log in one file, with a Windows half and a POSIX half that follow the same steps. open()
 * gets a handle, locks it without waiting, then checks that the file can be flushed and looks for
 * room on the disk; if that passes the LogFile is handed out, otherwise Opened carries `locked` or
 * `error`. read() and append() use that one handle, and the destructor ends the lock with it.
 * append() notes the size first, since that is where it writes and what it cuts back to.
 */
#include "platform/log_file.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

namespace {
// Room checked for before anything is sent: more than any one record.
constexpr std::int64_t kRoomBytes = 4096;

std::string folderOf(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}
}  // namespace

#ifdef _WIN32

namespace {
HANDLE h(std::intptr_t v) { return reinterpret_cast<HANDLE>(v); }

std::string lastError() {
    const DWORD code = GetLastError();
    char buf[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf, sizeof buf,
                   nullptr);
    std::string s = buf;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
    // The buffer starts zeroed, so a code the system has no text for leaves s empty and comes out
    // as its number.
    return s.empty() ? "error " + std::to_string(code) : s;
}

// The lock covers a byte far past any log's end: Windows locks are
// mandatory, and a lock on the text would keep a viewer from reading it.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

std::int64_t sizeOf(HANDLE f) {
    LARGE_INTEGER size{};
    return GetFileSizeEx(f, &size) ? size.QuadPart : -1;
}

bool cutTo(HANDLE f, std::int64_t size) {
    LARGE_INTEGER at{};
    at.QuadPart = size;
    return SetFilePointerEx(f, at, nullptr, FILE_BEGIN) && SetEndOfFile(f) && FlushFileBuffers(f);
}
}  // namespace

LogFile::~LogFile() {
    if (handle_ == -1) return;
    OVERLAPPED o{};
    // The unlock must name the same range open() locked: one byte at this offset.
    o.OffsetHigh = kLockOffsetHigh;
    UnlockFileEx(h(handle_), 0, 1, 0, &o);
    CloseHandle(h(handle_));
}

LogFile::Opened LogFile::open(const std::string& path) {
    Opened out;
    // Sharing lets a second writer open the file too, so it gets as far as the lock and is told
    // `locked`.
    const HANDLE f = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        out.error = lastError();
        return out;
    }
    // OPEN_ALWAYS succeeds either way and tells the two cases apart only through the last error,
    // so it is read before another call replaces it.
    const bool created = GetLastError() != ERROR_ALREADY_EXISTS;
    std::unique_ptr<LogFile> file(new LogFile);
    file->handle_ = reinterpret_cast<std::intptr_t>(f);
    file->created_ = created;
    OVERLAPPED o{};
    o.OffsetHigh = kLockOffsetHigh;
    if (!LockFileEx(f, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &o)) {
        out.locked = true;  // Windows does not say by whom
        CloseHandle(f);
        // Already closed: -1 keeps the destructor, which runs on this return, from closing it
        // again.
        file->handle_ = -1;
        return out;
    }
    ULARGE_INTEGER room{};
    if (!FlushFileBuffers(f)) {
        out.error = lastError();
        return out;
    }
    if (GetDiskFreeSpaceExA(folderOf(path).c_str(), &room, nullptr, nullptr) &&
        room.QuadPart < static_cast<ULONGLONG>(kRoomBytes)) {
        out.error = "There is not enough space on the disk";
        return out;
    }
    out.file = std::move(file);
    return out;
}

std::optional<std::string> LogFile::read(std::string& error) {
    const std::int64_t size = sizeOf(h(handle_));
    if (size < 0) {
        error = lastError();
        return std::nullopt;
    }
    std::string out(static_cast<std::size_t>(size), '\0');
    LARGE_INTEGER at{};
    if (!SetFilePointerEx(h(handle_), at, nullptr, FILE_BEGIN)) {
        error = lastError();
        return std::nullopt;
    }
    std::size_t got = 0;
    while (got < out.size()) {
        DWORD n = 0;
        if (!ReadFile(h(handle_), out.data() + got, static_cast<DWORD>(out.size() - got), &n, nullptr) || n == 0) {
            error = n == 0 ? "the file ended early" : lastError();
            return std::nullopt;
        }
        got += n;
    }
    return out;
}

// Writes at the file's size, not at the file pointer, which read() and cutTo() also move. Two
// calls must not overlap, as both would start from the same size.
bool LogFile::append(const std::string& bytes, std::string& error) {
    const HANDLE f = h(handle_);
    const std::int64_t before = sizeOf(f);
    LARGE_INTEGER at{};
    at.QuadPart = before;
    bool ok = before >= 0 && SetFilePointerEx(f, at, nullptr, FILE_BEGIN);
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        DWORD n = 0;
        ok = WriteFile(f, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr) && n > 0;
        done += n;
    }
    ok = ok && FlushFileBuffers(f);
    if (ok) return true;
    // Taken before cutTo(), whose own calls can replace the last error.
    error = lastError();
    if (before >= 0) cutTo(f, before);
    return false;
}

#else

namespace {
std::string errnoText(int e) { return std::strerror(e); }

bool syncFolder(const std::string& path) {
    const int d = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return false;
    const bool ok = ::fsync(d) == 0;
    ::close(d);
    return ok;
}
}  // namespace

LogFile::~LogFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));  // the lock goes with it
}

LogFile::Opened LogFile::open(const std::string& path) {
    Opened out;
    bool created = true;
    // O_EXCL makes success mean that this call created the file; testing for it beforehand would
    // leave a gap for another process.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    }
    if (fd < 0) {
        out.error = errnoText(errno);
        return out;
    }
    std::unique_ptr<LogFile> file(new LogFile);
    // From here the LogFile owns fd, so each early return below closes it.
    file->handle_ = fd;
    file->created_ = created;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;  // the whole file, however long it grows
    // A lock held elsewhere may be reported as EACCES or EAGAIN; other codes are real errors. The
    // lock belongs to the process, so it does not keep out a second open() in the same one.
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
        if (errno != EACCES && errno != EAGAIN) {
            out.error = errnoText(errno);
            return out;
        }
        out.locked = true;
        struct flock who {};
        who.l_type = F_WRLCK;
        who.l_whence = SEEK_SET;
        // The holder may have let go since the failed attempt; then the type comes back F_UNLCK
        // and holder stays 0.
        if (::fcntl(fd, F_GETLK, &who) == 0 && who.l_type != F_UNLCK) out.holder = who.l_pid;
        return out;
    }
    // A new file's name is on the disk only once its folder is.
    if (created && !syncFolder(path)) {
        // The new file is removed again; left behind, it would count as existing at the next
        // open(), which would then skip the folder sync.
        out.error = errnoText(errno);
        ::unlink(path.c_str());
        return out;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        out.error = errnoText(errno);
        return out;
    }
    // Room for the next records, reserved past the end without changing the
    // size: a full disk shows here, before anything is sent. A file system
    // without reservations is left to the append's own check.
#ifdef __linux__
    const int r = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, st.st_size, kRoomBytes) == 0 ? 0 : errno;
#else
    const int r = 0;
#endif
    // Just these codes refuse the file; another, such as EOPNOTSUPP, means no reservation could be
    // made and the open goes on.
    if (r == ENOSPC || r == EDQUOT || r == EIO) {
        out.error = errnoText(r);
        if (created) ::unlink(path.c_str());
        return out;
    }
    if (::fsync(fd) != 0) {
        out.error = errnoText(errno);
        return out;
    }
    out.file = std::move(file);
    return out;
}

// pread takes its own offset, so the handle's position plays no part. The end is a read of 0
// bytes: 70000 bytes come as 65536, then 4464, then 0.
std::optional<std::string> LogFile::read(std::string& error) {
    const int fd = static_cast<int>(handle_);
    std::string out;
    char buf[65536];
    off_t at = 0;
    while (true) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errnoText(errno);
            return std::nullopt;
        }
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
}

bool LogFile::append(const std::string& bytes, std::string& error) {
    const int fd = static_cast<int>(handle_);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = errnoText(errno);
        return false;
    }
    const off_t before = st.st_size;
    std::size_t done = 0;
    int failure = 0;
    while (done < bytes.size() && !failure) {
        // Goes on after a short write: with 1000 bytes in the file and 200 of 300 written, the
        // last 100 go to offset 1200.
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, before + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno, so it is counted as a full disk, which also ends the
        // loop.
        if (n <= 0) failure = n < 0 ? errno : ENOSPC;
        else done += static_cast<std::size_t>(n);
    }
    if (!failure && ::fsync(fd) != 0) failure = errno;
    if (!failure) return true;
    error = errnoText(failure);
    // Half a record is worse than none: the file as it was.
    if (::ftruncate(fd, before) == 0) ::fsync(fd);
    return false;
}

#endif

}  // namespace platform
