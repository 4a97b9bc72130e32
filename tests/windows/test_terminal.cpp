// The Qt-free shims' Windows branch (the scan's socket and adapter list too), run under Wine with its output in a
// file: not a console, and a file flushed to the disk.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/log_file.hpp"
#include "platform/neighbour.hpp"
#include <string>
#include <thread>
#include <vector>

#include "platform/adapters.hpp"
#include "platform/poll_parts.hpp"
#include "platform/tcp_os.hpp"
#include "platform/terminal.hpp"
#include "platform/files.hpp"

#include <winsock2.h>

TEST(Terminal, RedirectedStreamsAreNoConsole) {
    EXPECT_FALSE(platform::stdoutIsTerminal());
    EXPECT_FALSE(platform::stderrIsTerminal());
}

TEST(Terminal, FlushToDiskLeavesTheLineInTheFile) {
    const auto path = std::filesystem::temp_directory_path() / "odrim-flush-test.csv";
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs("a,b\n", f);
    EXPECT_TRUE(platform::flushToDisk(f));
    std::ifstream in(path, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), "a,b\n");  // in the file while still open
    in.close();
    std::fclose(f);
    std::filesystem::remove(path);
}

// The client socket's system calls on Winsock: a non-blocking connect to a
// loopback listener, a whole send, the peer's end read as the end of stream.
TEST(TcpOs, ConnectSendAndEndOnLoopback) {
    int error = 0;
    const platform::os::Socket s = platform::os::openTcp(error);  // starts Winsock too
    ASSERT_NE(s, platform::os::kNoSocket) << error;
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    int length = sizeof at;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length);
    const int started = platform::os::startConnect(s, 0x7F000001u, ntohs(at.sin_port));
    ASSERT_TRUE(started == 0 || started == platform::os::kInProgress) << started;
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(static_cast<SOCKET>(s), &writable);
    timeval wait{5, 0};
    ASSERT_EQ(::select(0, nullptr, &writable, nullptr, &wait), 1);
    EXPECT_EQ(platform::os::pendingError(s), 0);
    platform::os::noDelay(s);
    const SOCKET peer = ::accept(listener, nullptr, nullptr);
    ASSERT_NE(peer, INVALID_SOCKET);
    EXPECT_EQ(platform::os::sendSome(s, "ping", 4, error), 4);
    char got[8] = {};
    EXPECT_EQ(::recv(peer, got, sizeof got, 0), 4);
    EXPECT_STREQ(got, "ping");
    ::closesocket(peer);
    char buffer[8];
    std::ptrdiff_t n = -1;
    for (int i = 0; i < 500 && n < 0; ++i) {
        n = platform::os::receiveSome(s, buffer, sizeof buffer, error);
        if (n < 0 && !platform::os::wouldBlock(error)) break;
        if (n < 0) ::Sleep(10);
    }
    EXPECT_EQ(n, 0);  // the peer's end, in order
    platform::os::closeSocket(s);
    ::closesocket(listener);
}

// The log file's Windows branch: a second handle is refused while the first
// holds the lock, appends are read back through the holder, the lock goes
// with the file.
TEST(LogFile, LockedAppendedAndReadBack) {
    const auto path = std::filesystem::temp_directory_path() / "odrim-log-file-test.csv";
    std::filesystem::remove(path);
    {
        auto first = platform::LogFile::open(path.string());
        ASSERT_TRUE(first.file) << first.error;
        EXPECT_TRUE(first.file->created());
        std::string why;
        ASSERT_TRUE(first.file->append("header\n", why)) << why;
        ASSERT_TRUE(first.file->append("one\n", why)) << why;
        EXPECT_EQ(first.file->read(why).value_or("?"), "header\none\n");
        const auto second = platform::LogFile::open(path.string());
        EXPECT_FALSE(second.file);
        EXPECT_TRUE(second.locked);
    }
    auto again = platform::LogFile::open(path.string());
    ASSERT_TRUE(again.file) << again.error;
    EXPECT_FALSE(again.file->created());
    again.file.reset();
    std::filesystem::remove(path);
    EXPECT_FALSE(platform::LogFile::open((path.parent_path() / "no-such-dir" / "log.csv").string()).file);
}

TEST(Neighbour, NotAskedOnWindows) {
    EXPECT_EQ(platform::neighbourState(0x7F000001u, 1000), platform::Neighbour::Unknown);
}

// The scan socket's calls on Winsock: a datagram to itself on loopback comes
// back with its sender, and a receive another thread waits in ends when the
// socket is unblocked (the scan window's reader stops that way).
TEST(UdpOs, LoopbackDatagramAndUnblock) {
    namespace os = platform::os;
    int error = 0;
    const os::Socket s = os::openUdp(error);
    ASSERT_NE(s, os::kNoSocket) << error;
    EXPECT_GT(os::setReceiveBuffer(s, 1 << 20), 0);
    const std::uint16_t port = os::localPort(s);
    ASSERT_NE(port, 0);
    const char hello[] = "hello";
    EXPECT_EQ(os::sendTo(s, 0x7F000001, port, hello, 5, error), 5) << error;
    char buffer[3];
    std::uint32_t from = 0;
    EXPECT_EQ(os::receiveFrom(s, buffer, sizeof buffer, from, error), 3);  // cut to the buffer
    EXPECT_EQ(from, 0x7F000001u);
    EXPECT_EQ(std::string(buffer, 3), "hel");

    std::ptrdiff_t got = 0;
    std::thread reader([&] {
        std::uint32_t f = 0;
        int e = 0;
        got = os::receiveFrom(s, buffer, sizeof buffer, f, e);
    });
    Sleep(200);
    os::unblockReceive(s);
    reader.join();
    EXPECT_LT(got, 0);
    os::closeUnblocked(s);
}

// The adapter list from GetAdaptersAddresses: never loopback, and an
// adapter always with at least one entry.
TEST(Adapters, NoLoopbackAndAnEntryEach) {
    const platform::AdapterQuery q = platform::queryAdapters();
    EXPECT_NE(q.status, platform::AdapterQuery::Status::QueryFailed);
    EXPECT_EQ(q.status == platform::AdapterQuery::Status::NoAdapters, q.adapters.empty());
    for (const auto& a : q.adapters) {
        EXPECT_FALSE(a.entries.empty()) << a.name;
        for (const auto& e : a.entries) EXPECT_NE(e.address.rfind("127.", 0), 0u) << a.name;
    }
}

// The poll loop on WSAPoll: a datagram over loopback delivered from the loop
// with its sender, and a timer's ticks.
TEST(PollLoop, LoopbackDatagramAndTimerFromTheLoop) {
    using platform::PollLoop;
    platform::PollUdpServer a, b;
    std::vector<std::string> got;
    b.onRead = [&](const std::uint8_t* data, std::size_t size, const std::string& from) {
        got.push_back(std::string(reinterpret_cast<const char*>(data), size) + "@" + from);
    };
    b.setActive(true);
    const std::uint8_t hello[] = {'h', 'i'};
    a.send("127.0.0.1", b.localPort(), hello, sizeof hello);
    EXPECT_TRUE(got.empty());  // never inside the sender
    platform::PollTimer t;
    int ticks = 0;
    t.onTimer = [&] { ++ticks; };
    t.setInterval(20);
    t.setEnabled(true);
    const auto end = PollLoop::Clock::now() + std::chrono::seconds(10);
    while ((got.empty() || ticks < 3) && PollLoop::Clock::now() < end) PollLoop::instance().runOnce(100);
    t.setEnabled(false);
    EXPECT_EQ(got, std::vector<std::string>{"hi@127.0.0.1"});
    EXPECT_GE(ticks, 3);
}

// A file replaced whole, and read back; a folder that is not there is an error.
TEST(Files, SavedWholeAndReadBack) {
    const auto path = (std::filesystem::temp_directory_path() / "odrim-save-test.json").string();
    std::string error;
    ASSERT_TRUE(platform::saveFile(path, "old", error)) << error;
    ASSERT_TRUE(platform::saveFile(path, "{\"new\": 1}\n", error)) << error;
    const auto back = platform::readFile(path, error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, "{\"new\": 1}\n");
    EXPECT_EQ(platform::readFile(path, error, 4).value_or(""), "{\"ne");
    std::filesystem::remove(path);
    EXPECT_FALSE(platform::readFile(path, error));
    EXPECT_FALSE(platform::saveFile(path + "-no-such-dir/x", "x", error));
    EXPECT_EQ(platform::localTimeText(true).size(), 23u);
    EXPECT_EQ(platform::utcTimeText(false).back(), 'Z');
}
