// The few system calls of a non-blocking TCP client and of the scan's UDP
// socket, once for POSIX and once for Windows (Winsock), with errors as errno
// values on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::os {

// A socket descriptor as the system's poll takes it (an fd, or a SOCKET).
using Socket = std::intptr_t;
constexpr Socket kNoSocket = -1;
// startConnect's answer while the connection is being made.
constexpr int kInProgress = -1;

// A non-blocking TCP socket, not inherited by child processes; kNoSocket
// with `error` set when none can be made.
Socket openTcp(int& error);
// 0 when connected at once, kInProgress (wait until it is writable, then
// ask pendingError), else the error.
int startConnect(Socket s, std::uint32_t address, std::uint16_t port);
int pendingError(Socket s);
// Nagle off: each request leaves at once as one segment.
void noDelay(Socket s);
void closeSocket(Socket s);
// Bytes moved (> 0), 0 at the end of the stream (receive), or -1 with `error`.
std::ptrdiff_t receiveSome(Socket s, void* buffer, std::size_t size, int& error);
// Never raises SIGPIPE.
std::ptrdiff_t sendSome(Socket s, const void* data, std::size_t size, int& error);
// Nothing to do now: try again when the socket says so.
bool wouldBlock(int error);

// A blocking UDP socket, broadcast allowed, not inherited by child
// processes, bound to the wildcard address and a port the system chooses;
// kNoSocket with `error` set when none can be made.
Socket openUdp(int& error);
// Asks for a receive buffer of `bytes`; the size the system reports (0 when
// it says nothing).
int setReceiveBuffer(Socket s, int bytes);
std::uint16_t localPort(Socket s);
// Calls on the socket return at once instead of waiting (for a poll loop).
void nonBlocking(Socket s);
// Waits for one datagram: the bytes of it that fit (the rest is cut off),
// the sender's IPv4 address in host order; or -1 with `error`.
std::ptrdiff_t receiveFrom(Socket s, void* buffer, std::size_t size, std::uint32_t& from, int& error);
// As receiveFrom, without waiting: -1 with wouldBlock(error) when no
// datagram is there.
std::ptrdiff_t receiveFromNow(Socket s, void* buffer, std::size_t size, std::uint32_t& from, int& error);
// Waits until a datagram is there (1), `ms` pass (0; a negative `ms` waits
// for as long as it takes) or the wait fails (-1 with `error`). Ended at once
// by unblockReceive, as receiveFrom is.
int waitReadable(Socket s, int ms, int& error);
std::ptrdiff_t sendTo(Socket s, std::uint32_t address, std::uint16_t port, const void* data, std::size_t size,
                      int& error);
// Ends a receiveFrom another thread waits in, and every later one, at once.
// Once that thread is done with the socket, closeUnblocked frees it (closing
// it under a waiting thread could hand its number to another socket first).
void unblockReceive(Socket s);
void closeUnblocked(Socket s);
// The system's words for an error of the calls above.
std::string errorText(int error);

}  // namespace platform::os
