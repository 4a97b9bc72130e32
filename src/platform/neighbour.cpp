/*
 * Looks up one IPv4 address in the Linux kernel's neighbour table over a netlink socket opened for
 * the call; on other systems the answer is Unknown without looking. One request asks for the whole
 * IPv4 table, and the replies are walked in three nested loops: datagrams, the messages in each,
 * the attributes in each message. An entry changes the result only when its destination attribute
 * matches the address. A failed or timed-out receive ends the walk with whatever was found so far.
 */
#include "platform/neighbour.hpp"

#ifdef __linux__
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#endif

namespace platform {

#ifdef __linux__

Neighbour neighbourState(std::uint32_t address, int withinMs) {
    const int s = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (s < 0) return Neighbour::Unknown;
    timeval wait{1, 0};  // the kernel answers at once; this only guards
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    struct {
        nlmsghdr header;
        ndmsg message;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.message.ndm_family = AF_INET;
    // nl_pid stays 0, which addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(s, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        ::close(s);
        return Neighbour::Unknown;
    }
    const long ticks = ::sysconf(_SC_CLK_TCK) > 0 ? ::sysconf(_SC_CLK_TCK) : 100;
    // The table holds addresses in network order.
    const std::uint32_t wanted = htonl(address);
    Neighbour found = Neighbour::Unknown;
    bool end = false;
    alignas(nlmsghdr) char buf[16384];
    // The netlink macros' casts do not pass the build's warnings; the same
    // walk with sizes as sizes.
    constexpr std::size_t kAlign = 4;
    // Rounds up to a multiple of 4: 13 gives 16, 16 stays 16.
    const auto aligned = [](std::size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); };
    while (!end) {
        const ssize_t got = ::recv(s, buf, sizeof buf, 0);
        if (got <= 0) break;
        const std::size_t n = static_cast<std::size_t>(got);
        for (std::size_t at = 0; at + sizeof(nlmsghdr) <= n;) {
            nlmsghdr h{};
            std::memcpy(&h, buf + at, sizeof h);
            // A length under the header's could stop the walk from advancing, and one past n would
            // read beyond what came.
            if (h.nlmsg_len < sizeof h || at + h.nlmsg_len > n) break;
            const char* body = buf + at + aligned(sizeof h);
            const std::size_t bodySize = h.nlmsg_len - aligned(sizeof h);
            // Moved on before the `continue`s below, so a skipped message is not read again.
            at += aligned(h.nlmsg_len);
            if (h.nlmsg_type == NLMSG_DONE || h.nlmsg_type == NLMSG_ERROR) {
                end = true;
                break;
            }
            if (h.nlmsg_type != RTM_NEWNEIGH || bodySize < sizeof(ndmsg)) continue;
            ndmsg m{};
            std::memcpy(&m, body, sizeof m);
            if (m.ndm_family != AF_INET) continue;
            bool ours = false;
            long confirmedMs = -1;
            for (std::size_t a = aligned(sizeof m); a + sizeof(rtattr) <= bodySize;) {
                rtattr attr{};
                std::memcpy(&attr, body + a, sizeof attr);
                if (attr.rta_len < sizeof attr || a + attr.rta_len > bodySize) break;
                const char* data = body + a + aligned(sizeof attr);
                const std::size_t size = attr.rta_len - aligned(sizeof attr);
                if (attr.rta_type == NDA_DST && size == 4) {
                    ours = std::memcmp(data, &wanted, 4) == 0;
                } else if (attr.rta_type == NDA_CACHEINFO && size >= sizeof(nda_cacheinfo)) {
                    nda_cacheinfo info{};
                    std::memcpy(&info, data, sizeof info);
                    // ndm_confirmed is an age in clock ticks: 250 at 100 a second is 2500 ms.
                    confirmedMs = static_cast<long>(info.ndm_confirmed) * 1000 / ticks;
                }
                a += aligned(attr.rta_len);
            }
            if (!ours) continue;
            // Judged after the attribute loop, so their order does not matter. With withinMs 3000,
            // a reachable entry confirmed 2500 ms ago is Answered; at 3500 ms `found` stays as it
            // was.
            if (m.ndm_state & NUD_INCOMPLETE) found = Neighbour::Resolving;
            else if ((m.ndm_state & NUD_REACHABLE) && confirmedMs >= 0 && confirmedMs <= withinMs)
                found = Neighbour::Answered;
        }
    }
    ::close(s);
    return found;
}

#else

Neighbour neighbourState(std::uint32_t, int) { return Neighbour::Unknown; }

#endif

}  // namespace platform
