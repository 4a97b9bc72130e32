// Live position and velocity.
#include <QLabel>
#include <QPushButton>

#include "rules/format.hpp"
#include "ui/chatform.hpp"

void TChatForm::wirePolling() {
    connect(Button5, &QPushButton::clicked, this, [this] { run([this] { Button5Click(); }); });
    Timer2->onTimer = [this] { run([this] { Timer2Timer(); }); };
    // Fixed-size value labels: a new text then asks for no layout pass.
    Label8->setFixedSize(Label8->size());
    Label9->setFixedSize(Label9->size());
    position_.label = Label8;
    velocity_.label = Label9;
    PaintTimer = platform_.createTimer(true);
    PaintTimer->setInterval(static_cast<int>(kValuePaintMs));
    PaintTimer->onTimer = [this] { run([this] { PaintTimerTimer(); }); };
}

// A value is painted at once unless the labels were painted less than
// kValuePaintMs ago; then the newest value waits for that time. People cannot
// read more than that, and each paint costs more than the request itself.
// Both labels are painted together, so the window paints once per period,
// not once for each of the alternating values; a label's first value goes
// in at once.
void TChatForm::showValue(ShownValue& v, std::int32_t value) {
    const std::int64_t t = now();
    v.pending = QString::fromLatin1(rules::valueText(value).c_str());
    v.dirty = true;
    if (!v.shown || !valuesPainted_ || t - *valuesPainted_ >= kValuePaintMs) {
        paintValues(t);
        return;
    }
    if (!PaintTimer->enabled()) {
        PaintTimer->setInterval(static_cast<int>(std::max<std::int64_t>(1, *valuesPainted_ + kValuePaintMs - t)));
        PaintTimer->setEnabled(true);
    }
}

void TChatForm::paintValues(std::int64_t t) {
    for (ShownValue* v : {&position_, &velocity_}) {
        if (!v->dirty) continue;
        v->label->setText(v->pending);
        v->dirty = false;
        v->shown = true;
    }
    valuesPainted_ = t;
}

void TChatForm::PaintTimerTimer() {
    PaintTimer->setEnabled(false);
    paintValuesNow();
}

// What waits is painted now: at the end of its period, and when polling stops
// (the labels show the last values that came).
void TChatForm::paintValuesNow() {
    if (position_.dirty || velocity_.dirty) paintValues(now());
}

void TChatForm::Button5Click() {
    if (Button5->text() == QLatin1String("Start Poll")) {
        session_.startPolling();
        Timer2->setEnabled(true);
        Button5->setText(QStringLiteral("Stop Poll"));
    } else {
        Timer2->setEnabled(false);
        session_.stopPolling();
        paintValuesNow();
        emit pollingStopped(now());
        Button5->setText(QStringLiteral("Start Poll"));
    }
}

// The session sends the next request unless one is still awaited.
void TChatForm::Timer2Timer() { session_.pollTick(now()); }

void TChatForm::PositionReply(const session::PositionRead& e) {
    showValue(position_, e.value);
    emit positionRead(now(), e.value);
}

void TChatForm::VelocityReply(const session::VelocityRead& e) {
    showValue(velocity_, e.value);
    emit velocityRead(now(), e.value);
}
