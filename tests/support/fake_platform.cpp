/*
 * Simulates a network and a clock in memory, so tests decide when connections, data, errors and
 * timer ticks happen. Each timer registers itself with the virtual clock, and advance() runs the
 * handlers synchronously. The client socket moves between Closed, Connecting and Connected as the
 * test plays the peer, and it uses one such timer to limit a pending attempt. Factory methods hand
 * ownership to the caller and keep raw pointers for the test to script.
 */
#include "support/fake_platform.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace fake {

FakeTimer::FakeTimer(VirtualClock& clock) : clock_(clock) { clock_.timers.push_back(this); }

FakeTimer::~FakeTimer() { std::erase(clock_.timers, this); }

// Restarts a full interval from the current virtual time; a disabled timer keeps its old due,
// which advance() ignores.
void FakeTimer::apply() {
    if (enabled()) due = clock_.now + interval();
}

void VirtualClock::advance(std::int64_t ms) {
    const std::int64_t target = now + ms;
    for (;;) {
        FakeTimer* next = nullptr;
        // The strict comparison gives a tie to the timer registered first. The list is searched
        // afresh after each firing, so a handler may create or destroy timers.
        for (FakeTimer* t : timers)
            if (t->enabled() && t->due <= target && (!next || t->due < next->due)) next = t;
        if (!next) break;
        now = next->due;
        // Rescheduled before the handler runs, so a due time the handler sets is kept. An interval
        // of 10 started at 0 fires at 10 and 20 in advance(25), leaving due at 30. The minimum
        // step of 1 stops a zero interval from looping forever.
        next->due += std::max(1, next->interval());
        ++next->fired;
        if (next->onTimer) next->onTimer();
    }
    now = target;
}

FakeClientSocket::FakeClientSocket(VirtualClock* clock, int connectTimeoutMs) {
    if (!clock) return;
    connectLimit_ = std::make_unique<FakeTimer>(*clock);
    connectLimit_->setInterval(connectTimeoutMs);
    connectLimit_->onTimer = [this] {
        if (state != State::Connecting) return;
        // Ends the attempt before reporting, so a handler that reopens the socket is not undone
        // afterwards.
        endAttempt();
        reportError(10060);
    };
}

void FakeClientSocket::open() {
    ++opens;
    if (state != State::Closed) return;
    state = State::Connecting;
    ++attempt_;
    if (connectLimit_) connectLimit_->setEnabled(true);
}

void FakeClientSocket::endAttempt() {
    state = State::Closed;
    ++attempt_;
    incoming.clear();
    early_.clear();
    if (connectLimit_) connectLimit_->setEnabled(false);
}

void FakeClientSocket::close() {
    const State was = state;
    // The state is already Closed when onDisconnect runs, so a nested close() cannot notify twice.
    endAttempt();
    if (was == State::Connected) {
        ++disconnects;
        if (onDisconnect) onDisconnect();
    }
}

std::size_t FakeClientSocket::receive(std::uint8_t* buffer, std::size_t max) {
    std::size_t n = std::min(max, incoming.size());
    for (std::size_t i = 0; i < n; ++i) {
        buffer[i] = incoming.front();
        incoming.pop_front();
    }
    return n;
}

void FakeClientSocket::send(const std::uint8_t* data, std::size_t size) {
    ++sendCalls;
    if (state != State::Connected) return;
    sent.emplace_back(data, data + size);
}

void FakeClientSocket::reportConnecting() {
    if (state == State::Connecting && onConnecting) onConnecting();
}

void FakeClientSocket::accept() {
    if (state != State::Connecting) return;
    state = State::Connected;
    if (connectLimit_) connectLimit_->setEnabled(false);
    // If onConnect closes and reopens, the count goes from 1 to 3, and the old attempt delivers
    // nothing into the new one.
    const unsigned attempt = attempt_;
    if (onConnect) onConnect();
    if (attempt != attempt_ || early_.empty()) return;  // closed meanwhile
    deliver(std::exchange(early_, {}));
}

void FakeClientSocket::deliver(const enip::Bytes& bytes) {
    if (state == State::Connecting) early_.insert(early_.end(), bytes.begin(), bytes.end());
    if (state != State::Connected) return;
    incoming.insert(incoming.end(), bytes.begin(), bytes.end());
    if (onRead) onRead();
}

void FakeClientSocket::peerClose() {
    if (state == State::Connected) close();
}

void FakeClientSocket::reportError(int code) {
    if (onError) onError(code);
    // The handler takes the code by reference, so this records whether it zeroed it.
    errorCodeAfterHandler = code;
}

void FakeClientSocket::fail(int code) {
    // The handler still sees the state from before the failure; only an untouched attempt is ended
    // here.
    const State was = state;
    if (was == State::Closed) return;
    const unsigned attempt = attempt_;
    reportError(code);
    // The handler may have closed or reopened.
    if (attempt != attempt_) return;
    if (was == State::Connecting) endAttempt();
    else close();
}

void FakeUdpServer::setActive(bool on) {
    if (on && !active_) ++binds;
    active_ = on;
}

void FakeUdpServer::send(const std::string& host, std::uint16_t port, const std::uint8_t* data, std::size_t size) {
    // Binding comes first, so a send that throws still counts a bind.
    if (!active_) setActive(true);
    if (failSends) throw std::runtime_error("Socket Error # 10065 No route to host.");
    sent.push_back({host, port, enip::Bytes(data, data + size)});
}

void FakeUdpServer::inject(const enip::Bytes& datagram, const std::string& peer) {
    if (onRead) onRead(datagram.data(), datagram.size(), peer);
    if (onBatchEnd) onBatchEnd();
}

void FakeUdpServer::injectBatch(const std::vector<std::pair<enip::Bytes, std::string>>& datagrams) {
    for (const auto& [data, peer] : datagrams)
        if (onRead) onRead(data.data(), data.size(), peer);
    if (onBatchEnd) onBatchEnd();
}

std::unique_ptr<platform::ClientSocket> FakePlatform::createClientSocket() {
    auto s = std::make_unique<FakeClientSocket>(&clock);
    // Valid only while the caller keeps the socket; the next creation replaces it.
    socket = s.get();
    return s;
}

std::unique_ptr<platform::Timer> FakePlatform::createTimer(bool precise) {
    auto t = std::make_unique<FakeTimer>(clock);
    createdTimers.push_back(t.get());
    if (precise) preciseTimers.insert(t.get());
    return t;
}

std::unique_ptr<platform::UdpServer> FakePlatform::createUdpServer() {
    auto u = std::make_unique<FakeUdpServer>();
    udp = u.get();
    return u;
}

}  // namespace fake
