// The Trend window: one of it, made when first opened, fed every position
// and velocity the window hears from then on.
#include <QAction>
#include <QRadioButton>

#include "ui/chatform.hpp"
#include "ui/trendform.hpp"

// The caption of the chosen "Velocity Format" button is the unit.
QString TChatForm::velocityUnit() const {
    for (const QRadioButton* b : {RBVelocitySec, RBVelocityMSec, RBVelocityMin, RBVelocityRPM})
        if (b->isChecked()) return b->text();
    return {};
}

void TChatForm::wireTrend() {
    connect(Trend1, &QAction::triggered, this, [this] { run([this] { Trend1Click(); }); });
    for (QRadioButton* b : {RBVelocitySec, RBVelocityMSec, RBVelocityMin, RBVelocityRPM})
        connect(b, &QRadioButton::toggled, this, [this] {
            if (TrendForm) TrendForm->setVelocityUnit(velocityUnit());
        });
}

void TChatForm::Trend1Click() {
    if (!TrendForm) {
        TrendForm = new TTrendForm(platform_, this);
        TrendForm->setVelocityUnit(velocityUnit());
        connect(this, &TChatForm::positionRead, TrendForm, &TTrendForm::addPosition);
        connect(this, &TChatForm::velocityRead, TrendForm, &TTrendForm::addVelocity);
        connect(this, &TChatForm::pollingStopped, TrendForm, &TTrendForm::pollingStopped);
        connect(this, &TChatForm::connectionStarted, TrendForm, &TTrendForm::connectionStarted);
    }
    TrendForm->show();
    TrendForm->raise();
    TrendForm->activateWindow();
}

