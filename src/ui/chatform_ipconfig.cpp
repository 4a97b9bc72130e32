// New IP configuration for the device, and the protocol switch that rides
// on the same attribute.
#include <QAction>
#include <QPushButton>

#include "rules/ipconfig.hpp"
#include "desktop/ripedit.hpp"
#include "ui/chatform.hpp"

using namespace enip;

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
    const auto record = rules::interfaceConfiguration(f.ip, f.mask, f.gw);
    std::copy(record.begin(), record.end(), RequestPayload.begin());
    SendSetAttributeSingle(0xF5, 1, RequestPayload.data(), RequestPayload.size(), 5);
}

void TChatForm::IpConfigurationReply(const ReplyView&) {
    Timer1->setEnabled(false);
    platform_.dialogs().message(QStringLiteral(
        "IP configuration written successfully. You must cycle the power to the device in order for the changes "
        "to take effect."));
}

void TChatForm::IpConfigurationRefused(const ReplyView&) {
    Timer1->setEnabled(false);
    platform_.dialogs().message(QStringLiteral(
        "Commanad Set IP configuration failed. Possible reason: Firmware revision doesn't support this operation. "));
}

void TChatForm::SwitchtoModbusTCP1Click() {
    const auto record = rules::protocolSwitchRecord(kMarkerModbus);
    std::copy(record.begin(), record.end(), RequestPayload.begin());
    SendSetAttributeSingle(0xF5, 1, RequestPayload.data(), RequestPayload.size(), 5);
}

void TChatForm::SwitchtoEtherNetIP1Click() {
    const auto record = rules::protocolSwitchRecord(kMarkerEtherNetIP);
    std::copy(record.begin(), record.end(), RequestPayload.begin());
    SendSetAttributeSingle(0xF5, 1, RequestPayload.data(), RequestPayload.size(), 5);
}

// The marker tells which protocol was asked for: the one this reply answers.
void TChatForm::ProtocolSwitchReply(const ReplyView&) {
    Timer1->setEnabled(false);
    platform_.dialogs().message(judgedMarker_ == kMarkerModbus
                                    ? QStringLiteral("The module configured  successfully as Modbus/TCP device.")
                                    : QStringLiteral("The module configured  successfully as EtherNet/IP device."));
}

void TChatForm::ProtocolSwitchRefused(const ReplyView&) {
    Timer1->setEnabled(false);
    platform_.dialogs().message(judgedMarker_ == kMarkerModbus
                                    ? QStringLiteral("Fail to configure the module as Modbus/TCP device.")
                                    : QStringLiteral("Fail to configure the module as EtherNet/IP device."));
}
