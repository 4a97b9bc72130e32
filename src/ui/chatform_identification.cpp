// Identification of the connected device and the capability rules.
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>

#include "rules/format.hpp"
#include "rules/identity.hpp"
#include "ui/chatform.hpp"

// Shows who the connected device is and fits the window to what it can do. The identity decides
// two things separately: product and revision decide whether the Device setup menu is enabled, and
// the product code decides whether the encoder panels show. The MAC address comes in a later event
// of its own.
void TChatForm::IdentityReply(const session::IdentityRead& e) {
    const rules::Identity* id = &e.identity;
    // The size is passed explicitly, so the name needs no terminating zero.
    productNameLabel_->setText(QString::fromLatin1(id->name.data(), static_cast<qsizetype>(id->name.size())));
    revisionLabel_->setText(QString::fromLatin1(rules::revisionText(id->major, id->minor).c_str()));
    deviceSetupMenu_->menuAction()->setEnabled(
        rules::deviceSetupAllowed(id->productLow, id->productHigh, id->major, id->minor));
    if (rules::isEncoder(id->productCode()))
        ShowEncoderPanels();
    else
        HideEncoderPanels();
    // The session has gone on with RegisterSession.
}

void TChatForm::ShowEncoderPanels() {
    encoderDataBox_->setVisible(true);
    encoderParametersBox_->setVisible(true);
    encoderModelLabel_->setVisible(true);
    encoderKindLabel_->setVisible(true);
    encoderPicture_->setVisible(true);
    const auto size = rules::mainWindowSize(identificationBox_->width(), true);
    setOuterHeight(size.height);
    setOuterWidth(size.width);
}

// Runs for every identity that is not an encoder's, so panels left from an earlier encoder
// disappear. showIdle does not hide them. The controls listed must match those in
// ShowEncoderPanels.
void TChatForm::HideEncoderPanels() {
    encoderDataBox_->setVisible(false);
    encoderParametersBox_->setVisible(false);
    encoderModelLabel_->setVisible(false);
    encoderKindLabel_->setVisible(false);
    encoderPicture_->setVisible(false);
    const auto size = rules::mainWindowSize(identificationBox_->width(), false);
    setOuterHeight(size.height);
    setOuterWidth(size.width);
}

void TChatForm::MacAddressReply(const session::MacAddressRead& e) {
    macLabel_->setText(QString::fromLatin1(rules::macText(e.mac).c_str()));
}
