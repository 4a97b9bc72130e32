// One connected device for the command line: the session core driven by a
// local event loop, with each step waited for in turn.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/conversation.hpp"
#include "rules/identity.hpp"
#include "rules/parameters.hpp"
#include "session/session.hpp"

namespace cli {

// Exit codes.
constexpr int kOk = 0;
constexpr int kDeviceFailed = 1;  // refused, timed out, unreachable
constexpr int kUsage = 2;         // usage errors and bad input
constexpr int kInterrupted = 130;

// Milliseconds since start() (or since it was made), on the monotonic clock.
class Stopwatch {
public:
    void start() { start_ = std::chrono::steady_clock::now(); }
    std::int64_t elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Set by SIGINT/SIGTERM; every wait ends early when it is.
bool interrupted();
void installInterruptHandler();
// Runs the event loop until `done` holds, the time is up or an interrupt
// comes. True when `done` held.
bool runUntil(const std::function<bool()>& done, int timeoutMs);
// Says that what the current wait waits for may have come true.
void wake();

// "the device refused the request: 0x05 path destination unknown"
std::string refusal(const enip::CipStatus& status);

struct Failure {
    int code = kDeviceFailed;
    std::string message;
    // The device's own refusal, when it refused (JSON "status").
    std::optional<enip::CipStatus> status;
};

// One attribute as the device answered a generic Get or Set.
struct AttributeAnswer {
    enum class Kind { Value, Refused, Malformed };
    Kind kind = Kind::Value;
    std::vector<std::uint8_t> data;  // the value read (Get)
    enip::CipStatus status;          // Refused
    std::uint32_t encapsulationStatus = 0;  // Malformed: the header's status
    bool ok() const { return kind == Kind::Value; }
};

// "the reply is malformed" or the encapsulation's refusal, for a Malformed answer.
std::string malformedText(const AttributeAnswer& a);

// True when any EtherNet/IP device answers a unicast ListIdentity at
// `address` within `waitMs`.
bool answersAt(const std::string& address, int waitMs = 400);
// After a restart: waits until the device at `address` has gone (at most a
// few seconds: one that restarts faster may be missed) and answers again,
// within `timeoutMs`. False on the time limit or an interrupt.
bool waitForRestart(const std::string& address, int timeoutMs);

// The Identity Reset (type 0) of a connected device, then the device found
// at `address` after its restart (its new address, or the one it had).
enum class Restart {
    Back,     // it answers at `address` again
    Refused,  // it refused the reset (failure().status): its power must be cycled
    Lost,     // no answer to the reset, or the connection failed (failure())
    NotBack,  // it accepted, but did not answer at `address` within the time
};
class Device;
Restart restartAndFind(Device& d, const std::string& address, int timeoutMs);

// A view of the shared conversation host, as the window is.
class Device {
public:
    // The connect attempt gives up after this: the window's 21 s are too long for a script.
    static constexpr int kConnectTimeoutMs = 5000;
    // A step without any answer or timeout of its own (ListIdentity, Save) ends here.
    static constexpr int kStepGuardMs = 6000;

    // --timeout: the connect and every step wait at most this long instead.
    static void setWaitLimit(int ms);

    explicit Device(std::string address);
    ~Device();

    const std::string& address() const { return address_; }

    // Connects, then identifies as the window does on connect: ListIdentity,
    // RegisterSession, the MAC address.
    bool open();
    void close();

    const rules::Identity& identity() const { return identity_; }
    const std::array<std::uint8_t, 6>& mac() const { return mac_; }
    // A device that refuses or never answers the MAC read is still identified
    // and served, as the window goes on after its timeout box.
    bool macKnown() const { return macKnown_; }
    // The MAC address as shown, or "unknown".
    std::string macText() const;
    // The last refusal of a poll read, by name (empty: none).
    const std::string& lastRefusal() const { return lastRefusal_; }

    std::optional<rules::Parameters> readParameters();
    // The Set, then the Save; the window's message on success in `message()`.
    bool writeParameters(const rules::ParameterRecord& record);
    bool writeIpConfiguration(const rules::InterfaceConfiguration& record);
    bool switchProtocol(session::Protocol protocol);

    // Generic attribute access: the device's answer, refusals included;
    // nothing (and failure()) when it never answered or the connection ended.
    std::optional<AttributeAnswer> getAttribute(const enip::AttributePath& path);
    std::optional<AttributeAnswer> setAttribute(const enip::AttributePath& path, std::span<const std::uint8_t> data);

    // The Identity Reset; true when the device accepted it. A refusal fails
    // with the device's status in failure().status.
    bool reset(std::uint8_t type);

    // Configuration Control (TCP/IP attribute 3) made static when it is not:
    // reads it, writes it (other bits kept) only when its method is BOOTP or
    // DHCP. What it found is in staticWas(); nothing when it failed. A device
    // without the attribute leaves nothing to change (staticWas() empty).
    enum class StaticChange { AlreadyStatic, MadeStatic, NoAttribute };
    std::optional<StaticChange> ensureStatic();
    // The method Configuration Control named before ensureStatic ("DHCP").
    const std::string& staticWas() const { return staticWas_; }

    // Position and velocity in turn on the 10 ms tick; `onReading` per reply
    // ("position" or "velocity"). Ends when `more` says so, on an interrupt or
    // a failure (false then).
    bool poll(const std::function<void(const char* quantity, std::int32_t value)>& onReading,
              const std::function<bool()>& more);

    const Failure& failure() const { return failure_; }
    const std::string& message() const { return message_; }
    std::int64_t now() const { return clock_.elapsed(); }
    std::uint64_t pollRequests() const { return conversation_.framesWhilePolling(); }
    // Replies that answered no request of ours, dropped unseen.
    std::uint64_t strayReplies() const { return conversation_.session().strays(); }

private:
    void handleEvent(const session::Event& e);
    // Waits for the first event `want` accepts; fails on a failure event,
    // the end of the connection, the guard or an interrupt.
    std::optional<session::Event> waitFor(const std::function<bool(const session::Event&)>& want);
    bool fail(int code, std::string message);
    bool failRefused(std::string message, const enip::CipStatus& status);

    std::string address_;
    Stopwatch clock_;
    host::Conversation conversation_;
    std::deque<session::Event> inbox_;
    rules::Identity identity_;
    std::array<std::uint8_t, 6> mac_{};
    bool macKnown_ = false;
    std::string lastRefusal_;
    bool connected_ = false;
    bool ended_ = false;
    bool connectFailed_ = false;
    Failure failure_;
    std::string message_;
    std::function<void(const char*, std::int32_t)> onReading_;
    std::string staticWas_;
};

}  // namespace cli
