// The system calls of a UDP socket that serves one interface (the BOOTP
// and DHCP server's), once for POSIX and once for Windows (Winsock), with
// errors as errno values on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/tcp_os.hpp"

namespace platform::os {

// A non-blocking UDP socket on `port`, broadcast allowed, that takes and
// sends datagrams on the interface `name` alone: on Linux bound to that
// device (SO_BINDTODEVICE, which needs root) at the wildcard address, so
// broadcasts from clients without an address arrive; on Windows, which has
// no such option, bound to the interface's own `address`. kNoSocket with
// `error` set, and `step` naming the call that failed, when none can be made.
Socket openInterfaceUdp(const std::string& name, std::uint32_t address, std::uint16_t port, int& error,
                        const char*& step);
// Datagrams are read and sent with receiveFrom and sendTo (tcp_os.hpp),
// errors named by errorText.

}  // namespace platform::os
