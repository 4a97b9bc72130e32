// Reading and writing the encoder's parameter record.
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "rules/convert.hpp"
#include "rules/parameters.hpp"
#include "rules/messages.hpp"
#include "ui/chatform.hpp"

// Both clicks go through run, which matters most for writing: Button2Click can throw while
// converting the units text, and that failure has to reach the operator instead of escaping from
// the slot.
void TChatForm::wireParameters() {
    connect(readParametersButton_, &QPushButton::clicked, this, [this] { run([this] { Button1Click(); }); });
    connect(writeParametersButton_, &QPushButton::clicked, this, [this] { run([this] { Button2Click(); }); });
}

void TChatForm::Button1Click() { conversation_->readParameters(); }

// Collects the whole record before anything is sent: a missing choice or an unusable number
// returns or throws first, so a half-filled form writes nothing. With clockwise, scale, 360 and
// per second chosen, and no problem found with 360, the last line encodes (false, true, 360,
// PerSecond).
void TChatForm::Button2Click() {
    const QString selectParameters = QString::fromLatin1(rules::msg::kSelectParameters);
    bool ccw;
    // No direction is assumed: with neither button checked the write ends here with a message, and
    // ccw is never read unset.
    if (cwIncreasingRadio_->isChecked()) ccw = false;
    else if (ccwIncreasingRadio_->isChecked()) ccw = true;
    else return platform_.dialogs().message(selectParameters);

    bool scale;
    if (fullResolutionRadio_->isChecked()) scale = false;
    else if (scaleRadio_->isChecked()) scale = true;
    else return platform_.dialogs().message(selectParameters);

    rules::Velocity velocity;
    if (perSecondRadio_->isChecked()) velocity = rules::Velocity::PerSecond;
    else if (perMillisecondRadio_->isChecked()) velocity = rules::Velocity::PerMillisecond;
    else if (perMinuteRadio_->isChecked()) velocity = rules::Velocity::PerMinute;
    else if (rpmRadio_->isChecked()) velocity = rules::Velocity::Rpm;
    else return platform_.dialogs().message(selectParameters);

    // The conversion failure is raised, as the platform's conversion does,
    // and reaches the operator through the standard error box.
    const QByteArray text = unitsPerSpanEdit_->text().toLatin1();
    // Text that does not convert throws here, so the check below sees only a real integer.
    const std::int32_t units =
        rules::strToIntOrThrow(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    if (auto problem = rules::unitsPerSpanProblem(units))
        return platform_.dialogs().message(QString::fromLatin1(problem->c_str()));
    conversation_->writeParameters(rules::encodeParameters(ccw, scale, units, velocity));
}

// Applies the reverse of the mapping in Button2Click: false checks the clockwise and
// full-resolution buttons, true their opposites. The two must stay in step, or reading and then
// writing would change the settings.
void TChatForm::ParameterReadReply(const session::ParametersRead& e) {
    const auto& p = e.parameters;
    if (!p) return;  // a record the form does not accept is ignored
    (p->counterClockwise ? ccwIncreasingRadio_ : cwIncreasingRadio_)->setChecked(true);
    (p->scale ? scaleRadio_ : fullResolutionRadio_)->setChecked(true);
    unitsPerSpanEdit_->setText(QString::number(p->unitsPerSpan));
    switch (p->velocity) {
        case rules::Velocity::PerSecond: perSecondRadio_->setChecked(true); break;
        case rules::Velocity::PerMillisecond: perMillisecondRadio_->setChecked(true); break;
        case rules::Velocity::PerMinute: perMinuteRadio_->setChecked(true); break;
        case rules::Velocity::Rpm: rpmRadio_->setChecked(true); break;
    }
}

// The write was accepted and the session has sent the Save.
void TChatForm::ParameterSetReply() {}

void TChatForm::ParameterSetRefused() {
    platform_.dialogs().message(QString::fromLatin1(rules::msg::kSetConfigurationFailed));
}

// Success is announced only here, after the save, since ParameterSetReply shows nothing.
void TChatForm::ParameterSaveReply(const session::ParametersSaved& e) {
    platform_.dialogs().message(e.ok ? QString::fromLatin1(rules::msg::kParametersWritten)
                                               : QString::fromLatin1(rules::msg::kSaveConfigurationFailed));
}
