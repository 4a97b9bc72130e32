// The Trend window: one of it, made when first opened, fed every position
// and velocity the window hears from then on.
#include <QAction>
#include <QRadioButton>

#include "ui/chatform.hpp"
#include "ui/trendform.hpp"

// The caption of the chosen "Velocity Format" button is the unit.
QString TChatForm::velocityUnit() const {
    for (const QRadioButton* b : {perSecondRadio_, perMillisecondRadio_, perMinuteRadio_, rpmRadio_})
        if (b->isChecked()) return b->text();
    return {};
}

void TChatForm::wireTrend() {
    connect(trendAction_, &QAction::triggered, this, [this] { run([this] { Trend1Click(); }); });
    for (QRadioButton* b : {perSecondRadio_, perMillisecondRadio_, perMinuteRadio_, rpmRadio_})
        connect(b, &QRadioButton::toggled, this, [this] {
            if (trendForm_) trendForm_->setVelocityUnit(velocityUnit());
        });
}

void TChatForm::Trend1Click() {
    if (!trendForm_) {
        trendForm_ = new TTrendForm(platform_, this);
        trendForm_->setVelocityUnit(velocityUnit());
        connect(this, &TChatForm::positionRead, trendForm_, &TTrendForm::addPosition);
        connect(this, &TChatForm::velocityRead, trendForm_, &TTrendForm::addVelocity);
        connect(this, &TChatForm::pollingStopped, trendForm_, &TTrendForm::pollingStopped);
        connect(this, &TChatForm::pollingStarted, trendForm_, &TTrendForm::pollingStarted);
        connect(this, &TChatForm::connectionStarted, trendForm_, &TTrendForm::connectionStarted);
    }
    trendForm_->show();
    trendForm_->raise();
    trendForm_->activateWindow();
}

