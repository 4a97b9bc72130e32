// The window's side of the conversation: bytes in, events out, and the two
// timers that wake the session at its deadlines.
#include <QAction>
#include <QMenu>
#include <QPushButton>

#include "rules/messages.hpp"
#include "ui/chatform.hpp"

void TChatForm::SocketLink::write(std::span<const std::uint8_t> frame) { socket->send(frame.data(), frame.size()); }

void TChatForm::ClientSocketRead() {
    std::vector<std::uint8_t> received(ClientSocket->receiveLength());
    received.resize(ClientSocket->receive(received.data(), received.size()));
    handleEvents(session_.received(received, now()));
}

void TChatForm::Timer1Timer() {
    Timer1->setEnabled(false);
    timer1Due_.reset();
    handleEvents(session_.tick(now()));
}

void TChatForm::RegSessTimerTimer() {
    RegSessTimer->setEnabled(false);
    regSessDue_.reset();
    handleEvents(session_.tick(now()));
}

void TChatForm::handleEvents(const std::vector<session::Event>& events) {
    // What the session sent for these replies is armed for before any
    // handler's box opens: ticks and replies go on while it is open.
    armTimers();
    const unsigned generation = connectionGeneration_;
    for (const session::Event& e : events) {
        // A box shown by a handler keeps the loop running; if the connection
        // ended meanwhile, the rest belongs to a connection that is gone.
        if (generation != connectionGeneration_ && !std::holds_alternative<session::RegisterSessionTimeout>(e)) continue;
        run([&] { handleEvent(e); });
    }
}

void TChatForm::handleEvent(const session::Event& event) {
    using namespace session;
    std::visit(Overloaded{
                   [this](const IdentityRead& e) { IdentityReply(e); },
                   [this](const SessionRegistered& e) { RegisterSessionReply(e); },
                   [this](const SessionRefused&) { RegisterSessionFailed(); },
                   [this](const MacAddressRead& e) { MacAddressReply(e); },
                   [this](const ParametersRead& e) { ParameterReadReply(e); },
                   [this](const PositionRead& e) { PositionReply(e); },
                   [this](const VelocityRead& e) { VelocityReply(e); },
                   [this](const ParametersWritten&) { ParameterSetReply(); },
                   [this](const ParametersWriteRefused&) { ParameterSetRefused(); },
                   [this](const ParametersSaved& e) { ParameterSaveReply(e); },
                   [this](const IpConfigured&) { IpConfigurationReply(); },
                   [this](const session::IpConfigurationRefused&) { IpConfigurationRefused(); },
                   [this](const ProtocolSwitched& e) { ProtocolSwitchReply(e); },
                   [this](const session::ProtocolSwitchRefused& e) { ProtocolSwitchRefused(e); },
                   // A refused read has no handler here: the command timeout reports it.
                   [](const ReadRefused&) {},
                   [this](const session::CommandTimeout&) { CommandTimeout(); },
                   [this](const session::RegisterSessionTimeout&) { RegisterSessionTimeout(); },
                   [this](const ConnectionBroken&) {
                       int code = -1;
                       ClientSocketError(code);
                   },
               },
               event);
}

namespace {
// A running timer due no later than the deadline is left alone: it wakes the
// session, which re-arms it. Stopping and starting it for every request and
// reply would cost more than the odd idle wake.
void arm(platform::Timer& timer, std::optional<std::int64_t> deadline, std::optional<std::int64_t>& due,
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

void TChatForm::armTimers() {
    const std::int64_t t = now();
    // While a held tick waits for the conversation, further ticks would only
    // wake the loop to be held too; the tick resumes once it has gone out.
    if (session_.polling()) Timer2->setEnabled(!session_.pollHeld());
    arm(*Timer1, session_.commandDeadline(), timer1Due_, t);
    arm(*RegSessTimer, session_.registerDeadline(), regSessDue_, t);
}

// No reply to a Get or Set for 1000 ms.
void TChatForm::CommandTimeout() {
    Timer2->setEnabled(false);
    emit pollingStopped(now());
    Button5->setText(QStringLiteral("Start Poll"));
    platform_.dialogs().message(QString::fromLatin1(rules::msg::kCommandTimeout));
}

void TChatForm::RegisterSessionReply(const session::SessionRegistered&) {
    Button5->setEnabled(true);
    Button6->setEnabled(true);
    Button1->setEnabled(true);
    Button2->setEnabled(true);
    // The session has asked for the MAC address.
}

void TChatForm::RegisterSessionFailed() {
    platform_.dialogs().systemMessage(QString::fromLatin1(rules::msg::kRegisterSessionFailed));
}

void TChatForm::RegisterSessionTimeout() {
    platform_.dialogs().systemMessage(QString::fromLatin1(rules::msg::kRegisterSessionTimeout));
}
