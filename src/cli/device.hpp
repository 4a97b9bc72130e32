// One connected device for the command line: the session core driven by a
// local event loop, with each step waited for in turn.
#pragma once

#include <QElapsedTimer>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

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

// Set by SIGINT/SIGTERM; every wait ends early when it is.
bool interrupted();
void installInterruptHandler();
// Runs a local event loop until `done` holds, the time is up or an interrupt
// comes. True when `done` held.
bool runUntil(const std::function<bool()>& done, int timeoutMs);
// Says that what the current wait waits for may have come true.
void wake();

// "the device refused the request: 0x05 path destination unknown"
std::string refusal(const enip::CipStatus& status);

struct Failure {
    int code = kDeviceFailed;
    std::string message;
    // The device's own refusal, when it refused (not when it did not answer).
    std::optional<enip::CipStatus> status;
};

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
    bool fail(int code, std::string message, std::optional<enip::CipStatus> status = std::nullopt);

    std::string address_;
    QElapsedTimer clock_;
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
};

}  // namespace cli
