// Request/reply loop on loopback: the window's client socket against an
// echo peer in a thread; N round trips of a 24-byte frame.
#include <QCoreApplication>
#include <QTimer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include "platform/qt_client_socket.hpp"

// The port is left at 0, so the kernel picks a free one at bind and getsockname reads it back into
// port. The socket already listens on return, so a client may connect before the echo thread
// reaches accept; the connection waits in the backlog.
static int listener(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{}; a.sin_family = AF_INET; a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, (sockaddr*)&a, sizeof a); ::listen(fd, 1);
    socklen_t l = sizeof a; ::getsockname(fd, (sockaddr*)&a, &l); port = ntohs(a.sin_port);
    return fd;
}

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
    const bool raw = argc > 2 && std::strcmp(argv[2], "raw") == 0;
    std::uint16_t port = 0;
    const int lfd = listener(port);
    // Serves a single connection and sends back whatever each read returned, without regard to
    // frame bounds. It ends when read gives 0 or an error, which is what the client's close brings
    // about.
    std::thread echo([lfd] {
        int c = ::accept(lfd, nullptr, nullptr);
        int one = 1; ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char buf[256];
        for (;;) { ssize_t r = ::read(c, buf, sizeof buf); if (r <= 0) break; ::write(c, buf, r); }
        ::close(c);
    });
    std::uint8_t frame[24] = {0x63};
    int done = 0;
    // Set again in both branches once the client is connected, so that connection setup stays out
    // of the measured time.
    auto t0 = std::chrono::steady_clock::now();
    if (raw) {
        // The floor: a blocking-free poll() client with no framework.
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{}; a.sin_family = AF_INET; a.sin_addr.s_addr = htonl(INADDR_LOOPBACK); a.sin_port = htons(port);
        ::connect(fd, (sockaddr*)&a, sizeof a);
        int one = 1; ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        t0 = std::chrono::steady_clock::now();
        std::uint8_t buf[256];
        while (done < n) {
            ::send(fd, frame, sizeof frame, 0);
            std::size_t got = 0;
            // TCP may deliver the 24 bytes in pieces, so they are counted until a whole frame is
            // in. With one frame in flight, recv cannot pick up bytes of a later one.
            while (got < sizeof frame) {
                pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, -1);
                got += ::recv(fd, buf, sizeof buf, 0);
            }
            ++done;
        }
        ::close(fd);
    } else {
        QCoreApplication app(argc, argv);
        platform::QtClientSocket s;
        // Bytes received but not yet counted as a frame, kept between onRead calls: 10 bytes and
        // then 14 make one round trip, at the second call.
        std::size_t got = 0;
        // This first send starts the chain; every later frame is sent from onRead when a reply is
        // complete.
        s.onConnect = [&] { t0 = std::chrono::steady_clock::now(); s.send(frame, sizeof frame); };
        s.onRead = [&] {
            std::uint8_t buf[256];
            std::size_t len = s.receiveLength();
            got += s.receive(buf, len < sizeof buf ? len : sizeof buf);
            while (got >= sizeof frame) {
                got -= sizeof frame;
                // The return comes before the next send, so a full run sends exactly n frames.
                if (++done == n) { s.close(); app.quit(); return; }
                s.send(frame, sizeof frame);
            }
        };
        s.onError = [&](int&) { std::fprintf(stderr, "error\n"); app.exit(1); };
        s.setHost("127.0.0.1"); s.setPort(port); s.open();
        app.exec();
    }
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%s: %d round trips, %.1f us each\n", raw ? "raw" : "QtClientSocket", done, us / done);
    ::shutdown(lfd, SHUT_RDWR);
    // A std::thread still joinable at its destruction ends the program through std::terminate, so
    // it is detached here.
    echo.detach();
    return 0;
}
