// The system calls of a UDP socket that serves one interface (the BOOTP
// and DHCP server's), once for POSIX and once for Windows (Winsock), with
// errors as errno values on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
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

// What both loops' UDP sockets do over those calls (the window's Qt ones
// and odrim's poll ones).

// The address as dotted text. By hand: the scan's reader does this for every
// datagram, and a formatted print costs more than its other work on one.
std::string dottedText(std::uint32_t address);
// Four decimal parts of 0..255 without leading zeros, as inet_pton takes
// them; names are never looked up.
std::optional<std::uint32_t> parseIpv4(const std::string& text);
// The scan request to `host`; std::runtime_error, saying why, when it
// could not go whole.
void sendScanRequest(Socket s, const std::string& host, std::uint16_t port, const std::uint8_t* data,
                     std::size_t size);
// The datagram to each address: how many were refused, and `why` the last was.
std::size_t sendToEach(Socket s, std::span<const std::uint32_t> addresses, std::uint16_t port,
                       const std::uint8_t* data, std::size_t size, std::string& why);
// openInterfaceUdp, or std::runtime_error naming the port, the interface
// and the failed step.
Socket openInterfaceUdpOrThrow(const std::string& name, std::uint32_t address, std::uint16_t port);
// Each datagram waiting, a bounded number so a flood cannot hold the loop
// (the next wake takes the rest), with its sender.
void receiveEach(Socket s, const std::function<void(const std::uint8_t*, std::size_t, std::uint32_t)>& onRead);
// One datagram, whole, or false with `why`.
bool sendDatagram(Socket s, std::uint32_t address, std::uint16_t port, const std::uint8_t* data, std::size_t size,
                  std::string& why);

}  // namespace platform::os
