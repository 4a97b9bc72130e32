// The operating system's adapter list: per adapter its IPv4 entries.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct AddressEntry {
    std::string address;  // dotted
    std::string mask;     // dotted
};

struct Adapter {
    std::string name;
    std::vector<AddressEntry> entries;  // an adapter without IPv4 has one 0.0.0.0 entry
};

struct AdapterQuery {
    enum class Status { Ok, NoAdapters, AllocationFailed, QueryFailed };
    Status status = Status::Ok;
    std::vector<Adapter> adapters;
};

// Asks the system (getifaddrs, or GetAdaptersAddresses on Windows).
AdapterQuery queryAdapters();

}  // namespace platform
