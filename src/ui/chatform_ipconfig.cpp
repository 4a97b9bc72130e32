// New IP configuration for the device, and the protocol switch that rides
// on the same attribute.
#include <QAction>
#include <QPushButton>

#include "rules/ipconfig.hpp"
#include "desktop/ripedit.hpp"
#include "ui/chatform.hpp"

void TChatForm::wireIpConfiguration() {
    connect(Button6, &QPushButton::clicked, this, [this] { run([this] { Button6Click(); }); });
    connect(SwitchtoModbusTCP1, &QAction::triggered, this, [this] { run([this] { SwitchtoModbusTCP1Click(); }); });
    connect(SwitchtoEtherNetIP1, &QAction::triggered, this,
            [this] { run([this] { SwitchtoEtherNetIP1Click(); }); });
}

namespace {
std::array<std::int32_t, 4> octets(const TRIPEdit& f) { return {f.GetIP1(), f.GetIP2(), f.GetIP3(), f.GetIP4()}; }
}  // namespace

void TChatForm::Button6Click() {
    const rules::IpFields f{octets(*RIPEdit1), octets(*RIPEdit2), octets(*RIPEdit3)};
    if (auto problem = rules::ipConfigurationProblem(f)) {
        platform_.dialogs().message(QString::fromLatin1(problem->c_str()));
        return;
    }
    session_.writeIpConfiguration(rules::interfaceConfiguration(f.ip, f.mask, f.gw), now());
}

void TChatForm::IpConfigurationReply() {
    platform_.dialogs().message(QStringLiteral(
        "IP configuration written successfully. You must cycle the power to the device in order for the changes "
        "to take effect."));
}

void TChatForm::IpConfigurationRefused() {
    platform_.dialogs().message(QStringLiteral(
        "Commanad Set IP configuration failed. Possible reason: Firmware revision doesn't support this operation. "));
}

void TChatForm::SwitchtoModbusTCP1Click() { session_.switchProtocol(session::Protocol::ModbusTcp, now()); }

void TChatForm::SwitchtoEtherNetIP1Click() { session_.switchProtocol(session::Protocol::EtherNetIp, now()); }

// The protocol is the one the answered request asked for.
void TChatForm::ProtocolSwitchReply(const session::ProtocolSwitched& e) {
    platform_.dialogs().message(e.protocol == session::Protocol::ModbusTcp
                                    ? QStringLiteral("The module configured  successfully as Modbus/TCP device.")
                                    : QStringLiteral("The module configured  successfully as EtherNet/IP device."));
}

void TChatForm::ProtocolSwitchRefused(const session::ProtocolSwitchRefused& e) {
    platform_.dialogs().message(e.protocol == session::Protocol::ModbusTcp
                                    ? QStringLiteral("Fail to configure the module as Modbus/TCP device.")
                                    : QStringLiteral("Fail to configure the module as EtherNet/IP device."));
}
