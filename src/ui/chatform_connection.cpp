// Connecting, the session, and every road back to idle.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include "rules/ipconfig.hpp"
#include "desktop/ripedit.hpp"
#include "rules/messages.hpp"
#include "ui/chatform.hpp"

// Opens and closes the device connection from the window's controls and brings the window back to
// idle when it ends. The File menu's Connect item and the Connect button share
// FileConnectItemClick, which opens or closes according to connectionOpen_. An end reported by the
// conversation arrives through ClientSocketDisconnect or ClientSocketError, and both go through
// resetAfterConnection. The widgets and conversation_ must exist before this wiring runs, so the
// constructor calls it after buildLayout.
void TChatForm::wireConnection() {
    connect(connectButton_, &QPushButton::clicked, this, [this] { run([this] { SpeedButton12Click(); }); });
    connect(connectAction_, &QAction::triggered, this, [this] { run([this] { FileConnectItemClick(); }); });
    connect(disconnectAction_, &QAction::triggered, this, [this] { run([this] { Disconnect1Click(); }); });
    connect(exitAction_, &QAction::triggered, this, [this] { run([this] { Exit1Click(); }); });
    // The conversation runs these through the same catch-all.
    conversation_->onConnecting = [this] { ClientSocketConnecting(); };
    conversation_->onConnected = [this] { ClientSocketConnect(); };
    conversation_->onDisconnected = [this] { ClientSocketDisconnect(); };
    conversation_->onError = [this](int& code) { ClientSocketError(code); };
}

void TChatForm::SpeedButton12Click() { FileConnectItemClick(); }

// Acts as a toggle. connectionOpen_ is set once open() has been called, not when the device
// answers, so a second click during "Connecting..." closes the attempt.
void TChatForm::FileConnectItemClick() {
    if (!connectionOpen_) {
        deviceAddress_ = deviceAddressEdit_->ReadIPString();
        const TRIPEdit& field = *deviceAddressEdit_;
        // A rejected address returns before the signal and open(), so the button still reads
        // "Connect" and no listener hears of a start.
        if (auto problem =
                rules::connectAddressProblem({field.GetIP1(), field.GetIP2(), field.GetIP3(), field.GetIP4()})) {
            platform_.dialogs().message(QString::fromLatin1(problem->c_str()));
            return;
        }
        if (deviceAddress_.isEmpty()) return;
        emit connectionStarted();
        // A new connection starts with an empty stream and nothing outstanding.
        conversation_->open(deviceAddress_.toStdString());
        connectionOpen_ = true;
        connectButton_->setText(QStringLiteral("Disconnect"));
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
    // RIPEdit4Enter compares this caption with "Connect" to decide whether Enter may connect, so a
    // change to the text here must be made there too.
    connectButton_->setText(QStringLiteral("Connect"));
    deviceSetupMenu_->menuAction()->setEnabled(false);
    productNameLabel_->clear();
    revisionLabel_->clear();
    macLabel_->clear();
}

void TChatForm::Exit1Click() {
    conversation_->close();
    close();
}

void TChatForm::ClientSocketConnecting() { setStatusText(QStringLiteral("Connecting...")); }

void TChatForm::ClientSocketConnect() {
    setStatusText(QStringLiteral("Connected to: ") + deviceAddressEdit_->ReadIPString());
    // The conversation goes on with ListIdentity.
}

void TChatForm::resetAfterConnection() {
    // These are the four buttons RegisterSessionReply enables; keep the two lists alike.
    pollButton_->setEnabled(false);
    setIpButton_->setEnabled(false);
    readParametersButton_->setEnabled(false);
    writeParametersButton_->setEnabled(false);
    showPollingStopped();
    // Nothing of the old connection may be taken for an answer on a new one.
    conversation_->endConnection();
    conversation_->close();
    showIdle();
}

void TChatForm::ClientSocketDisconnect() { resetAfterConnection(); }

// The window is already idle when the message box opens. deviceAddress_ can still be named in it
// because showIdle leaves it alone.
void TChatForm::ClientSocketError(int& errorCode) {
    resetAfterConnection();
    errorCode = 0;
    platform_.dialogs().message(QString::fromLatin1(rules::msg::kUnableToConnect) + deviceAddress_);
}
