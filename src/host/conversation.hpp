// The Qt side of the conversation with one device, once for every front end
// (the window, odrim): the client socket, the timers that wake the session at
// its deadlines and tick the poll, and the guard against a connection that
// ends while a front end's handler (a message box, say) is still running.
// Front ends ask for requests by what they do and get the session's events in
// order through onEvent; the socket's notifications reach them after the
// conversation has taken what it needs from them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/client_socket.hpp"
#include "platform/timer.hpp"
#include "session/session.hpp"

namespace host {

class Conversation : private session::Link {
public:
    struct Parts {
        std::unique_ptr<platform::ClientSocket> socket;
        std::unique_ptr<platform::Timer> commandTimer;   // precise
        std::unique_ptr<platform::Timer> registerTimer;  // precise
        std::unique_ptr<platform::Timer> pollTimer;      // precise, the 10 ms tick
        std::function<std::int64_t()> clock;              // monotonic milliseconds
    };
    explicit Conversation(Parts parts);
    ~Conversation() override;
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    // ---- What front ends hear ----
    // Each event in order. Events of a connection that ended while an earlier
    // handler ran are not delivered (the RegisterSession timeout still is).
    std::function<void(const session::Event&)> onEvent;
    std::function<void()> onConnecting;
    std::function<void()> onConnected;     // ListIdentity goes out right after
    std::function<void()> onDisconnected;  // the conversation has ended
    std::function<void(int& errorCode)> onError;
    // Runs each of the conversation's own handlers (socket and timer
    // notifications): the window's is the event loop's catch-all.
    std::function<void(const std::function<void()>&)> guard;
    // After anything the conversation handled: a front end waiting for a
    // condition looks again.
    std::function<void()> onActivity;

    // ---- The connection ----
    void open(const std::string& address, std::uint16_t port = 44818);
    // Closes the socket: a connected one reports onDisconnected.
    void close();
    // Forgets everything said on the connection that ended, whoever noticed.
    void endConnection();
    bool connected() const { return socket_->connected(); }

    // ---- Requests ----
    void readParameters();
    void writeParameters(const rules::ParameterRecord& record);
    void writeIpConfiguration(const rules::InterfaceConfiguration& record);
    void switchProtocol(session::Protocol protocol);
    void readAttribute(const enip::AttributePath& path);
    void writeAttribute(const enip::AttributePath& path, std::span<const std::uint8_t> data);
    void resetDevice(std::uint8_t type);
    void startPolling();
    void stopPolling();

    const session::Session& session() const { return session_; }
    std::int64_t now() const { return clock_(); }
    // Frames written while polling (diagnostics).
    std::uint64_t framesWhilePolling() const { return framesWhilePolling_; }

    // ---- The handlers, as the socket and timers call them ----
    void ClientSocketRead();
    void Timer1Timer();       // the command timeout's deadline
    void RegSessTimerTimer(); // the RegisterSession timeout's deadline
    void Timer2Timer();       // the poll tick

private:
    void write(std::span<const std::uint8_t> frame) override;
    void deliver(const std::vector<session::Event>& events);
    void arm();
    void run(const std::function<void()>& handler);

    std::unique_ptr<platform::ClientSocket> socket_;
    std::unique_ptr<platform::Timer> Timer1;        // command timeout, 1000 ms
    std::unique_ptr<platform::Timer> RegSessTimer;  // RegisterSession timeout, 2000 ms
    std::unique_ptr<platform::Timer> Timer2;        // poll tick, 10 ms
    std::function<std::int64_t()> clock_;
    session::Session session_{*this};
    // When each deadline timer is due, while it runs.
    std::optional<std::int64_t> timer1Due_;
    std::optional<std::int64_t> regSessDue_;
    // Changes whenever a connection ends.
    unsigned generation_ = 0;
    std::uint64_t framesWhilePolling_ = 0;
};

}  // namespace host
