// A platform for window tests: a scripted socket, timers on a virtual clock,
// a scripted UDP socket and adapter list, and recorded boxes.
#pragma once

#include <QWidget>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "enip/frames.hpp"
#include "desktop/platform.hpp"
#include "desktop/recording_dialogs.hpp"
#include "platform/qt_client_socket.hpp"

namespace fake {

class VirtualClock;

class FakeTimer : public platform::TimerState {
public:
    explicit FakeTimer(VirtualClock& clock);
    ~FakeTimer() override;

    std::int64_t due = 0;
    int fired = 0;

private:
    void apply() override;

    VirtualClock& clock_;
};

class VirtualClock {
public:
    std::int64_t now = 0;
    // Runs time forward, firing every timer that falls due, in time order.
    void advance(std::int64_t ms);
    std::vector<FakeTimer*> timers;
};

// Keeps the ClientSocket contract the Qt socket keeps (the contract suite
// runs against both): notifications only in the states that allow them.
class FakeClientSocket : public platform::ClientSocket {
public:
    enum class State { Closed, Connecting, Connected };

    // With a clock, an attempt still pending after connectTimeoutMs fails as
    // timed out, as the Qt socket's does.
    explicit FakeClientSocket(VirtualClock* clock = nullptr,
                              int connectTimeoutMs = platform::QtClientSocket::kConnectTimeoutMs);

    void setHost(const std::string& h) override { host = h; }
    void setPort(std::uint16_t p) override { port = p; }
    void open() override;
    void close() override;
    bool connected() const override { return state == State::Connected; }
    std::size_t receiveLength() const override { return incoming.size(); }
    std::size_t receive(std::uint8_t* buffer, std::size_t max) override;
    void send(const std::uint8_t* data, std::size_t size) override;

    // Scripted peer; each step does nothing in a state where the network
    // could not bring it about.
    void reportConnecting();                       // while connecting
    void accept();                                 // connecting → connected
    // Data arrives: read at once when connected; while connecting it waits
    // for the connection (as in the kernel's buffer); closed, it is lost.
    void deliver(const enip::Bytes& bytes);
    void peerClose();                              // the device closes
    // An error notification: a failed attempt ends as closed; a broken
    // connection, unless the handler closed it, is closed (disconnected).
    void fail(int code = 10061);

    std::string host;
    std::uint16_t port = 0;
    State state = State::Closed;
    std::vector<enip::Bytes> sent;  // frames handed over while connected
    int sendCalls = 0;              // including those while not connected
    int opens = 0;                  // calls, including those while not closed
    int disconnects = 0;
    int errorCodeAfterHandler = -1;
    std::deque<std::uint8_t> incoming;

private:
    void endAttempt();
    void reportError(int code);

    std::unique_ptr<FakeTimer> connectLimit_;
    // Bumped by every open and end, so a handler's reopen is told apart.
    unsigned attempt_ = 0;
    enip::Bytes early_;  // delivered while connecting
};

class FakeUdpServer : public platform::UdpServer {
public:
    void setActive(bool on) override;
    bool active() const override { return active_; }
    void send(const std::string& host, std::uint16_t port, const std::uint8_t* data, std::size_t size) override;
    void inject(const enip::Bytes& datagram, const std::string& peer);
    // With `gather` set, as a gathering server hands a batch over.
    void injectBatch(const std::vector<std::pair<enip::Bytes, std::string>>& datagrams);
    void setGathering(bool on) override { gatheringAsked = on; }
    bool gathering() const override { return gather && gatheringAsked; }
    bool gather = false;  // the fake can gather
    bool gatheringAsked = false;

    struct Datagram {
        std::string host;
        std::uint16_t port;
        enip::Bytes data;
    };
    std::vector<Datagram> sent;
    int binds = 0;
    bool failSends = false;

private:
    bool active_ = false;
};

class FakePlatform : public platform::Platform {
public:
    std::unique_ptr<platform::ClientSocket> createClientSocket() override;
    std::unique_ptr<platform::Timer> createTimer(bool precise) override;
    std::unique_ptr<platform::UdpServer> createUdpServer() override;
    platform::AdapterQuery adapters() override { return adapterQuery; }
    platform::Dialogs& dialogs() override { return recorder; }
    std::int64_t nowMs() override { return clock.now; }
    double layoutScale() override { return scale; }

    VirtualClock clock;
    platform::RecordingDialogs recorder;
    platform::AdapterQuery adapterQuery;
    double scale = 1.0;
    // The last created of each (the windows create theirs in the constructor).
    FakeClientSocket* socket = nullptr;
    FakeUdpServer* udp = nullptr;
    std::vector<FakeTimer*> createdTimers;
    std::set<platform::Timer*> preciseTimers;
};

}  // namespace fake
