/*
 * Wraps the socket calls of a TCP client and a UDP socket, written twice under the same signatures
 * so that callers need not know the system. The functions work on the handle they are given; the
 * only state kept is whether Winsock was started. Where a function takes `error`, it is written
 * only on failure. A TCP caller goes through openTcp, startConnect, a wait until writable and
 * pendingError before it moves data. A UDP reader is stopped with unblockReceive and, after its
 * thread is done, closeUnblocked.
 */
#include "platform/tcp_os.hpp"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "platform/socket_os.hpp"

namespace platform::os {

#ifdef _WIN32

namespace {
bool started() {
    // The initialiser runs once, even when several threads arrive together. Its result is kept, so
    // after a failed start both open functions go on answering ENOBUFS without another try.
    static const bool ok = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ok;
}
}  // namespace

Socket openTcp(int& error) {
    if (!started()) {
        error = ENOBUFS;
        return kNoSocket;
    }
    // The no-inherit flag is part of the creation, which leaves no moment in which a child process
    // could start with the handle.
    const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        error = detail::fromWsa(WSAGetLastError());
        return kNoSocket;
    }
    // Has to happen before startConnect, or connect would hold the thread until the handshake
    // ends.
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
    return static_cast<Socket>(s);
}

int startConnect(Socket s, std::uint32_t address, std::uint16_t port) {
    const sockaddr_in peer = detail::socketAddress(address, port);
    if (::connect(static_cast<SOCKET>(s), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) return 0;
    const int e = WSAGetLastError();
    // Winsock says WSAEWOULDBLOCK for a connection under way where POSIX says EINPROGRESS.
    // kInProgress is negative, so it cannot be taken for success (0) or for an errno value.
    return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS ? kInProgress : detail::fromWsa(e);
}

// Reading SO_ERROR also clears it: a second call would give 0 for the same failure, so the caller
// must keep the first answer. If the query itself fails, that error is returned in the same way.
int pendingError(Socket s) {
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return detail::fromWsa(WSAGetLastError());
    // SO_ERROR holds a Winsock code here, so WSAECONNREFUSED becomes ECONNREFUSED; 0 passes
    // through unchanged.
    return detail::fromWsa(error);
}

void noDelay(Socket s) {
    const BOOL one = TRUE;
    ::setsockopt(static_cast<SOCKET>(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

void closeSocket(Socket s) {
    // kNoSocket is accepted, so a handle whose opening failed may be passed too.
    if (s != kNoSocket) ::closesocket(static_cast<SOCKET>(s));
}

// Winsock takes lengths as int, so `size` must not exceed INT_MAX; the same holds for the other
// transfers of this half.
std::ptrdiff_t receiveSome(Socket s, void* buffer, std::size_t size, int& error) {
    const int n = ::recv(static_cast<SOCKET>(s), static_cast<char*>(buffer), static_cast<int>(size), 0);
    if (n == SOCKET_ERROR) error = detail::fromWsa(WSAGetLastError());
    return n == SOCKET_ERROR ? -1 : n;
}

// A non-blocking socket may take fewer bytes than offered; the caller has to send the rest.
std::ptrdiff_t sendSome(Socket s, const void* data, std::size_t size, int& error) {
    const int n = ::send(static_cast<SOCKET>(s), static_cast<const char*>(data), static_cast<int>(size), 0);
    if (n == SOCKET_ERROR) error = detail::fromWsa(WSAGetLastError());
    return n == SOCKET_ERROR ? -1 : n;
}

Socket openUdp(int& error) {
    if (!started()) {
        error = ENOBUFS;
        return kNoSocket;
    }
    const SOCKET s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        error = detail::fromWsa(WSAGetLastError());
        return kNoSocket;
    }
    const BOOL one = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&one), sizeof one);
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
    // Binding at once gives the socket its port before anything is sent, so a reader can already
    // wait on it; Winsock refuses a receive on an unbound socket.
    const sockaddr_in any = detail::socketAddress(INADDR_ANY, 0);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        // Read before closesocket, which may replace the last error.
        error = detail::fromWsa(WSAGetLastError());
        ::closesocket(s);
        return kNoSocket;
    }
    return static_cast<Socket>(s);
}

int setReceiveBuffer(Socket s, int bytes) {
    ::setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
    // The request's own result is not looked at. The size read back tells what is in force, also
    // when the request was refused or trimmed.
    int granted = 0;
    int length = sizeof granted;
    if (::getsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&granted), &length) != 0)
        return 0;
    return granted;
}

void nonBlocking(Socket s) {
    u_long on = 1;
    ::ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &on);
}

std::uint16_t localPort(Socket s) {
    sockaddr_in self{};
    int length = sizeof self;
    if (::getsockname(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&self), &length) != 0) return 0;
    // The port comes in network order: 8080 is 0x1F90, which a little-endian machine would read as
    // 0x901F, or 36895, without ntohs.
    return ntohs(self.sin_port);
}

std::ptrdiff_t receiveFrom(Socket s, void* buffer, std::size_t size, std::uint32_t& from, int& error) {
    sockaddr_in peer{};
    int length = sizeof peer;
    const int n = ::recvfrom(static_cast<SOCKET>(s), static_cast<char*>(buffer), static_cast<int>(size), 0,
                             reinterpret_cast<sockaddr*>(&peer), &length);
    // `peer` starts zeroed, so a failed receive that fills in no sender gives 0.
    from = ntohl(peer.sin_addr.s_addr);
    if (n != SOCKET_ERROR) return n;
    const int e = WSAGetLastError();
    // Winsock calls a datagram longer than the buffer an error although the buffer was filled.
    // 9000 bytes read into 8192 are returned as 8192, just as the POSIX half does.
    if (e == WSAEMSGSIZE) return static_cast<std::ptrdiff_t>(size);  // filled, the rest dropped
    error = detail::fromWsa(e);
    return -1;
}

// The socket stays blocking for the thread that waits in receiveFrom:
// nothing pending means nothing to read.
std::ptrdiff_t receiveFromNow(Socket s, void* buffer, std::size_t size, std::uint32_t& from, int& error) {
    // Winsock has no flag for a single call that does not wait, so the pending byte count is asked
    // first. This needs a single reader: another thread could take the datagram between the two
    // calls and leave this one waiting.
    u_long pending = 0;
    if (::ioctlsocket(static_cast<SOCKET>(s), FIONREAD, &pending) != 0) {
        error = detail::fromWsa(WSAGetLastError());
        return -1;
    }
    if (pending == 0) {
        error = EWOULDBLOCK;
        return -1;
    }
    return receiveFrom(s, buffer, size, from, error);
}

int waitReadable(Socket s, int ms, int& error) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(static_cast<SOCKET>(s), &readable);
    // 1500 ms becomes 1 s and 500000 microseconds. For a negative `ms` select gets a null pointer
    // instead and waits without limit.
    timeval limit{ms / 1000, (ms % 1000) * 1000};
    const int n = ::select(0, &readable, nullptr, nullptr, ms < 0 ? nullptr : &limit);
    if (n == SOCKET_ERROR) {
        error = detail::fromWsa(WSAGetLastError());
        return -1;
    }
    return n > 0 ? 1 : 0;
}

std::ptrdiff_t sendTo(Socket s, std::uint32_t address, std::uint16_t port, const void* data, std::size_t size,
                      int& error) {
    const sockaddr_in peer = detail::socketAddress(address, port);
    const int n = ::sendto(static_cast<SOCKET>(s), static_cast<const char*>(data), static_cast<int>(size), 0,
                           reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    if (n == SOCKET_ERROR) error = detail::fromWsa(WSAGetLastError());
    return n == SOCKET_ERROR ? -1 : n;
}

// Closing is what ends a blocking call on Winsock; the waiting thread then
// touches the socket no more.
void unblockReceive(Socket s) {
    if (s != kNoSocket) ::closesocket(static_cast<SOCKET>(s));
}

// unblockReceive has already closed the handle; closing it again could hit a newer socket that was
// given the same number.
void closeUnblocked(Socket) {}

#else

Socket openTcp(int& error) {
    // Both flags go into the creating call, so no other thread can start a child process before
    // close-on-exec is set.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) error = errno;
    return fd < 0 ? kNoSocket : fd;
}

int startConnect(Socket s, std::uint32_t address, std::uint16_t port) {
    const sockaddr_in peer = detail::socketAddress(address, port);
    if (::connect(static_cast<int>(s), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) return 0;
    return errno == EINPROGRESS ? kInProgress : errno;
}

int pendingError(Socket s) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(static_cast<int>(s), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

void noDelay(Socket s) {
    const int one = 1;
    ::setsockopt(static_cast<int>(s), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void closeSocket(Socket s) {
    if (s != kNoSocket) ::close(static_cast<int>(s));
}

std::ptrdiff_t receiveSome(Socket s, void* buffer, std::size_t size, int& error) {
    const ssize_t n = ::recv(static_cast<int>(s), buffer, size, 0);
    if (n < 0) error = errno;
    return n;
}

std::ptrdiff_t sendSome(Socket s, const void* data, std::size_t size, int& error) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // by default ends the process; with it the call fails with EPIPE.
    const ssize_t n = ::send(static_cast<int>(s), data, size, MSG_NOSIGNAL);
    if (n < 0) error = errno;
    return n;
}

Socket openUdp(int& error) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return kNoSocket;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in any = detail::socketAddress(INADDR_ANY, 0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        // Saved before close, which may change errno.
        error = errno;
        ::close(fd);
        return kNoSocket;
    }
    return fd;
}

int setReceiveBuffer(Socket s, int bytes) {
    ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    // Linux caps the request and then doubles it for its own bookkeeping, so the answer can differ
    // from `bytes` either way: under a cap of 212992, asking for 1 << 20 reads back 425984.
    int granted = 0;
    socklen_t length = sizeof granted;
    if (::getsockopt(static_cast<int>(s), SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0) return 0;
    return granted;
}

void nonBlocking(Socket s) {
    // F_SETFL replaces the whole set of status flags, so the present ones are read and kept.
    const int fd = static_cast<int>(s);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

std::uint16_t localPort(Socket s) {
    sockaddr_in self{};
    socklen_t length = sizeof self;
    if (::getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&self), &length) != 0) return 0;
    return ntohs(self.sin_port);
}

std::ptrdiff_t receiveFrom(Socket s, void* buffer, std::size_t size, std::uint32_t& from, int& error) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // Returns the bytes copied, at most `size`. 0 is an empty datagram, but also what Linux gives
    // after unblockReceive, so a reader needs a stop flag of its own to tell them apart.
    const ssize_t n = ::recvfrom(static_cast<int>(s), buffer, size, 0, reinterpret_cast<sockaddr*>(&peer), &length);
    from = ntohl(peer.sin_addr.s_addr);
    if (n < 0) error = errno;
    return n;
}

std::ptrdiff_t receiveFromNow(Socket s, void* buffer, std::size_t size, std::uint32_t& from, int& error) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // MSG_DONTWAIT covers this call alone; the socket stays blocking for receiveFrom.
    const ssize_t n =
        ::recvfrom(static_cast<int>(s), buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&peer), &length);
    from = ntohl(peer.sin_addr.s_addr);
    if (n < 0) error = errno;
    return n;
}

int waitReadable(Socket s, int ms, int& error) {
    pollfd p{static_cast<int>(s), POLLIN, 0};
    const int n = ::poll(&p, 1, ms < 0 ? -1 : ms);
    if (n < 0) {
        error = errno;
        return -1;
    }
    // poll also wakes for a socket that was shut down or has an error, so 1 means that a receive
    // will not wait, not that it will bring a datagram.
    return n > 0 ? 1 : 0;
}

std::ptrdiff_t sendTo(Socket s, std::uint32_t address, std::uint16_t port, const void* data, std::size_t size,
                      int& error) {
    const sockaddr_in peer = detail::socketAddress(address, port);
    const ssize_t n = ::sendto(static_cast<int>(s), data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&peer),
                               sizeof peer);
    if (n < 0) error = errno;
    return n;
}

// Linux wakes a receive waiting on a UDP socket that is shut down, connected
// or not (the call itself then says ENOTCONN), and every later one returns
// at once.
void unblockReceive(Socket s) {
    if (s != kNoSocket) ::shutdown(static_cast<int>(s), SHUT_RDWR);
}

// The shutdown left the descriptor open, so its number stayed taken until now.
void closeUnblocked(Socket s) { closeSocket(s); }

#endif

// EINTR counts as well: a signal broke the call off before it moved anything, so it can simply be
// repeated. EAGAIN and EWOULDBLOCK are different numbers on Windows, where fromWsa yields the
// second.
bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// Copied into a string at once, since a later strerror call may overwrite the text.
std::string errorText(int error) { return std::strerror(error); }

}  // namespace platform::os
