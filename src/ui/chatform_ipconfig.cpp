// New IP configuration for the device, and the protocol switch that rides
// on the same attribute.
#include <QAction>
#include <QMenu>
#include <QPushButton>

#include "rules/ipconfig.hpp"
#include "desktop/ripedit.hpp"
#include "rules/messages.hpp"
#include "ui/chatform.hpp"

// Sends the device its new IP settings, protocol switches and restart requests, and reports how
// each one ended. The click handlers only hand a request to the conversation; the outcome comes
// back later as a session event, which handleEvent passes to the matching reply or refusal
// handler. The restart item is added here to a menu that buildLayout makes, so the layout must be
// built first.
void TChatForm::wireIpConfiguration() {
    connect(setIpButton_, &QPushButton::clicked, this, [this] { run([this] { Button6Click(); }); });
    connect(switchToModbusAction_, &QAction::triggered, this, [this] { run([this] { SwitchtoModbusTCP1Click(); }); });
    connect(switchToEtherNetIpAction_, &QAction::triggered, this,
            [this] { run([this] { SwitchtoEtherNetIP1Click(); }); });
    // Device setup's last item; the menu, and so the item, is offered by the capability rules.
    restartAction_ = deviceSetupMenu_->addAction(QStringLiteral("Restart device"));
    restartAction_->setObjectName(QStringLiteral("RestartDevice1"));
    connect(restartAction_, &QAction::triggered, this, [this] { run([this] { RestartDevice1Click(); }); });
}

namespace {
std::array<std::int32_t, 4> octets(const TRIPEdit& f) { return {f.GetIP1(), f.GetIP2(), f.GetIP3(), f.GetIP4()}; }
}  // namespace

void TChatForm::Button6Click() {
    const rules::IpFields f{octets(*newIpEdit_), octets(*subnetMaskEdit_), octets(*gatewayEdit_)};
    // Address, mask and gateway are checked together before anything is sent, so a problem in one
    // of them means that none is written.
    if (auto problem = rules::ipConfigurationProblem(f)) {
        platform_.dialogs().message(QString::fromLatin1(problem->c_str()));
        return;
    }
    conversation_->writeIpConfiguration(rules::interfaceConfiguration(f.ip, f.mask, f.gw));
}

// Reports only. The connection and deviceAddress_ stay as they are, since the device takes the new
// address after a power cycle.
void TChatForm::IpConfigurationReply() {
    platform_.dialogs().message(QString::fromLatin1(rules::msg::kIpConfigured));
}

void TChatForm::IpConfigurationRefused() {
    platform_.dialogs().message(QString::fromLatin1(rules::msg::kIpConfigurationFailed));
}

// Sent without a question first, unlike the restart. ProtocolSwitchReply or ProtocolSwitchRefused
// tells the operator the outcome.
void TChatForm::SwitchtoModbusTCP1Click() { conversation_->switchProtocol(session::Protocol::ModbusTcp); }

void TChatForm::SwitchtoEtherNetIP1Click() { conversation_->switchProtocol(session::Protocol::EtherNetIp); }

// The Identity Reset, type 0: the device restarts as after a power cycle.
void TChatForm::RestartDevice1Click() {
    // Declining returns before the request, so nothing reaches the device.
    if (!platform_.dialogs().confirm(QString::fromLatin1(rules::msg::kRestartQuestion))) return;
    conversation_->resetDevice(enip::identity::kResetRestart);
}

void TChatForm::RestartReply() { platform_.dialogs().message(QString::fromLatin1(rules::msg::kRestartAccepted)); }

void TChatForm::RestartRefused() { platform_.dialogs().message(QString::fromLatin1(rules::msg::kRestartRefused)); }

// The protocol is the one the answered request asked for.
void TChatForm::ProtocolSwitchReply(const session::ProtocolSwitched& e) {
    // Every protocol other than ModbusTcp gets the EtherNet/IP text. A third protocol would need
    // its own case here and in ProtocolSwitchRefused.
    platform_.dialogs().message(e.protocol == session::Protocol::ModbusTcp
                                    ? QString::fromLatin1(rules::msg::kModbusSwitched)
                                    : QString::fromLatin1(rules::msg::kEtherNetIpSwitched));
}

void TChatForm::ProtocolSwitchRefused(const session::ProtocolSwitchRefused& e) {
    platform_.dialogs().message(e.protocol == session::Protocol::ModbusTcp
                                    ? QString::fromLatin1(rules::msg::kModbusSwitchFailed)
                                    : QString::fromLatin1(rules::msg::kEtherNetIpSwitchFailed));
}
