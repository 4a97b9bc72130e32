/*
 * Plays an EtherNet/IP encoder: handle() turns one request frame into an Outcome holding the
 * reply, if any, and a record of what was asked. Explicit messages (0x6F) go on to handleRR, which
 * unpacks the items, then to messageRouter, which parses the path, applies the configured faults
 * and calls getAttribute or setAttribute. Parameters written act at once through working_ but
 * outlive a restart only after the save service copies them to persisted_; a written address waits
 * in pendingIp until restart(). loadState and saveState carry Persisted to and from a text file;
 * requests that alter it set stateChanged.
 */
#include "device.hpp"

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace sim {

namespace {

constexpr std::size_t kHeader = 24;

// Encapsulation status codes.
constexpr std::uint32_t kEncInvalidCommand = 0x0001;
constexpr std::uint32_t kEncBadData = 0x0003;
constexpr std::uint32_t kEncInvalidSession = 0x0064;
constexpr std::uint32_t kEncInvalidLength = 0x0065;
constexpr std::uint32_t kEncUnsupportedVersion = 0x0069;

// CIP general status codes.
constexpr std::uint8_t kOk = 0x00;
constexpr std::uint8_t kPathSegmentError = 0x04;
constexpr std::uint8_t kPathUnknown = 0x05;
constexpr std::uint8_t kServiceNotSupported = 0x08;
constexpr std::uint8_t kInvalidValue = 0x09;
constexpr std::uint8_t kNotSettable = 0x0E;
constexpr std::uint8_t kNotEnoughData = 0x13;
constexpr std::uint8_t kAttributeNotSupported = 0x14;
constexpr std::uint8_t kTooMuchData = 0x15;
constexpr std::uint8_t kStateConflict = 0x0C;
constexpr std::uint8_t kInvalidParameter = 0x20;
constexpr std::uint8_t kResetSvc = 0x05;

// Services are numbered apart from the statuses above: 0x0E is both the get service and
// kNotSettable, and 0x05 both kResetSvc and kPathUnknown, so the names are not interchangeable
// though the values match.
constexpr std::uint8_t kGet = 0x0E;
constexpr std::uint8_t kSet = 0x10;
constexpr std::uint8_t kSaveSvc = 0x16;

// Counts per revolution without scaling, and revolutions of the multi-turn range.
constexpr std::int64_t kFullResolution = 8192;
constexpr std::int64_t kTurns = 4096;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put16be(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
void put32be(Bytes& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Header echoing the request's session and sender context.
Bytes header(std::uint16_t command, std::uint32_t session, std::uint32_t status, const std::uint8_t* context) {
    // The length at bytes 2 and 3 starts as zero, which suits a reply of the header alone; a
    // caller that appends data must finish with fixLength. The context lands at bytes 12 to 19.
    Bytes h;
    h.reserve(64);
    put16(h, command);
    put16(h, 0);
    put32(h, session);
    put32(h, status);
    h.insert(h.end(), context, context + 8);
    put32(h, 0);
    return h;
}
void fixLength(Bytes& frame) {
    // Counts what follows the 24-byte header: a ListInterfaces reply of 26 bytes gets 2. The frame
    // must hold at least the header, or the subtraction wraps.
    const auto n = static_cast<std::uint16_t>(frame.size() - kHeader);
    frame[2] = static_cast<std::uint8_t>(n);
    frame[3] = static_cast<std::uint8_t>(n >> 8);
}

// A protocol switch arrives as an address record of 22 bytes, all zero but for the pattern in
// bytes 4 to 7, where the mask would stand.
bool isSwitchPattern(const Bytes& d, std::uint8_t pattern) {
    if (d.size() != 22) return false;
    for (std::size_t i = 0; i < d.size(); ++i) {
        const std::uint8_t want = (i >= 4 && i < 8) ? pattern : 0;
        if (d[i] != want) return false;
    }
    return true;
}

// Reads d[0] to d[7], so the caller checks the size first. Bytes 2 to 4 hold the counts per turn
// and byte 5 must be 0, which keeps the count to 24 bits. A count of 0 passes; with scaling on,
// positionAt then answers 0.
bool validParams(const Bytes& d) {
    if (d[0] > 1 || d[1] > 1 || d[5] != 0) return false;
    const std::uint16_t fmt = le16(&d[6]);
    return fmt == 0x1F04 || fmt == 0x1F05 || fmt == 0x1F07 || fmt == 0x1F0F;
}

}  // namespace

const char* opName(Op op) {
    switch (op) {
        case Op::ListIdentity: return "list-identity";
        case Op::RegisterSession: return "register-session";
        case Op::GetMac: return "get-mac";
        case Op::GetParams: return "get-params";
        case Op::SetParams: return "set-params";
        case Op::Save: return "save";
        case Op::GetIp: return "get-ip";
        case Op::SetIp: return "set-ip";
        case Op::Switch: return "switch";
        case Op::GetPosition: return "get-position";
        case Op::GetVelocity: return "get-velocity";
        case Op::SetControl: return "set-control";
        case Op::Reset: return "reset";
        case Op::Other: return "other";
    }
    return "?";
}

std::optional<Op> opFromName(const std::string& name) {
    // Relies on the enumerators running from 0 without gaps and on Other being the last; one added
    // after it would not be found by name.
    for (int i = 0; i <= static_cast<int>(Op::Other); ++i) {
        const auto op = static_cast<Op>(i);
        if (name == opName(op)) return op;
    }
    return std::nullopt;
}

std::string hex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    s.reserve(b.size() * 2);
    for (auto c : b) {
        s.push_back(digits[c >> 4]);
        s.push_back(digits[c & 15]);
    }
    return s;
}

static bool unhex(const std::string& s, Bytes& out) {
    if (s.size() % 2) return false;
    out.clear();
    for (std::size_t i = 0; i < s.size(); i += 2) {
        unsigned v = 0;
        if (std::sscanf(s.c_str() + i, "%2x", &v) != 1) return false;
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return true;
}

std::string dotted(std::uint32_t a) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    return buf;
}

bool parseDotted(const std::string& s, std::uint32_t& out) {
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(s.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4) return false;
    if (a > 255 || b > 255 || c > 255 || d > 255) return false;
    out = (a << 24) | (b << 16) | (c << 8) | d;
    return true;
}

Bytes IpConfig::encode() const {
    Bytes b;
    put32(b, ip);
    put32(b, mask);
    put32(b, gateway);
    put32(b, ns1);
    put32(b, ns2);
    // The length is that of the name alone, without the pad byte that keeps the record even: "abc"
    // writes 3 and makes 22 + 3 + 1 = 26 bytes.
    put16(b, static_cast<std::uint16_t>(domain.size()));
    b.insert(b.end(), domain.begin(), domain.end());
    if (domain.size() % 2) b.push_back(0);
    return b;
}

static std::optional<IpConfig> decodeIp(const Bytes& d) {
    if (d.size() < 22) return std::nullopt;
    IpConfig c;
    c.ip = le32(&d[0]);
    c.mask = le32(&d[4]);
    c.gateway = le32(&d[8]);
    c.ns1 = le32(&d[12]);
    c.ns2 = le32(&d[16]);
    const std::size_t n = le16(&d[20]);
    if (d.size() < 22 + n) return std::nullopt;
    c.domain.assign(d.begin() + 22, d.begin() + 22 + static_cast<long>(n));
    return c;
}

bool validIpConfig(const IpConfig& c) {
    const std::uint32_t inv = ~c.mask;
    if (c.mask == 0 || ((inv + 1) & inv) != 0) return false;  // one run of ones from the top
    const std::uint32_t first = c.ip >> 24;
    if (first == 0 || first == 127 || first >= 224) return false;
    const std::uint32_t host = c.ip & inv;
    if (host == 0 || host == inv) return false;
    if (c.gateway != 0 && ((c.gateway ^ c.ip) & c.mask) != 0) return false;
    return true;
}

// Reads pairs of key and value split by white space. On failure out may already hold the entries
// before the bad one, so it is not to be used then.
bool loadState(const std::string& path, Persisted& out, std::string& error) {
    std::ifstream in(path);
    if (!in) return true;  // first power-up: factory settings
    std::string key, value;
    while (in >> key >> value) {
        Bytes b;
        // Protocol and control are taken before unhex: the one is a word, and the other is written
        // by saveState without leading zeros, so it may have an odd number of digits.
        if (key == "protocol") {
            out.protocol = value;
            continue;
        }
        if (key == "control") {
            char* end = nullptr;
            const unsigned long v = std::strtoul(value.c_str(), &end, 16);
            // *end refuses anything left over after the number, and the upper bound matters where
            // unsigned long has 64 bits.
            if (value.empty() || *end || v > 0xFFFFFFFFul) {
                error = "bad value for control";
                return false;
            }
            out.control = static_cast<std::uint32_t>(v);
            continue;
        }
        if (!unhex(value, b)) {
            error = "bad value for " + key;
            return false;
        }
        if (key == "params" && b.size() == 8) {
            std::copy(b.begin(), b.end(), out.params.begin());
        } else if (key == "ip") {
            out.ip = decodeIp(b);
            out.ipStored = out.ip.has_value();
        } else if (key == "pending-ip") {
            out.pendingIp = decodeIp(b);
        } else {
            error = "unknown or malformed entry " + key;
            return false;
        }
    }
    return true;
}

bool saveState(const std::string& path, const Persisted& p, std::string& error) {
    // Written beside the target and renamed over it, so a write that fails halfway leaves the old
    // state file as it was.
    const std::string tmp = path + ".tmp";
    {
        std::ofstream o(tmp, std::ios::trunc);
        if (!o) {
            error = "cannot write " + tmp;
            return false;
        }
        o << "params " << hex(Bytes(p.params.begin(), p.params.end())) << "\n";
        // A factory address, for which restart() sets ipStored to false, is left out, so that the
        // next load does not take it for a stored one.
        if (p.ip && p.ipStored) o << "ip " << hex(p.ip->encode()) << "\n";
        if (p.pendingIp) o << "pending-ip " << hex(p.pendingIp->encode()) << "\n";
        o << "protocol " << p.protocol << "\n";
        if (p.control) {
            char c[16];
            std::snprintf(c, sizeof c, "%x", static_cast<unsigned>(*p.control));
            o << "control " << c << "\n";
        }
        // Flushing here brings out errors such as a full disk before the rename; the end of the
        // block then closes the file.
        if (!o.flush()) {
            error = "cannot write " + tmp;
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        error = "cannot replace " + path;
        return false;
    }
    return true;
}

// working_ copies from the member, as the parameter has been moved from by then; persisted_ must
// therefore be declared before working_ in the class, since members are initialised in that order.
Device::Device(Config cfg, Persisted persisted, std::uint16_t port)
    : cfg_(std::move(cfg)), persisted_(std::move(persisted)), working_(persisted_.params), port_(port) {
    std::random_device rd;
    nextHandle_ = rd() | 1u;
}

// With timeStepMs set, the clock is ignored and time moves by one step for each call, so the
// readings depend on how many came before and not on when they are asked for: a step of 10 adds
// 0.01 s each time.
double Device::shaftTime(double now) {
    if (!cfg_.timeStepMs) return now;
    steppedTime_ += *cfg_.timeStepMs / 1000.0;
    return steppedTime_;
}

static std::int64_t countsPerRev(const std::array<std::uint8_t, 8>& p) {
    if (p[1] == 0) return kFullResolution;
    return static_cast<std::int64_t>(p[2]) | (static_cast<std::int64_t>(p[3]) << 8) |
           (static_cast<std::int64_t>(p[4]) << 16);
}

std::int32_t Device::positionAt(double t) const {
    const std::int64_t cpr = countsPerRev(working_);
    std::int64_t range = cpr * kTurns;
    // Positions stay below 2^31 so that the cast to 32 bits fits. Full resolution gives 8192 *
    // 4096 = 33554432 and is not capped; 1000000 counts a turn would give 4096000000 and is.
    if (range > (std::int64_t{1} << 31)) range = std::int64_t{1} << 31;
    if (range <= 0) return 0;
    auto counts = static_cast<std::int64_t>(std::floor(cfg_.rpm / 60.0 * t * static_cast<double>(cpr)));
    if (working_[0] == 1) counts = -counts;
    counts %= range;
    // % keeps the sign of the dividend, so a reversed shaft needs the range added. At full
    // resolution, 60 rpm and 1.5 s, counts is 12288; reversed it is -12288, which becomes
    // 33542144.
    if (counts < 0) counts += range;
    return static_cast<std::int32_t>(counts);
}

std::int32_t Device::velocity() const {
    const double cpr = static_cast<double>(countsPerRev(working_));
    const double cps = cfg_.rpm / 60.0 * cpr;
    double v = cfg_.rpm;
    // At 60 rpm and 8192 counts a turn, 0x1F04 gives 8192 counts per second, 0x1F05 gives 8.192
    // per millisecond, rounded to 8, 0x1F07 gives 491520 per minute, and the remaining format
    // leaves rpm, 60.
    switch (le16(&working_[6])) {
        case 0x1F04: v = cps; break;
        case 0x1F05: v = cps / 1000.0; break;
        case 0x1F07: v = cps * 60.0; break;
        default: break;
    }
    if (working_[0] == 1) v = -v;
    return static_cast<std::int32_t>(std::llround(v));
}

Bytes Device::listIdentityReply(const std::uint8_t* context, std::uint32_t localAddr) const {
    const Identity& id = cfg_.identity;
    std::uint32_t addr = currentAddress();
    if (addr == 0) addr = localAddr;
    Bytes f = header(0x63, 0, 0, context);
    put16(f, 1);
    put16(f, 0x0C);
    // 34 is everything after this field but the name: 2 for the version, 16 for the socket
    // address, 10 for vendor to status, 4 for the serial number, and one each for the name length
    // and the state.
    put16(f, static_cast<std::uint16_t>(34 + id.name.size()));
    put16(f, 1);
    put16be(f, 2);
    put16be(f, port_);
    put32be(f, addr);
    f.insert(f.end(), 8, 0);
    put16(f, id.vendor);
    put16(f, id.deviceType);
    put16(f, id.productCode);
    f.push_back(id.revMajor);
    f.push_back(id.revMinor);
    put16(f, id.status);
    f.insert(f.end(), id.serial.begin(), id.serial.end());
    // badNameLength makes the name claim 255 bytes whatever its real size, while the item length
    // above stays true, so the two disagree.
    f.push_back(cfg_.badNameLength ? 0xFF : static_cast<std::uint8_t>(id.name.size()));
    f.insert(f.end(), id.name.begin(), id.name.end());
    f.push_back(id.state);
    fixLength(f);
    return f;
}

// frame must hold the full 24-byte header, as command, context and handle are read without a size
// check. session is used for TCP commands alone, so it must not be null when udp is false.
Outcome Device::handle(const std::uint8_t* frame, std::size_t size, Session* session, std::uint32_t localAddr,
                       bool udp, double now) {
    Outcome out;
    local_ = localAddr;
    const std::uint16_t cmd = le16(frame);
    const std::uint8_t* context = frame + 12;
    // A muted device still records what it was asked, for which handleRR parses without executing,
    // so no service runs. The reply is reset afterwards because handleRR sets one for a malformed
    // frame.
    if (muted_) {
        out.kind = cmd == 0x63 ? "ListIdentity" : cmd == 0x65 ? "RegisterSession" : "Other";
        if (cmd == 0x63) out.op = Op::ListIdentity;
        if (cmd == 0x65) out.op = Op::RegisterSession;
        if (cmd == 0x6F && !udp) handleRR(frame, size, out, now, false);
        out.reply.reset();
        out.encapStatus.reset();
        return out;
    }
    switch (cmd) {
        case 0x63: {
            out.kind = "ListIdentity";
            out.op = Op::ListIdentity;
            if (cfg_.silent.count(Op::ListIdentity)) return out;
            out.reply = listIdentityReply(context, localAddr);
            out.encapStatus = 0;
            return out;
        }
        case 0x04: {  // ListServices: the one communications service
            out.kind = "Other";
            Bytes f = header(0x04, 0, 0, context);
            put16(f, 1);
            put16(f, 0x100);
            put16(f, 20);
            put16(f, 1);
            put16(f, 0x0120);
            const char name[16] = "Communications";
            f.insert(f.end(), name, name + 16);
            fixLength(f);
            out.reply = f;
            out.encapStatus = 0;
            return out;
        }
        default: break;
    }
    if (udp) {  // nothing else is answered on UDP
        out.kind = "Other";
        return out;
    }
    const std::uint32_t handle = le32(frame + 4);
    switch (cmd) {
        case 0x65: {
            out.kind = "RegisterSession";
            out.op = Op::RegisterSession;
            out.requestData.assign(frame + kHeader, frame + size);
            if (cfg_.silent.count(Op::RegisterSession)) return out;
            // The first failing check decides the status: length, then version, then a configured
            // refusal, where a general status of 0 is replaced by 0x02 so that it still refuses.
            std::uint32_t status = 0;
            if (size != kHeader + 4) {
                status = kEncInvalidLength;
            } else if (le16(frame + 24) != 1) {
                status = kEncUnsupportedVersion;
            } else if (auto r = cfg_.refuse.find(Op::RegisterSession); r != cfg_.refuse.end()) {
                status = r->second.generalStatus ? r->second.generalStatus : 0x02;
            }
            std::uint32_t h = 0;
            if (status == 0) {
                h = nextHandle_;
                // Steps on to a different handle for the next registration, passing over 0. The
                // one just given out is valid only in this Session, where 0x6F looks it up.
                nextHandle_ = nextHandle_ * 2654435761u + 0x9E37u;
                if (nextHandle_ == 0) nextHandle_ = 1;
                session->handles.insert(h);
            }
            Bytes f = header(0x65, h, status, context);
            if (size >= kHeader + 4) {
                f.insert(f.end(), frame + 24, frame + 28);
            } else {
                put16(f, 1);
                put16(f, 0);
            }
            fixLength(f);
            out.reply = f;
            out.encapStatus = status;
            return out;
        }
        case 0x66:  // UnRegisterSession: no reply, the device drops the connection
            out.kind = "Other";
            session->handles.erase(handle);
            out.closeConnection = true;
            return out;
        case 0x00:  // NOP: never answered
            out.kind = "Other";
            return out;
        case 0x64: {  // ListInterfaces: none
            out.kind = "Other";
            Bytes f = header(0x64, 0, 0, context);
            put16(f, 0);
            fixLength(f);
            out.reply = f;
            out.encapStatus = 0;
            return out;
        }
        case 0x6F: {
            // A request with an unregistered handle is still parsed, without executing, so the
            // outcome names the operation; whatever reply handleRR made is then replaced by the
            // session error.
            const bool known = session->handles.count(handle) != 0;
            handleRR(frame, size, out, now, known);
            if (!known) {
                out.reply = header(0x6F, handle, kEncInvalidSession, context);
                out.encapStatus = kEncInvalidSession;
            }
            return out;
        }
        default: {
            out.kind = "Other";
            out.reply = header(cmd, handle, kEncInvalidCommand, context);
            out.encapStatus = kEncInvalidCommand;
            return out;
        }
    }
}

void Device::handleRR(const std::uint8_t* frame, std::size_t size, Outcome& out, double now, bool execute) {
    out.kind = "Other";
    const std::uint32_t handle = le32(frame + 4);
    const std::uint8_t* context = frame + 12;
    auto bad = [&] {
        out.reply = header(0x6F, handle, kEncBadData, context);
        out.encapStatus = kEncBadData;
    };
    if (size < kHeader + 8) return bad();
    std::size_t off = kHeader + 6;
    const std::uint16_t count = le16(frame + off);
    off += 2;
    const std::uint8_t* mr = nullptr;
    std::size_t mrLen = 0;
    bool nullAddress = false;
    for (std::uint16_t i = 0; i < count; ++i) {
        // Both the item's head and its data are checked against the frame before being used, since
        // the lengths come from the sender.
        if (off + 4 > size) return bad();
        const std::uint16_t type = le16(frame + off);
        const std::uint16_t len = le16(frame + off + 2);
        off += 4;
        if (off + len > size) return bad();
        if (type == 0x0000 && len == 0) nullAddress = true;
        if (type == 0x00B2) {
            mr = frame + off;
            mrLen = len;
        }
        off += len;
    }
    // Exactly two items are taken, in either order: the empty address item and the unconnected
    // data 0x00B2, which needs at least the service and the path size.
    if (!nullAddress || mr == nullptr || count != 2 || mrLen < 2) return bad();

    Bytes mrReply;
    if (!messageRouter(mr, mrLen, out, now, execute, mrReply) || !execute) return;
    Bytes f = header(0x6F, handle, 0, context);
    put32(f, 0);  // interface handle
    put16(f, 0);  // timeout
    put16(f, 2);
    put16(f, 0x0000);
    put16(f, 0);
    put16(f, 0x00B2);
    put16(f, static_cast<std::uint16_t>(mrReply.size()));
    f.insert(f.end(), mrReply.begin(), mrReply.end());
    fixLength(f);
    out.reply = std::move(f);
    out.encapStatus = 0;
}

// Instance 0 is the class itself; class 0x04 has 102 as its one other instance.
static bool knownInstance(unsigned cls, unsigned inst) {
    switch (cls) {
        case 0x01: case 0xF5: case 0xF6: return inst <= 1;
        case 0x04: return inst == 0 || inst == 102;
        case 0x23: return inst <= 1;
        default: return false;
    }
}

// data tells a protocol switch from an address, both being sets of 0xF5/1/5. A missing attribute
// becomes 0xFFFF, which matches none of the cases.
static Op classifyOp(std::uint8_t svc, unsigned cls, unsigned inst, std::optional<unsigned> attr, const Bytes& data) {
    const unsigned a = attr.value_or(0xFFFF);
    if (svc == kSaveSvc && cls == 0x23) return Op::Save;
    if (svc == kResetSvc && cls == 0x01) return Op::Reset;
    if (svc == kSet && cls == 0xF5 && inst == 1 && a == 3) return Op::SetControl;
    if (svc == kGet) {
        if (cls == 0xF6 && inst == 1 && a == 3) return Op::GetMac;
        if (cls == 0x04 && inst == 102 && a == 3) return Op::GetParams;
        if (cls == 0xF5 && inst == 1 && a == 5) return Op::GetIp;
        if (cls == 0x23 && inst == 1 && a == 10) return Op::GetPosition;
        if (cls == 0x23 && inst == 1 && a == 24) return Op::GetVelocity;
    }
    if (svc == kSet) {
        if (cls == 0x04 && inst == 102 && a == 3) return Op::SetParams;
        if (cls == 0xF5 && inst == 1 && a == 5)
            return (isSwitchPattern(data, 0xAA) || isSwitchPattern(data, 0xBB)) ? Op::Switch : Op::SetIp;
    }
    return Op::Other;
}

bool Device::messageRouter(const std::uint8_t* mr, std::size_t len, Outcome& out, double now, bool execute,
                           Bytes& reply) {
    const std::uint8_t svc = mr[0];
    out.kind = svc == kGet ? "Get" : svc == kSet ? "Set" : svc == kSaveSvc ? "Save" : svc == kResetSvc ? "Reset" : "Other";
    std::uint8_t status = kOk;
    Bytes data;
    std::optional<Refusal> refusal;

    // The path size counts 16-bit words: the path 20 F5 24 01 30 05 has size 3, so it ends at byte
    // 8 and the request data begins there.
    const std::size_t pathEnd = 2 + 2 * static_cast<std::size_t>(mr[1]);
    std::optional<unsigned> cls, inst, attr;
    bool pathOk = pathEnd <= len;
    for (std::size_t p = 2; pathOk && p < pathEnd;) {
        const std::uint8_t seg = mr[p];
        std::optional<unsigned>* slot = nullptr;
        // The upper six bits say whether the segment names class, instance or attribute, the lower
        // two how wide the number is: 0 for one byte, 1 for two bytes after a pad byte. Anything
        // else ends the loop with pathOk false.
        switch (seg & 0xFC) {
            case 0x20: slot = &cls; break;
            case 0x24: slot = &inst; break;
            case 0x30: slot = &attr; break;
            default: pathOk = false; continue;
        }
        if ((seg & 3) == 0 && p + 2 <= pathEnd) {
            *slot = mr[p + 1];
            p += 2;
        } else if ((seg & 3) == 1 && p + 4 <= pathEnd) {
            *slot = le16(mr + p + 2);
            p += 4;
        } else {
            pathOk = false;
        }
    }
    if (pathOk && pathEnd <= len) out.requestData.assign(mr + pathEnd, mr + len);
    if (pathOk && cls) {
        out.hasPath = true;
        out.path = {*cls, inst.value_or(0)};
        if (attr && svc != kSaveSvc) out.path.push_back(*attr);
        out.op = classifyOp(svc, *cls, inst.value_or(0), attr, out.requestData);
    } else {
        out.op = Op::Other;
    }
    // Everything above only describes the request. State changes lie below, so parsing without
    // executing and operations set to silent stop here with nothing altered.
    if (!execute) return false;
    if (cfg_.silent.count(*out.op)) return false;
    if (auto r = cfg_.refuse.find(*out.op); r != cfg_.refuse.end()) refusal = r->second;

    // The order decides which status wins: a broken path comes before a configured refusal, and a
    // refusal before missing objects, instances and attributes. A refused service is not run.
    if (!pathOk || !cls) {
        status = kPathSegmentError;
    } else if (refusal) {
        status = refusal->generalStatus;
    } else if (cfg_.lacks.objects.count(*cls)) {
        status = kPathUnknown;
    } else if (!inst || !knownInstance(*cls, *inst)) {
        status = kPathUnknown;
    } else if (attr && (svc == kGet || svc == kSet) && *inst != 0 &&
               cfg_.lacks.attributes.count({*cls, *attr})) {
        status = kAttributeNotSupported;
    } else if (svc == kResetSvc && *cls == 0x01 && *inst == 1) {
        // The reset type: none means 0; 0 restarts, 1 restores the factory settings first.
        const Bytes& d = out.requestData;
        if (d.size() > 1) status = kTooMuchData;
        else if (!d.empty() && d[0] > 1) status = kInvalidParameter;
        else out.restart = d.empty() ? 0 : d[0];
    } else if (svc == kGet) {
        status = attr ? getAttribute(*cls, *inst, *attr, data, out, now) : kAttributeNotSupported;
        // Shortens a good reply to the configured size; min keeps a larger figure from padding it.
        if (auto t = cfg_.truncate.find({*cls, attr.value_or(0)}); status == kOk && t != cfg_.truncate.end())
            data.resize(std::min(data.size(), t->second));
    } else if (svc == kSet) {
        status = attr ? setAttribute(*cls, *inst, *attr, out) : kAttributeNotSupported;
    } else if (svc == kSaveSvc && *cls == 0x23) {
        persisted_.params = working_;
        out.stateChanged = true;
    } else {
        status = kServiceNotSupported;
    }
    if (status != kOk) data.clear();

    reply.push_back(static_cast<std::uint8_t>(svc | 0x80));
    reply.push_back(0);
    reply.push_back(status);
    if (refusal && refusal->extStatus) {
        reply.push_back(1);
        put16(reply, *refusal->extStatus);
    } else {
        reply.push_back(0);
    }
    reply.insert(reply.end(), data.begin(), data.end());
    out.generalStatus = status;
    if (svc == kGet) out.replyData = data;
    return true;
}

std::uint8_t Device::getAttribute(unsigned cls, unsigned inst, unsigned attr, Bytes& d, Outcome& out, double now) {
    const Identity& id = cfg_.identity;
    if (inst == 0) {  // class attributes: revision, max instance
        if (attr == 1) return put16(d, 1), kOk;
        if (attr == 2) return put16(d, cls == 0x04 ? 102 : 1), kOk;
        return kAttributeNotSupported;
    }
    switch (cls) {
        case 0x01:
            switch (attr) {
                case 1: put16(d, id.vendor); return kOk;
                case 2: put16(d, id.deviceType); return kOk;
                case 3: put16(d, id.productCode); return kOk;
                case 4: d = {id.revMajor, id.revMinor}; return kOk;
                case 5: put16(d, id.status); return kOk;
                case 6: d.assign(id.serial.begin(), id.serial.end()); return kOk;
                case 7:
                    d.push_back(static_cast<std::uint8_t>(id.name.size()));
                    d.insert(d.end(), id.name.begin(), id.name.end());
                    return kOk;
            }
            break;
        case 0x04:
            if (attr == 3) return d.assign(working_.begin(), working_.end()), kOk;
            if (attr == 4) return put16(d, 8), kOk;
            break;
        case 0x23:
            switch (attr) {
                case 10: {
                    const std::int32_t v = positionAt(shaftTime(now));
                    out.value = v;
                    put32(d, static_cast<std::uint32_t>(v));
                    return kOk;
                }
                case 24: {
                    // The result is not needed, but the call moves the stepped time on, so
                    // velocity readings advance the shaft as position readings do.
                    shaftTime(now);
                    const std::int32_t v = velocity();
                    out.value = v;
                    put32(d, static_cast<std::uint32_t>(v));
                    return kOk;
                }
                case 12: d.push_back(working_[0]); return kOk;
                case 14: d.push_back(working_[1]); return kOk;
                case 16: put32(d, static_cast<std::uint32_t>(working_[2] | (working_[3] << 8) | (working_[4] << 16))); return kOk;
                case 25: d.assign(working_.begin() + 6, working_.end()); return kOk;
            }
            break;
        case 0xF5:
            switch (attr) {
                // Configuration valid; a written one waits for the restart.
                case 1: put32(d, persisted_.pendingIp ? 0x21 : 0x01); return kOk;
                // BOOTP and DHCP client, settable, a change takes a restart.
                case 2: put32(d, 0x55); return kOk;
                case 3: put32(d, control()); return kOk;
                case 5: {
                    IpConfig c = persisted_.ip.value_or(IpConfig{});
                    if (c.ip == 0) {  // bound to every address and none configured: the one asked on
                        c.ip = local_;
                        if (c.mask == 0) c.mask = 0xFFFFFF00;
                        c.gateway = (c.ip & c.mask) | 1;
                    }
                    d = c.encode();
                    return kOk;
                }
                case 6:
                    put16(d, static_cast<std::uint16_t>(cfg_.hostName.size()));
                    d.insert(d.end(), cfg_.hostName.begin(), cfg_.hostName.end());
                    if (cfg_.hostName.size() % 2) d.push_back(0);
                    return kOk;
            }
            break;
        case 0xF6:
            switch (attr) {
                case 1: put32(d, cfg_.linkSpeed); return kOk;
                case 2: put32(d, cfg_.linkFlags); return kOk;
                case 3: d.assign(cfg_.mac.begin(), cfg_.mac.end()); return kOk;
                case 4:  // in octets, ucast, nucast, discards, errors, unknown protos; out likewise
                    for (std::uint32_t v : {inOctets_, inPackets_, 0u, 0u, 0u, 0u, outOctets_, outPackets_, 0u, 0u, 0u})
                        put32(d, v);
                    return kOk;
                case 5:  // media counters: a clean link
                    for (int i = 0; i < 12; ++i) put32(d, 0);
                    return kOk;
            }
            break;
    }
    return kAttributeNotSupported;
}

std::uint8_t Device::setAttribute(unsigned cls, unsigned inst, unsigned attr, Outcome& out) {
    const Bytes& d = out.requestData;
    if (cls == 0x04 && inst == 102 && attr == 3) {
        if (d.size() < 8) return kNotEnoughData;
        if (d.size() > 8) return kTooMuchData;
        if (!validParams(d)) return kInvalidValue;
        // Takes effect at once in positionAt and velocity, but is lost on restart() unless the
        // save service follows.
        std::copy(d.begin(), d.end(), working_.begin());
        return kOk;
    }
    if (cls == 0xF5 && inst == 1 && attr == 3) {
        if (d.size() < 4) return kNotEnoughData;
        if (d.size() > 4) return kTooMuchData;
        const std::uint32_t v = le32(d.data());
        // The low four bits choose where the address comes from; 0, the device's own
        // configuration, is what an address write below requires.
        if ((v & 0x0F) > 2) return kInvalidValue;
        persisted_.control = v;
        out.stateChanged = true;
        return kOk;
    }
    if (cls == 0xF5 && inst == 1 && attr == 5) {
        if (d.size() < 22) return kNotEnoughData;
        const std::size_t n = le16(&d[20]);
        // n & 1 adds the pad byte: names of 3 and of 4 bytes both want 26.
        const std::size_t want = 22 + n + (n & 1);
        if (d.size() < want) return kNotEnoughData;
        if (d.size() > want) return kTooMuchData;
        // The address comes from a BOOTP or DHCP server: no configuration of its own.
        if ((control() & 0x0F) != 0) return kStateConflict;
        // Has to precede the address check: the pattern is an address of 0 with a broken mask,
        // which validIpConfig refuses.
        if (isSwitchPattern(d, 0xAA) || isSwitchPattern(d, 0xBB)) {
            persisted_.protocol = d[7] == 0xAA ? "modbus-tcp" : "ethernet-ip";
            out.note = "protocol " + persisted_.protocol;
            out.stateChanged = true;
            return kOk;
        }
        auto c = decodeIp(d);
        if (!c || !validIpConfig(*c)) return kInvalidValue;
        persisted_.pendingIp = *c;
        out.note = "pending address " + dotted(c->ip);
        out.stateChanged = true;
        return kOk;
    }
    const bool exists = inst == 0 ? (attr == 1 || attr == 2) : getAttributeExists(cls, attr);
    return exists ? kNotSettable : kAttributeNotSupported;
}

// Has to list the same attributes as the switch in getAttribute; one added there alone would be
// reported as unsupported, not as not settable, when a client tries to write it.
bool Device::getAttributeExists(unsigned cls, unsigned attr) const {
    switch (cls) {
        case 0x01: return attr >= 1 && attr <= 7;
        case 0x04: return attr == 3 || attr == 4;
        case 0x23: return attr == 10 || attr == 12 || attr == 14 || attr == 16 || attr == 24 || attr == 25;
        case 0xF5: return attr == 1 || attr == 2 || attr == 3 || attr == 5 || attr == 6;
        case 0xF6: return attr >= 1 && attr <= 5;
    }
    return false;
}

// Type 1 goes back to factory settings and drops a pending address; any other type puts a pending
// address in force. Only memory changes here, so writing the new state to its file is a separate
// step, and the stepped time runs on.
void Device::restart(std::uint8_t type) {
    if (type == 1) {
        const Persisted factory;
        persisted_.params = factory.params;
        persisted_.ip = cfg_.factoryIp;
        persisted_.ipStored = false;
        persisted_.pendingIp.reset();
        persisted_.protocol = factory.protocol;
        persisted_.control.reset();
    } else if (persisted_.pendingIp) {
        persisted_.ip = persisted_.pendingIp;
        persisted_.ipStored = true;
        persisted_.pendingIp.reset();
    }
    working_ = persisted_.params;  // what was not saved is gone, as after a power cycle
    inOctets_ = inPackets_ = outOctets_ = outPackets_ = 0;
}

}  // namespace sim
