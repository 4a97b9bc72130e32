/*
 * Opens UDP sockets tied to one network interface, sends and reads their datagrams, and converts
 * IPv4 addresses to and from dotted text. openInterfaceUdp opens the socket and names the step
 * that failed, which openInterfaceUdpOrThrow turns into an exception. The sockets opened here are
 * non-blocking, and receiveEach relies on that to stop once nothing is left. Sending goes through
 * sendTo and counts as done only when the full size went out.
 */
#include "platform/udp_os.hpp"

#include <cerrno>
#include <stdexcept>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "platform/socket_os.hpp"

namespace platform::os {

#ifdef _WIN32

// Windows picks the interface by binding to its address, so the name is not used.
Socket openInterfaceUdp(const std::string&, std::uint32_t address, std::uint16_t port, int& error,
                        const char*& step) {
    WSADATA data;
    // WSAStartup counts its calls, so repeating it for each socket is allowed.
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        step = "WSAStartup";
        error = ENOBUFS;
        return kNoSocket;
    }
    const SOCKET s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        step = "socket";
        error = detail::fromWsa(WSAGetLastError());
        return kNoSocket;
    }
    const BOOL one = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&one), sizeof one);
    const sockaddr_in local = detail::socketAddress(address, port);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        step = "bind";
        error = detail::fromWsa(WSAGetLastError());
        ::closesocket(s);
        return kNoSocket;
    }
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
    return static_cast<Socket>(s);
}

#else

Socket openInterfaceUdp(const std::string& name, std::uint32_t, std::uint16_t port, int& error,
                        const char*& step) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        step = "socket";
        error = errno;
        return kNoSocket;
    }
    // Address reuse has to be set before bind to have an effect on it.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    // IFNAMSIZ includes the closing zero, so at 16 a name may have 15 characters. The length is
    // tested first because the kernel would cut a longer name and could match another device; no
    // call has set errno then, hence ENODEV.
    if (name.size() >= IFNAMSIZ ||
        ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.c_str(), static_cast<socklen_t>(name.size() + 1)) != 0) {
        step = "SO_BINDTODEVICE";
        error = name.size() >= IFNAMSIZ ? ENODEV : errno;
        ::close(fd);
        return kNoSocket;
    }
    // The device option already limits the socket to its interface. The wildcard address lets
    // broadcasts in, which a socket bound to the interface's own address would not get on Linux.
    const sockaddr_in local = detail::socketAddress(INADDR_ANY, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        step = "bind";
        error = errno;
        ::close(fd);
        return kNoSocket;
    }
    return fd;
}

#endif

std::string dottedText(std::uint32_t a) {
    // Four octets of three digits and three dots make 15 characters at most. No closing zero is
    // written; the string is built from the two pointers.
    char text[16];
    char* p = text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned octet = (a >> shift) & 0xFF;
        if (octet >= 100) *p++ = static_cast<char>('0' + octet / 100);
        // Tests the whole octet, not the digit, so the inner zero of 105 is kept: 1, then 105 / 10
        // % 10 = 0, then 5. An octet of 7 writes one digit.
        if (octet >= 10) *p++ = static_cast<char>('0' + octet / 10 % 10);
        *p++ = static_cast<char>('0' + octet % 10);
        if (shift) *p++ = '.';
    }
    return std::string(text, p);
}

// Accepts exactly four decimal parts and nothing around them. At most three digits are read per
// part, so `octet` cannot overflow; in "1234" the 4 is then found where a dot or the end must be.
std::optional<std::uint32_t> parseIpv4(const std::string& text) {
    std::uint32_t value = 0;
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && (i >= text.size() || text[i++] != '.')) return std::nullopt;
        const std::size_t start = i;
        std::uint32_t octet = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3)
            octet = octet * 10 + static_cast<std::uint32_t>(text[i++] - '0');
        // Refuses an empty part, one above 255 and a leading zero: some parsers read 010 as octal
        // 8, so the text would be ambiguous. A lone 0 is fine.
        if (i == start || octet > 255 || (text[start] == '0' && i - start > 1)) return std::nullopt;
        value = (value << 8) | octet;
    }
    if (i != text.size()) return std::nullopt;
    return value;
}

void sendScanRequest(Socket s, const std::string& host, std::uint16_t port, const std::uint8_t* data,
                     std::size_t size) {
    // No name is looked up: a host name ends in the exception.
    const auto to = parseIpv4(host);
    if (!to) throw std::runtime_error("Cannot send the scan request to \"" + host + "\": not an IPv4 address");
    int error = 0;
    const std::ptrdiff_t sent = sendTo(s, *to, port, data, size, error);
    if (sent != static_cast<std::ptrdiff_t>(size))
        throw std::runtime_error("Cannot send the scan request to " + host + ": " +
                                 (sent < 0 ? errorText(error) : std::string("cut short")));
}

std::size_t sendToEach(Socket s, std::span<const std::uint32_t> addresses, std::uint16_t port,
                       const std::uint8_t* data, std::size_t size, std::string& why) {
    // A refused address does not stop the others. The count covers all refusals, but `why` tells
    // only the last one's reason and is left alone when there was none.
    std::size_t refused = 0;
    int last = 0;
    for (const std::uint32_t a : addresses) {
        int error = 0;
        if (sendTo(s, a, port, data, size, error) == static_cast<std::ptrdiff_t>(size)) continue;
        ++refused;
        last = error;
    }
    if (refused) {
        switch (last) {
            case ENETUNREACH: why = "no route to the address"; break;
            case EACCES: why = "not allowed (a broadcast address?)"; break;
            case ENOBUFS:
            case EAGAIN: why = "the system's send buffer is full"; break;
            default: why = last ? errorText(last) : "cut short"; break;
        }
    }
    return refused;
}

Socket openInterfaceUdpOrThrow(const std::string& name, std::uint32_t address, std::uint16_t port) {
    int error = 0;
    const char* step = "";
    const Socket s = openInterfaceUdp(name, address, port, error, step);
    if (s == kNoSocket)
        throw std::runtime_error("cannot listen on UDP port " + std::to_string(port) + " of " + name + " (" + step +
                                 "): " + errorText(error));
    return s;
}

void receiveEach(Socket s, const std::function<void(const std::uint8_t*, std::size_t, std::uint32_t)>& onRead) {
    std::vector<std::uint8_t> buffer(2048);
    // At most 64 datagrams per call, so a flood cannot hold the caller here; the rest wait in the
    // socket for the next call.
    for (int i = 0; i < 64; ++i) {
        std::uint32_t peer = 0;
        int error = 0;
        const std::ptrdiff_t n = receiveFrom(s, buffer.data(), buffer.size(), peer, error);
        if (n < 0) return;
        // The same buffer serves the next read, so the callback must copy what it wants to keep.
        // An empty datagram is passed on with size 0.
        if (onRead) onRead(buffer.data(), static_cast<std::size_t>(n), peer);
    }
}

bool sendDatagram(Socket s, std::uint32_t address, std::uint16_t port, const std::uint8_t* data, std::size_t size,
                  std::string& why) {
    int error = 0;
    if (sendTo(s, address, port, data, size, error) == static_cast<std::ptrdiff_t>(size)) return true;
    why = errorText(error);
    return false;
}

}  // namespace platform::os
