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

// A value is painted at once unless its label was painted less than
// kValuePaintMs ago; then the newest value waits for that time. People cannot
// read more than that, and each paint costs more than the request itself.
void TChatForm::showValue(ShownValue& v, std::int32_t value) {
    const std::int64_t t = now();
    v.pending = QString::fromLatin1(rules::valueText(value).c_str());
    if (!v.painted || t - *v.painted >= kValuePaintMs) {
        paintValue(v, t);
        return;
    }
    v.dirty = true;
    if (!PaintTimer->enabled()) {
        PaintTimer->setInterval(static_cast<int>(std::max<std::int64_t>(1, *v.painted + kValuePaintMs - t)));
        PaintTimer->setEnabled(true);
    }
}

void TChatForm::paintValue(ShownValue& v, std::int64_t t) {
    v.label->setText(v.pending);
    v.painted = t;
    v.dirty = false;
}

void TChatForm::PaintTimerTimer() {
    PaintTimer->setEnabled(false);
    const std::int64_t t = now();
    std::optional<std::int64_t> next;
    for (ShownValue* v : {&position_, &velocity_}) {
        if (!v->dirty) continue;
        if (t - *v->painted >= kValuePaintMs) paintValue(*v, t);
        else if (!next || *v->painted + kValuePaintMs < *next) next = *v->painted + kValuePaintMs;
    }
    if (next) {
        PaintTimer->setInterval(static_cast<int>(std::max<std::int64_t>(1, *next - t)));
        PaintTimer->setEnabled(true);
    }
}

// When polling stops the labels show the last values that came.
void TChatForm::paintValuesNow() {
    const std::int64_t t = now();
    for (ShownValue* v : {&position_, &velocity_})
        if (v->dirty) paintValue(*v, t);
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
