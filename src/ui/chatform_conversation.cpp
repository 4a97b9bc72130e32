// The window's side of the conversation: each event of the session turned
// into what the window shows.
#include <QAction>
#include <QMenu>
#include <QPushButton>

#include "rules/messages.hpp"
#include "ui/chatform.hpp"

// Routes each session event to the handler that shows its result in the window. The constructor
// installs this as the conversation's onEvent, wrapped in run(). std::visit needs a lambda for
// every alternative of the event, so a new event type does not compile until it is handled here,
// if only by an empty lambda. A broken connection joins the path of a socket error, while timeouts
// and refusals have handlers of their own.
void TChatForm::handleEvent(const session::Event& event) {
    using namespace session;
    // Some event types share their name with a TChatForm method, such as CommandTimeout. Inside a
    // member function the class's name hides the one brought in by the using directive, so those
    // lambdas must spell out session::.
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
                   [this](const ResetAccepted&) { RestartReply(); },
                   [this](const ResetRefused&) { RestartRefused(); },
                   // The window asks for no generic attribute.
                   [](const AttributeRead&) {},
                   [](const AttributeWritten&) {},
                   [](const AttributeRefused&) {},
                   [this](const ReplyMalformed&) { RestartRefused(); },
                   [this](const session::CommandTimeout&) { CommandTimeout(); },
                   [this](const session::RegisterSessionTimeout&) { RegisterSessionTimeout(); },
                   [this](const ConnectionBroken&) {
                       // ClientSocketError takes its code by reference and so needs a variable. It
                       // sets the code to 0 without reading it, and the result is dropped here.
                       int code = -1;
                       ClientSocketError(code);
                   },
               },
               event);
}

// No reply to a Get or Set for 1000 ms.
void TChatForm::CommandTimeout() {
    // Polling is shown as stopped before the message appears. There is no call to
    // resetAfterConnection, so a missing reply does not by itself take the window back to idle.
    showPollingStopped();
    platform_.dialogs().message(QString::fromLatin1(rules::msg::kCommandTimeout));
}

void TChatForm::RegisterSessionReply(const session::SessionRegistered&) {
    // An identity alone does not unlock these buttons; they wait for the registered session.
    // resetAfterConnection disables them again.
    pollButton_->setEnabled(true);
    setIpButton_->setEnabled(true);
    readParametersButton_->setEnabled(true);
    writeParametersButton_->setEnabled(true);
    // The session has asked for the MAC address.
}

void TChatForm::RegisterSessionFailed() {
    platform_.dialogs().systemMessage(QString::fromLatin1(rules::msg::kRegisterSessionFailed));
}

// Only reports, as RegisterSessionFailed does. connectionOpen_ stays set, so the button goes on
// offering "Disconnect" and a click on it closes the conversation.
void TChatForm::RegisterSessionTimeout() {
    platform_.dialogs().systemMessage(QString::fromLatin1(rules::msg::kRegisterSessionTimeout));
}
