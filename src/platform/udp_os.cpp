#include "platform/udp_os.hpp"

#include <cerrno>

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

Socket openInterfaceUdp(const std::string&, std::uint32_t address, std::uint16_t port, int& error,
                        const char*& step) {
    WSADATA data;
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
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    if (name.size() >= IFNAMSIZ ||
        ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.c_str(), static_cast<socklen_t>(name.size() + 1)) != 0) {
        step = "SO_BINDTODEVICE";
        error = name.size() >= IFNAMSIZ ? ENODEV : errno;
        ::close(fd);
        return kNoSocket;
    }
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

}  // namespace platform::os
