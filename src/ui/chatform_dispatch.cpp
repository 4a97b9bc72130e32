// Reading the TCP stream and routing each reply to its handler.
#include <QAction>
#include <QMenu>
#include <QPushButton>

#include "desktop/guard.hpp"
#include "ui/chatform.hpp"

using namespace enip;

void TChatForm::ClientSocketRead() {
    Bytes received(ClientSocket->receiveLength());
    received.resize(ClientSocket->receive(received.data(), received.size()));
    std::vector<Bytes> frames;
    const bool broken = Assembler.feed(received, frames) == FrameAssembler::Result::Broken;
    // Each reply is paired with its request in stream order, before any
    // handler runs: a handler's message box keeps the loop running, and
    // replies read meanwhile must not be paired ahead of these.
    std::vector<std::optional<Judged>> judged;
    judged.reserve(frames.size());
    for (const Bytes& frame : frames) judged.push_back(Tracker.answer(ReplyView(frame), PendingRequest, RequestPayload[7]));
    const unsigned generation = connectionGeneration_;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // If the connection ended meanwhile, the rest belongs to a connection that is gone.
        if (generation != connectionGeneration_) return;
        run([&] { DispatchReply(ReplyView(frames[i]), judged[i]); });
    }
    if (broken && generation == connectionGeneration_) {
        int code = -1;
        ClientSocketError(code);
    }
}

void TChatForm::DispatchReply(const ReplyView& reply, const std::optional<Judged>& judged) {
    const Route r = judged ? route(reply, judged->request, judged->marker) : Route::None;
    if (judged) judgedMarker_ = judged->marker;
    switch (r) {
        case Route::None: break;
        case Route::RegisterSession: {
            RegSessTimer->setEnabled(false);
            const auto b = reply.bytes();
            if (b[8] || b[9] || b[10] || b[11]) {
                platform_.dialogs().systemMessage(QStringLiteral("Register Session command fail"));
                break;
            }
            std::copy(b.begin() + 4, b.begin() + 8, SessionHandle.begin());
            Button5->setEnabled(true);
            Button6->setEnabled(true);
            Button1->setEnabled(true);
            Button2->setEnabled(true);
            SendGetAttributeSingle(0xF6, 1, 3);
            break;
        }
        case Route::Identity: IdentityReply(reply); break;
        case Route::Position: PositionReply(reply); break;
        case Route::Velocity: VelocityReply(reply); break;
        case Route::MacAddress: MacAddressReply(reply); break;
        case Route::ParameterRead: ParameterReadReply(reply); break;
        case Route::ParameterSet: ParameterSetReply(reply); break;
        case Route::ProtocolSwitchReply: ProtocolSwitchReply(reply); break;
        case Route::IpConfigurationReply: IpConfigurationReply(reply); break;
        case Route::ProtocolSwitchRefused: ProtocolSwitchRefused(reply); break;
        case Route::IpConfigurationRefused: IpConfigurationRefused(reply); break;
        case Route::ParameterSetRefused: ParameterSetRefused(reply); break;
        case Route::ParameterSave: ParameterSaveReply(reply); break;
    }
    afterReply();
}

// Keeps the command timeout and the poll going when a reply leaves other
// requests outstanding or ends a wait.
void TChatForm::afterReply() {
    const auto now = platform_.nowMs();
    if (!Timer1->enabled() && Tracker.waitingGuarded(now)) Timer1->setEnabled(true);
    if (pollTickHeld_ && Timer2->enabled() && !Tracker.waiting(now)) {
        pollTickHeld_ = false;
        pollSend();
    }
}
