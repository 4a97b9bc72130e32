// Reading the TCP stream and routing each reply to its handler.
#include <QAction>
#include <QMenu>
#include <QPushButton>

#include "platform/guard.hpp"
#include "ui/chatform.hpp"

using namespace enip;

// Takes what has arrived, cut to the count really received, and lets the assembler turn it into
// frames. One read may complete several frames or none. Frames completed ahead of a broken stretch
// are still dispatched before the error is raised.
void TChatForm::ClientSocketRead() {
    Bytes received(ClientSocket->receiveLength());
    received.resize(ClientSocket->receive(received.data(), received.size()));
    std::vector<Bytes> frames;
    const bool broken = Assembler.feed(received, frames) == FrameAssembler::Result::Broken;
    const unsigned generation = connectionGeneration_;
    for (const Bytes& frame : frames) {
        // A handler's message box keeps the loop running; if the connection
        // ended meanwhile, the rest belongs to a connection that is gone.
        if (generation != connectionGeneration_) return;
        run([&] { DispatchReply(ReplyView(frame)); });
    }
    // A handler may have ended this connection already; the error must not then hit its successor.
    if (broken && generation == connectionGeneration_) {
        int code = -1;
        ClientSocketError(code);
    }
}

void TChatForm::DispatchReply(const ReplyView& reply) {
    const auto judged = Tracker.answer(reply, PendingRequest, RequestPayload[7]);
    // A reply the tracker cannot match to a request reaches no handler, but afterReply still runs
    // for it.
    const Route r = judged ? route(reply, judged->request, judged->marker) : Route::None;
    if (judged) judgedMarker_ = judged->marker;
    switch (r) {
        case Route::None: break;
        case Route::RegisterSession: {
            // Stopped before the status is looked at, since a refusal ends the wait as much as a
            // success does.
            RegSessTimer->setEnabled(false);
            const auto b = reply.bytes();
            // Bytes 8 to 11 are the status of the encapsulation header; any non-zero byte means
            // refusal, whatever the byte order.
            if (b[8] || b[9] || b[10] || b[11]) {
                platform_.dialogs().systemMessage(QStringLiteral("Register Session command fail"));
                break;
            }
            // The handle is kept as the raw bytes 4 to 7, with no byte order conversion. It is
            // stored before the buttons are enabled and the first request goes out.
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
        // Cleared before sending, so that a hold set during pollSend is not wiped out. The held
        // tick is made up for once, when no request is waiting any more.
        pollTickHeld_ = false;
        pollSend();
    }
}
