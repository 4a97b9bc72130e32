// The simulated encoder's objects and how it answers one encapsulation frame.
// No sockets here: the network loop hands in complete frames and sends what
// comes back, with whatever faults it was asked to inject.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sim {

using Bytes = std::vector<std::uint8_t>;

// Operations that faults can be attached to.
enum class Op {
    ListIdentity,
    RegisterSession,
    GetMac,
    GetParams,
    SetParams,
    Save,
    GetIp,
    SetIp,
    Switch,
    GetPosition,
    GetVelocity,
    SetControl,
    Reset,
    Other,
};

std::optional<Op> opFromName(const std::string& name);
const char* opName(Op op);

struct Refusal {
    std::uint8_t generalStatus = 0;
    std::optional<std::uint16_t> extStatus;  // one additional status word when set
};

struct Identity {
    std::uint16_t vendor = 0;
    std::uint16_t deviceType = 0x22;
    std::uint16_t productCode = 20;
    std::uint8_t revMajor = 1;
    std::uint8_t revMinor = 7;
    std::uint16_t status = 0;
    std::array<std::uint8_t, 4> serial = {0x12, 0x34, 0x56, 0x78};
    std::string name = "KT40 Absolute Rotary Encoder";
    std::uint8_t state = 0x03;
};

// The 22-byte Interface Configuration, addresses in host order.
struct IpConfig {
    std::uint32_t ip = 0;
    std::uint32_t mask = 0;
    std::uint32_t gateway = 0;
    std::uint32_t ns1 = 0;
    std::uint32_t ns2 = 0;
    std::string domain;
    Bytes encode() const;
};

// What a device answers for the objects and attributes it lacks.
struct Lacks {
    std::set<unsigned> objects;                            // 0x05
    std::set<std::pair<unsigned, unsigned>> attributes;    // class, attribute: 0x14
};

struct Config {
    Identity identity;
    // Configuration Control's method at the factory: 0 static, 1 BOOTP, 2 DHCP.
    std::uint32_t factoryControl = 0;
    std::optional<IpConfig> factoryIp;  // what a factory reset goes back to
    std::string hostName;
    std::uint32_t linkSpeed = 100;
    std::uint32_t linkFlags = 0x0F;  // link up, full duplex, negotiated
    Lacks lacks;
    // Get replies of these attributes (class, attribute) cut to this many bytes.
    std::map<std::pair<unsigned, unsigned>, std::size_t> truncate;
    std::array<std::uint8_t, 6> mac = {0x02, 0x4B, 0x54, 0x40, 0x00, 0x01};
    double rpm = 60.0;
    std::optional<double> timeStepMs;  // shaft clock advances per position/velocity read
    std::map<Op, Refusal> refuse;
    std::set<Op> silent;
    bool badNameLength = false;
};

// Persisted across restarts with --state.
struct Persisted {
    std::array<std::uint8_t, 8> params = {0, 0, 0x00, 0x10, 0x00, 0, 0x0F, 0x1F};
    std::optional<IpConfig> ip;         // configuration in use
    bool ipStored = false;              // ip came from the state file, not the command line
    std::optional<IpConfig> pendingIp;  // written, takes effect at next start
    std::string protocol = "ethernet-ip";
    std::optional<std::uint32_t> control;  // Configuration Control, once written
};

bool loadState(const std::string& path, Persisted& out, std::string& error);
bool saveState(const std::string& path, const Persisted& p, std::string& error);

// What handling one frame produced, for the caller and the log.
struct Outcome {
    std::optional<Bytes> reply;  // nullopt: nothing is sent
    std::string kind;            // ListIdentity, RegisterSession, Get, Set, Save, Other
    std::optional<Op> op;
    bool hasPath = false;
    std::vector<unsigned> path;  // class, instance[, attribute]
    Bytes requestData;
    std::optional<int> generalStatus;
    std::optional<std::uint32_t> encapStatus;  // header-only or RegisterSession status
    Bytes replyData;                           // Get reply data
    std::optional<std::int32_t> value;         // position or velocity sent
    std::string note;                          // e.g. protocol asked for
    bool closeConnection = false;
    bool stateChanged = false;
    std::optional<std::uint8_t> restart;  // an accepted Identity Reset: its type
};

struct Session {
    std::set<std::uint32_t> handles;
};

class Device {
public:
    Device(Config cfg, Persisted persisted, std::uint16_t port);

    // localAddr: the address the request came in on (host order), used when
    // the configuration does not name one.
    Outcome handle(const std::uint8_t* frame, std::size_t size, Session* session, std::uint32_t localAddr,
                   bool udp, double nowSeconds);

    // While muted every request is read and logged but none is answered or executed.
    void setMuted(bool m) { muted_ = m; }
    void setPort(std::uint16_t p) { port_ = p; }

    Bytes listIdentityReply(const std::uint8_t* context, std::uint32_t localAddr) const;

    const Persisted& persisted() const { return persisted_; }
    // The restart an Identity Reset asked for: a written configuration takes
    // effect; type 1 restores the factory settings first.
    void restart(std::uint8_t type);
    std::uint32_t control() const { return persisted_.control.value_or(cfg_.factoryControl); }
    // Counted for the Ethernet Link's interface counters.
    void countIn(std::size_t bytes) {
        inOctets_ += static_cast<std::uint32_t>(bytes);
        ++inPackets_;
    }
    void countOut(std::size_t bytes) {
        outOctets_ += static_cast<std::uint32_t>(bytes);
        ++outPackets_;
    }
    const std::array<std::uint8_t, 8>& workingParams() const { return working_; }
    std::uint32_t currentAddress() const { return persisted_.ip ? persisted_.ip->ip : 0; }

    // Position and velocity at shaft time t (seconds).
    std::int32_t positionAt(double t) const;
    std::int32_t velocity() const;

private:
    void handleRR(const std::uint8_t* frame, std::size_t size, Outcome& out, double now, bool execute);
    // Fills reply with the Message Router reply; false when nothing is answered.
    bool messageRouter(const std::uint8_t* mr, std::size_t len, Outcome& out, double now, bool execute,
                       Bytes& reply);
    std::uint8_t getAttribute(unsigned cls, unsigned inst, unsigned attr, Bytes& data, Outcome& out, double now);
    std::uint8_t setAttribute(unsigned cls, unsigned inst, unsigned attr, Outcome& out);
    bool getAttributeExists(unsigned cls, unsigned attr) const;
    double shaftTime(double now);

    Config cfg_;
    Persisted persisted_;
    std::array<std::uint8_t, 8> working_;
    std::uint16_t port_;
    std::uint32_t nextHandle_;
    double steppedTime_ = 0;
    bool muted_ = false;
    std::uint32_t local_ = 0;  // address the current request came in on
    std::uint32_t inOctets_ = 0, inPackets_ = 0, outOctets_ = 0, outPackets_ = 0;
};

std::string hex(const Bytes& b);
std::string dotted(std::uint32_t hostOrder);
bool parseDotted(const std::string& s, std::uint32_t& hostOrder);
// Checks a real configuration as the device firmware does.
bool validIpConfig(const IpConfig& c);

}  // namespace sim
