// The command line's shims over the operating system, POSIX side: terminals
// are told from files and pipes, and a file is flushed to the disk (the
// interrupt and the poll loop: tests/unit/test_poll_loop.cpp).
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <tuple>
#include <unistd.h>
#include <utility>

#include "platform/log_file.hpp"
#include "platform/terminal.hpp"

namespace {

// A pseudo-terminal's two sides (the program's first), or -1s. The other
// side stays open while the first is used: without it the terminal hangs up.
std::pair<int, int> openTerminal() {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return {-1, master};
    return {::open(::ptsname(master), O_RDWR | O_NOCTTY), master};
}

// What `probe` says while `fd` stands in for descriptor `target`.
bool askWith(int target, int fd, bool (*probe)()) {
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved = ::dup(target);
    ::dup2(fd, target);
    const bool answer = probe();
    ::dup2(saved, target);
    ::close(saved);
    return answer;
}

}  // namespace

class TestPlatformShims : public QObject {
    Q_OBJECT
private slots:
    void terminalsAreToldFromFilesAndPipes_data();
    void terminalsAreToldFromFilesAndPipes();
    void flushToDiskReportsWhatItCouldNotWrite();
    void logFileIsOneProcessAndNamesItsHolder();
    void logFileAppendIsWholeOrNothing();
};

void TestPlatformShims::terminalsAreToldFromFilesAndPipes_data() {
    QTest::addColumn<int>("target");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("terminal");
    for (const int target : {STDOUT_FILENO, STDERR_FILENO}) {
        const char* stream = target == STDOUT_FILENO ? "stdout" : "stderr";
        QTest::addRow("%s terminal", stream) << target << "terminal" << true;
        QTest::addRow("%s pipe", stream) << target << "pipe" << false;
        QTest::addRow("%s file", stream) << target << "file" << false;
    }
}

void TestPlatformShims::terminalsAreToldFromFilesAndPipes() {
    QFETCH(int, target);
    QFETCH(QString, kind);
    QFETCH(bool, terminal);
    int fd = -1;
    int other = -1;
    QTemporaryDir dir;
    if (kind == "terminal") {
        std::tie(fd, other) = openTerminal();
        if (fd < 0) {
            if (other >= 0) ::close(other);
            QSKIP("no pseudo-terminal here");
        }
    } else if (kind == "pipe") {
        int p[2];
        QCOMPARE(::pipe(p), 0);
        fd = p[1];
        other = p[0];
    } else {
        fd = ::open(qPrintable(dir.filePath("out")), O_WRONLY | O_CREAT, 0600);
    }
    QVERIFY(fd >= 0);
    const auto probe = target == STDOUT_FILENO ? &platform::stdoutIsTerminal : &platform::stderrIsTerminal;
    QCOMPARE(askWith(target, fd, probe), terminal);
    ::close(fd);
    if (other >= 0) ::close(other);
}

void TestPlatformShims::flushToDiskReportsWhatItCouldNotWrite() {
    QTemporaryDir dir;
    const std::string path = dir.filePath("log.csv").toStdString();
    std::FILE* f = std::fopen(path.c_str(), "a");
    QVERIFY(f);
    std::fputs("a,b\n", f);
    QVERIFY(platform::flushToDisk(f));
    std::ifstream in(path);
    std::stringstream got;
    got << in.rdbuf();
    QCOMPARE(got.str(), std::string("a,b\n"));  // in the file while still open
    std::fclose(f);

    // A full device: the buffered line cannot be written.
    std::FILE* full = std::fopen("/dev/full", "w");
    if (!full) QSKIP("no /dev/full here");
    std::fputs("a,b\n", full);
    QVERIFY(!platform::flushToDisk(full));
    std::fclose(full);
}

namespace {
// What a child process finds when it runs `f`: its exit status.
int inChild(const std::function<int()>& f) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(f());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    return got.str();
}
}  // namespace

// A second process is refused at once and told who holds the log; a new
// file is known as new, an old one as old; a missing folder is an error.
void TestPlatformShims::logFileIsOneProcessAndNamesItsHolder() {
    QTemporaryDir dir;
    const std::string path = dir.filePath("log.csv").toStdString();
    auto first = platform::LogFile::open(path);
    QVERIFY2(first.file, first.error.c_str());
    QVERIFY(first.file->created());
    const pid_t self = ::getpid();
    QCOMPARE(inChild([&] {
                 auto second = platform::LogFile::open(path);
                 return !second.file && second.locked && second.holder == self ? 0 : 1;
             }),
             0);
    first.file.reset();  // the lock goes with the file
    QCOMPARE(inChild([&] {
                 auto again = platform::LogFile::open(path);
                 return again.file && !again.file->created() ? 0 : 1;
             }),
             0);
    const auto missing = platform::LogFile::open(dir.filePath("no-such-dir/log.csv").toStdString());
    QVERIFY(!missing.file && !missing.locked);
    QVERIFY(!missing.error.empty());
}

// An append the file cannot take whole (here: the file size limit) leaves
// the file as it was; one it can take is read back through the same file.
void TestPlatformShims::logFileAppendIsWholeOrNothing() {
    QTemporaryDir dir;
    const std::string path = dir.filePath("log.csv").toStdString();
    {
        auto log = platform::LogFile::open(path);
        QVERIFY(log.file);
        std::string why;
        QVERIFY(log.file->append("header\n", why));
        QVERIFY(log.file->append("one\n", why));
        QCOMPARE(log.file->read(why).value_or("?"), std::string("header\none\n"));
    }
    QCOMPARE(inChild([&] {
                 std::signal(SIGXFSZ, SIG_IGN);
                 rlimit small{16, 16};
                 ::setrlimit(RLIMIT_FSIZE, &small);
                 auto log = platform::LogFile::open(path);
                 std::string why;
                 if (!log.file) return 2;
                 return log.file->append("a record longer than the limit\n", why) ? 1 : 0;
             }),
             0);
    QCOMPARE(contents(path), std::string("header\none\n"));
}

QTEST_GUILESS_MAIN(TestPlatformShims)
#include "test_platform_shims.moc"
