// What the TCP and UDP system calls share (only for platform/*_os.cpp, after
// the system's socket headers): the IPv4 socket address, and Winsock's codes
// in errno's terms, as errorText names them and the sockets' callers read them.
#pragma once

#include <cerrno>
#include <cstdint>

namespace platform::os::detail {

// Address and port in host order, as the system wants them.
inline sockaddr_in socketAddress(std::uint32_t address, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(address);
  return a;
}

#ifdef _WIN32
inline int fromWsa(int e) {
  switch (e) {
  case WSAEWOULDBLOCK:
    return EWOULDBLOCK;
  case WSAEINPROGRESS:
    return EINPROGRESS;
  case WSAECONNREFUSED:
    return ECONNREFUSED;
  case WSAETIMEDOUT:
    return ETIMEDOUT;
  case WSAECONNRESET:
    return ECONNRESET;
  case WSAECONNABORTED:
    return ECONNABORTED;
  case WSAENETUNREACH:
    return ENETUNREACH;
  case WSAEHOSTUNREACH:
    return EHOSTUNREACH;
  case WSAEACCES:
    return EACCES;
  case WSAEADDRINUSE:
    return EADDRINUSE;
  case WSAEADDRNOTAVAIL:
    return EADDRNOTAVAIL;
  case WSAEMFILE:
    return EMFILE;
  case WSAENOBUFS:
    return ENOBUFS;
  default:
    return e;
  }
}
#endif

} // namespace platform::os::detail
