// Live position and velocity.
#include <QApplication>
#include <QLabel>
#include <QMetaMethod>
#include <QPushButton>

#include "rules/format.hpp"
#include "ui/chatform.hpp"
#include "ui/value_readout.hpp"

void TChatForm::wirePolling() {
    connect(pollButton_, &QPushButton::clicked, this, [this] { run([this] { Button5Click(); }); });
    // Fixed-size value labels: a new text then asks for no layout pass.
    positionLabel_->setFixedSize(positionLabel_->size());
    velocityLabel_->setFixedSize(velocityLabel_->size());
}

// The poll's state is the conversation's: the timeout and the end of a
// connection stop it there too.
void TChatForm::Button5Click() {
    if (!conversation_->session().polling()) {
        conversation_->startPolling();
        emit pollingStarted();
        // A caret blinking in the address field would repaint it all along
        // the poll; it stays lit instead until the poll stops.
        if (!flashTimeWhilePolling_) flashTimeWhilePolling_ = QApplication::cursorFlashTime();
        QApplication::setCursorFlashTime(0);
        pollButton_->setText(QStringLiteral("Stop Poll"));
    } else {
        conversation_->stopPolling();
        showPollingStopped();
    }
}

// Every road to a stopped poll: the caption, and the Trend's line breaks.
void TChatForm::showPollingStopped() {
    if (flashTimeWhilePolling_) QApplication::setCursorFlashTime(*std::exchange(flashTimeWhilePolling_, std::nullopt));
    emit pollingStopped(now());
    pollButton_->setText(QStringLiteral("Start Poll"));
}


// Each value goes into its label as its reply is handled.
void TChatForm::PositionReply(const session::PositionRead& e) {
    positionLabel_->showText(QString::fromLatin1(rules::valueText(e.value).c_str()));
    if (valueListeners_ > 0) emit positionRead(now(), e.value);
}

void TChatForm::VelocityReply(const session::VelocityRead& e) {
    velocityLabel_->showText(QString::fromLatin1(rules::valueText(e.value).c_str()));
    if (valueListeners_ > 0) emit velocityRead(now(), e.value);
}

namespace {
bool isValueSignal(const QMetaMethod& signal) {
    return signal == QMetaMethod::fromSignal(&TChatForm::positionRead) ||
           signal == QMetaMethod::fromSignal(&TChatForm::velocityRead);
}
}  // namespace

// Each value's emission, a walk of the form's connections while cold, is
// left out while nobody listens (the Trend window connects when first made).
void TChatForm::connectNotify(const QMetaMethod& signal) {
    if (isValueSignal(signal)) ++valueListeners_;
    QMainWindow::connectNotify(signal);
}

void TChatForm::disconnectNotify(const QMetaMethod& signal) {
    // A disconnection of everything names no signal: the count stays, and
    // the values go on being emitted, to nobody.
    if (isValueSignal(signal) && valueListeners_ > 0) --valueListeners_;
    QMainWindow::disconnectNotify(signal);
}
