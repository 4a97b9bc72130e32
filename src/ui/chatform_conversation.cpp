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
    const unsigned generation = connectionGeneration_;
    for (const session::Event& e : events) {
        // A box shown by a handler keeps the loop running; if the connection
        // ended meanwhile, the rest belongs to a connection that is gone.
        if (generation != connectionGeneration_ && !std::holds_alternative<session::RegisterSessionTimeout>(e)) continue;
        run([&] { handleEvent(e); });
        // What waited for this reply goes out, its deadlines armed, before
        // the next handler's box.
        flushSession();
    }
    if (events.empty()) flushSession();  // a reply with no event may free the conversation too
}

void TChatForm::handleEvent(const session::Event& event) {
    using namespace session;
    std::visit(
        [this](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, IdentityRead>) IdentityReply(e);
            else if constexpr (std::is_same_v<T, SessionRegistered>) RegisterSessionReply(e);
            else if constexpr (std::is_same_v<T, SessionRefused>) RegisterSessionFailed();
            else if constexpr (std::is_same_v<T, MacAddressRead>) MacAddressReply(e);
            else if constexpr (std::is_same_v<T, ParametersRead>) ParameterReadReply(e);
            else if constexpr (std::is_same_v<T, PositionRead>) PositionReply(e);
            else if constexpr (std::is_same_v<T, VelocityRead>) VelocityReply(e);
            else if constexpr (std::is_same_v<T, ParametersWritten>) ParameterSetReply();
            else if constexpr (std::is_same_v<T, ParametersWriteRefused>) ParameterSetRefused();
            else if constexpr (std::is_same_v<T, ParametersSaved>) ParameterSaveReply(e);
            else if constexpr (std::is_same_v<T, IpConfigured>) IpConfigurationReply();
            else if constexpr (std::is_same_v<T, session::IpConfigurationRefused>) IpConfigurationRefused();
            else if constexpr (std::is_same_v<T, ProtocolSwitched>) ProtocolSwitchReply(e);
            else if constexpr (std::is_same_v<T, session::ProtocolSwitchRefused>) ProtocolSwitchRefused(e);
            else if constexpr (std::is_same_v<T, session::CommandTimeout>) CommandTimeout();
            else if constexpr (std::is_same_v<T, session::RegisterSessionTimeout>) RegisterSessionTimeout();
            else if constexpr (std::is_same_v<T, ConnectionBroken>) {
                int code = -1;
                ClientSocketError(code);
            }
        },
        event);
}

void TChatForm::flushSession() {
    session_.flush(now());
    armTimers();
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
    paintValuesNow();
    emit pollingStopped(now());
    Button5->setText(QStringLiteral("Start Poll"));
    platform_.dialogs().message(QString::fromLatin1(rules::msg::kCommandTimeout));
}

void TChatForm::RegisterSessionReply(const session::SessionRegistered&) {
    Button5->setEnabled(true);
    Button6->setEnabled(true);
    Button1->setEnabled(true);
    Button2->setEnabled(true);
    session_.readMacAddress(now());
}

void TChatForm::RegisterSessionFailed() {
    platform_.dialogs().systemMessage(QString::fromLatin1(rules::msg::kRegisterSessionFailed));
}

void TChatForm::RegisterSessionTimeout() {
    platform_.dialogs().systemMessage(QString::fromLatin1(rules::msg::kRegisterSessionTimeout));
}
