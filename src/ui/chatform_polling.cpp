// Live position and velocity.
#include <QLabel>
#include <QPushButton>

#include "rules/format.hpp"
#include "ui/chatform.hpp"

using namespace enip;

void TChatForm::wirePolling() {
    connect(Button5, &QPushButton::clicked, this, [this] { run([this] { Button5Click(); }); });
    Timer2->onTimer = [this] { run([this] { Timer2Timer(); }); };
}

void TChatForm::Button5Click() {
    if (Button5->text() == QLatin1String("Start Poll")) {
        Timer2->setEnabled(true);
        Button5->setText(QStringLiteral("Stop Poll"));
    } else {
        Timer2->setEnabled(false);
        pollTickHeld_ = false;
        Button5->setText(QStringLiteral("Start Poll"));
        trendStopped();
    }
}

// A tick sends nothing while an answer is awaited, so every reply is judged
// against its own request; the held tick goes out as soon as the answer is in.
void TChatForm::Timer2Timer() {
    if (Tracker.waiting(platform_.nowMs())) {
        pollTickHeld_ = true;
        return;
    }
    pollSend();
}

void TChatForm::pollSend() {
    PollTickCount = static_cast<std::int32_t>(static_cast<std::uint32_t>(PollTickCount) + 1u);
    SendGetAttributeSingle(0x23, 1, PollTickCount % 2 != 0 ? 10 : 24);
}

void TChatForm::PositionReply(const ReplyView& reply) {
    Timer1->setEnabled(false);
    const std::int32_t value = rules::le32(reply.from(kOffReplyData));
    Label8->setText(QString::fromLatin1(rules::valueText(value).c_str()));
    trendPosition(value);
}

void TChatForm::VelocityReply(const ReplyView& reply) {
    Timer1->setEnabled(false);
    const std::int32_t value = rules::le32(reply.from(kOffReplyData));
    Label9->setText(QString::fromLatin1(rules::valueText(value).c_str()));
    trendVelocity(value);
}
