/*
 * Helpers for client sockets: one turns host text into an address, the others take a failure from
 * errno to a SocketError and on to the number given to onError.
 */
#include "platform/client_socket.hpp"

#include <cerrno>

namespace platform::client_socket {

std::optional<std::uint32_t> parseDotted(const std::string& text) {
    std::uint32_t value = 0;
    int parts = 0;
    std::size_t i = 0;
    while (true) {
        std::uint32_t part = 0;
        std::size_t digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            part = part * 10 + static_cast<std::uint32_t>(text[i] - '0');
            // Checked at each digit, so a long run of digits cannot overflow: part never exceeds
            // 2559 before it is refused.
            if (part > 255) return std::nullopt;
            ++i;
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        value = (value << 8) | part;
        if (++parts == 4) break;
        if (i >= text.size() || text[i] != '.') return std::nullopt;
        ++i;
    }
    if (i != text.size()) return std::nullopt;
    return value;
}

int errorCode(SocketError error) {
    // Qt counts from 0 (connection refused) and has -1 for unknown.
    const int e = static_cast<int>(error);
    // Refused (0) becomes 1 and NetworkError (7) becomes 8; unknown (-1) would become 0, hence
    // 1000.
    return e < 0 ? 1000 : e + 1;
}

SocketError errorOf(int errnoValue) {
    switch (errnoValue) {
    case ECONNREFUSED:
        return SocketError::ConnectionRefusedError;
    case ETIMEDOUT:
        return SocketError::SocketTimeoutError;
    case EACCES:
    case EPERM:
        return SocketError::SocketAccessError;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return SocketError::SocketResourceError;
    default:  // unreachable, reset, aborted, ...
        return SocketError::NetworkError;
    }
}

}  // namespace platform::client_socket
