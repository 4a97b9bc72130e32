// The adapter list from QNetworkInterface.
#include <QNetworkInterface>
#include <new>

#include "platform/qt_factories.hpp"

namespace platform {

namespace {

const AddressEntry kNotConnected{"0.0.0.0", "0.0.0.0"};

Adapter adapterOf(const QNetworkInterface& iface) {
    Adapter adapter;
    adapter.name = iface.name().toStdString();
    // An adapter that is down or without a link has no subnet to reach;
    // broadcasting to its addresses would go out by another route.
    const auto flags = iface.flags();
    if (flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::IsRunning)) {
        for (const QNetworkAddressEntry& e : iface.addressEntries()) {
            if (e.ip().protocol() != QAbstractSocket::IPv4Protocol) continue;
            // A missing mask leaves the text empty, and the entry is not served.
            adapter.entries.push_back({e.ip().toString().toStdString(),
                                       e.netmask().isNull() ? std::string() : e.netmask().toString().toStdString()});
        }
    }
    if (adapter.entries.empty()) adapter.entries.push_back(kNotConnected);
    return adapter;
}

}  // namespace

AdapterQuery queryAdapters() {
    AdapterQuery query;
    try {
        for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
            if (iface.flags().testFlag(QNetworkInterface::IsLoopBack)) continue;
            query.adapters.push_back(adapterOf(iface));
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
