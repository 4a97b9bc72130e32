#include "host/conversation.hpp"

#include <algorithm>

#include "enip/frames.hpp"

namespace host {

Conversation::Conversation(Parts parts)
    : socket_(std::move(parts.socket)),
      Timer1(std::move(parts.commandTimer)),
      RegSessTimer(std::move(parts.registerTimer)),
      Timer2(std::move(parts.pollTimer)),
      clock_(std::move(parts.clock)) {
    socket_->setPort(enip::kPort);
    Timer1->setInterval(static_cast<int>(session::kCommandTimeoutMs));
    RegSessTimer->setInterval(static_cast<int>(session::kRegisterTimeoutMs));
    Timer2->setInterval(10);
    socket_->onConnecting = [this] {
        run([this] {
            if (onConnecting) onConnecting();
        });
    };
    socket_->onConnect = [this] {
        run([this] {
            if (onConnected) onConnected();
            session_.sendListIdentity(now());
        });
    };
    socket_->onDisconnect = [this] {
        run([this] {
            endConnection();
            if (onDisconnected) onDisconnected();
        });
    };
    socket_->onError = [this](int& code) {
        run([this, &code] {
            endConnection();
            if (onError) onError(code);
        });
    };
    socket_->onRead = [this] { run([this] { ClientSocketRead(); }); };
    Timer1->onTimer = [this] { run([this] { Timer1Timer(); }); };
    RegSessTimer->onTimer = [this] { run([this] { RegSessTimerTimer(); }); };
    Timer2->onTimer = [this] { run([this] { Timer2Timer(); }); };
}

Conversation::~Conversation() {
    // Destroying the client closes its connection without any notification.
    socket_->onConnecting = nullptr;
    socket_->onConnect = nullptr;
    socket_->onDisconnect = nullptr;
    socket_->onRead = nullptr;
    socket_->onError = nullptr;
    Timer1->onTimer = nullptr;
    RegSessTimer->onTimer = nullptr;
    Timer2->onTimer = nullptr;
}

void Conversation::run(const std::function<void()>& handler) {
    if (guard) guard(handler);
    else handler();
    // Whatever the handler asked of the session may have moved a deadline.
    arm();
    if (onActivity) onActivity();
}

void Conversation::write(std::span<const std::uint8_t> frame) {
    if (session_.polling()) ++framesWhilePolling_;
    socket_->send(frame.data(), frame.size());
}

// ---- The connection ----

void Conversation::open(const std::string& address, std::uint16_t port) {
    endConnection();
    socket_->setHost(address);
    socket_->setPort(port);
    socket_->open();
}

void Conversation::close() { socket_->close(); }

void Conversation::endConnection() {
    ++generation_;
    session_.reset();
    arm();
}

// ---- Requests ----

void Conversation::readParameters() {
    session_.readParameters(now());
    arm();
}

void Conversation::writeParameters(const rules::ParameterRecord& record) {
    session_.writeParameters(record, now());
    arm();
}

void Conversation::writeIpConfiguration(const rules::InterfaceConfiguration& record) {
    session_.writeIpConfiguration(record, now());
    arm();
}

void Conversation::switchProtocol(session::Protocol protocol) {
    session_.switchProtocol(protocol, now());
    arm();
}

void Conversation::readAttribute(const enip::AttributePath& path) {
    session_.readAttribute(path, now());
    arm();
}

void Conversation::writeAttribute(const enip::AttributePath& path, std::span<const std::uint8_t> data) {
    session_.writeAttribute(path, data, now());
    arm();
}

void Conversation::resetDevice(std::uint8_t type) {
    session_.resetDevice(type, now());
    arm();
}

void Conversation::startPolling() {
    session_.startPolling();
    arm();
}

void Conversation::stopPolling() {
    session_.stopPolling();
    arm();
}

// ---- Bytes in, events out ----

void Conversation::ClientSocketRead() {
    std::vector<std::uint8_t> received(socket_->receiveLength());
    received.resize(socket_->receive(received.data(), received.size()));
    deliver(session_.received(received, now()));
}

void Conversation::Timer1Timer() {
    Timer1->setEnabled(false);
    timer1Due_.reset();
    deliver(session_.tick(now()));
}

void Conversation::RegSessTimerTimer() {
    RegSessTimer->setEnabled(false);
    regSessDue_.reset();
    deliver(session_.tick(now()));
}

// The session sends the next poll request unless one is still awaited.
void Conversation::Timer2Timer() { session_.pollTick(now()); }

void Conversation::deliver(const std::vector<session::Event>& events) {
    // What the session sent for these events is armed for before any front
    // end's handler runs: ticks and replies go on while its box is open.
    arm();
    const unsigned generation = generation_;
    for (const session::Event& e : events) {
        // A handler's box keeps the loop running; if the connection ended
        // meanwhile, the rest belongs to a connection that is gone.
        if (generation != generation_ && !std::holds_alternative<session::RegisterSessionTimeout>(e)) continue;
        if (onEvent) onEvent(e);
        arm();
    }
}

namespace {
// A running timer due no later than the deadline is left alone: it wakes the
// session, which re-arms it. Stopping and starting it for every request and
// reply would cost more than the odd idle wake.
void armOne(platform::Timer& timer, std::optional<std::int64_t> deadline, std::optional<std::int64_t>& due,
            std::int64_t now) {
    if (!deadline) return;
    if (timer.enabled() && due && *due <= *deadline) return;
    const std::int64_t ms = std::max<std::int64_t>(1, *deadline - now);
    timer.setEnabled(false);
    timer.setInterval(static_cast<int>(ms));
    timer.setEnabled(true);
    due = now + ms;
}
}  // namespace

void Conversation::arm() {
    const std::int64_t t = now();
    // While a held tick waits for the conversation, further ticks would only
    // wake the loop to be held too; the tick resumes once it has gone out.
    Timer2->setEnabled(session_.polling() && !session_.pollHeld());
    armOne(*Timer1, session_.commandDeadline(), timer1Due_, t);
    armOne(*RegSessTimer, session_.registerDeadline(), regSessDue_, t);
}

}  // namespace host
