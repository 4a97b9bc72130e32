// Connecting, the session, and every road back to idle.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include "rules/ipconfig.hpp"
#include "desktop/ripedit.hpp"
#include "rules/messages.hpp"
#include "ui/chatform.hpp"

void TChatForm::wireConnection() {
    connect(SpeedButton12, &QPushButton::clicked, this, [this] { run([this] { SpeedButton12Click(); }); });
    connect(FileConnectItem, &QAction::triggered, this, [this] { run([this] { FileConnectItemClick(); }); });
    connect(Disconnect1, &QAction::triggered, this, [this] { run([this] { Disconnect1Click(); }); });
    connect(Exit1, &QAction::triggered, this, [this] { run([this] { Exit1Click(); }); });
    // The conversation runs these through the same catch-all.
    conversation_->onConnecting = [this] { ClientSocketConnecting(); };
    conversation_->onConnected = [this] { ClientSocketConnect(); };
    conversation_->onDisconnected = [this] { ClientSocketDisconnect(); };
    conversation_->onError = [this](int& code) { ClientSocketError(code); };
}

void TChatForm::SpeedButton12Click() { FileConnectItemClick(); }

void TChatForm::FileConnectItemClick() {
    if (!connectionOpen_) {
        DeviceAddress = RIPEdit4->ReadIPString();
        if (auto problem = rules::connectAddressProblem(
                {RIPEdit4->GetIP1(), RIPEdit4->GetIP2(), RIPEdit4->GetIP3(), RIPEdit4->GetIP4()})) {
            platform_.dialogs().message(QString::fromLatin1(problem->c_str()));
            return;
        }
        if (DeviceAddress.isEmpty()) return;
        emit connectionStarted();
        // A new connection starts with an empty stream and nothing outstanding.
        conversation_->open(DeviceAddress.toStdString());
        connectionOpen_ = true;
        SpeedButton12->setText(QStringLiteral("Disconnect"));
        return;
    }
    conversation_->close();
    showIdle();
}

void TChatForm::Disconnect1Click() {
    conversation_->close();
    showIdle();
}

// What every road back to idle shows: status, caption, identification.
void TChatForm::showIdle() {
    setStatusText(QStringLiteral("Idle..."));
    connectionOpen_ = false;
    SpeedButton12->setText(QStringLiteral("Connect"));
    Modulsetup1->menuAction()->setEnabled(false);
    Label14->clear();
    Label18->clear();
    Label21->clear();
}

void TChatForm::Exit1Click() {
    conversation_->close();
    close();
}

void TChatForm::ClientSocketConnecting() { setStatusText(QStringLiteral("Connecting...")); }

void TChatForm::ClientSocketConnect() {
    setStatusText(QStringLiteral("Connected to: ") + RIPEdit4->ReadIPString());
    // The conversation goes on with ListIdentity.
}

void TChatForm::resetAfterConnection() {
    Button5->setEnabled(false);
    Button6->setEnabled(false);
    Button1->setEnabled(false);
    Button2->setEnabled(false);
    showPollingStopped();
    // Nothing of the old connection may be taken for an answer on a new one.
    conversation_->endConnection();
    conversation_->close();
    showIdle();
}

void TChatForm::ClientSocketDisconnect() { resetAfterConnection(); }

void TChatForm::ClientSocketError(int& errorCode) {
    resetAfterConnection();
    errorCode = 0;
    platform_.dialogs().message(QString::fromLatin1(rules::msg::kUnableToConnect) + DeviceAddress);
}
