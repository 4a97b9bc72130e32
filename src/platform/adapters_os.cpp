// The adapter list from the system: getifaddrs, or GetAdaptersAddresses on
// Windows. Not QNetworkInterface: QtNetwork and the libraries it pulls in
// would be loaded by every start of the window and of odrim for this one call.
#include <cstdint>
#include <cstdio>
#include <new>

#include "platform/qt_factories.hpp"
#include "platform/udp_os.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <vector>
#else
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#endif

namespace platform {

namespace {

const AddressEntry kNotConnected{"0.0.0.0", "0.0.0.0"};


// Each adapter once, in the system's order; an adapter that is down or
// without a link has no subnet to reach (broadcasting to its addresses would
// go out by another route), so it keeps only the 0.0.0.0 entry.
struct Builder {
    std::vector<Adapter>& out;
    Adapter& adapter(const std::string& name) {
        for (Adapter& a : out)
            if (a.name == name) return a;
        out.push_back({name, {}});
        return out.back();
    }
    void finish() {
        for (Adapter& a : out)
            if (a.entries.empty()) a.entries.push_back(kNotConnected);
    }
};

#ifdef _WIN32

bool listAdapters(std::vector<Adapter>& out) {
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int tries = 0; tries < 4 && result == ERROR_BUFFER_OVERFLOW; ++tries) {
        buffer.resize(size);
        result = ::GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                        nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result == ERROR_NO_DATA) return true;
    if (result != NO_ERROR) return false;
    Builder b{out};
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
        if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
        char name[NDIS_IF_MAX_STRING_SIZE + 1] = {};
        if (::ConvertInterfaceLuidToNameA(&a->Luid, name, sizeof name) != NO_ERROR)
            std::snprintf(name, sizeof name, "%s", a->AdapterName);
        Adapter& adapter = b.adapter(name);
        if (a->OperStatus != IfOperStatusUp) continue;
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            if (!u->Address.lpSockaddr || u->Address.lpSockaddr->sa_family != AF_INET) continue;
            const auto* in = reinterpret_cast<const sockaddr_in*>(u->Address.lpSockaddr);
            const unsigned prefix = u->OnLinkPrefixLength;
            const std::uint32_t mask = prefix == 0 ? 0 : prefix >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1);
            adapter.entries.push_back({os::dottedText(ntohl(in->sin_addr.s_addr)), os::dottedText(mask)});
        }
    }
    b.finish();
    return true;
}

#else

bool listAdapters(std::vector<Adapter>& out) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    Builder b{out};
    try {
        for (const ifaddrs* i = list; i; i = i->ifa_next) {
            if (!i->ifa_name || (i->ifa_flags & IFF_LOOPBACK)) continue;
            Adapter& adapter = b.adapter(i->ifa_name);
            const bool reachable = (i->ifa_flags & IFF_UP) && (i->ifa_flags & IFF_RUNNING);
            if (!reachable || !i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
            const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            // A missing mask leaves the text empty, and the entry is not served.
            const auto* mask = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask);
            adapter.entries.push_back({os::dottedText(ntohl(in->sin_addr.s_addr)),
                                       mask ? os::dottedText(ntohl(mask->sin_addr.s_addr)) : std::string()});
        }
        b.finish();
    } catch (...) {
        ::freeifaddrs(list);
        throw;
    }
    ::freeifaddrs(list);
    return true;
}

#endif

}  // namespace

AdapterQuery queryAdapters() {
    AdapterQuery query;
    try {
        if (!listAdapters(query.adapters)) {
            query.adapters.clear();
            query.status = AdapterQuery::Status::QueryFailed;
            return query;
        }
    } catch (const std::bad_alloc&) {
        query.adapters.clear();
        query.status = AdapterQuery::Status::AllocationFailed;
        return query;
    }
    if (query.adapters.empty()) query.status = AdapterQuery::Status::NoAdapters;
    return query;
}

}  // namespace platform
