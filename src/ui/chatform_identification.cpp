// Identification of the connected device and the capability rules.
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>

#include "rules/format.hpp"
#include "rules/identity.hpp"
#include "ui/chatform.hpp"

void TChatForm::IdentityReply(const session::IdentityRead& e) {
    const rules::Identity* id = &e.identity;
    Label14->setText(QString::fromLatin1(id->name.data(), static_cast<qsizetype>(id->name.size())));
    Label18->setText(QString::fromLatin1(rules::revisionText(id->major, id->minor).c_str()));
    Modulsetup1->menuAction()->setEnabled(
        rules::deviceSetupAllowed(id->productLow, id->productHigh, id->major, id->minor));
    if (rules::isEncoder(id->productCode()))
        ShowEncoderPanels();
    else
        HideEncoderPanels();
    // The session has gone on with RegisterSession.
}

void TChatForm::ShowEncoderPanels() {
    GroupBox6->setVisible(true);
    GroupBox5->setVisible(true);
    Label10->setVisible(true);
    Label11->setVisible(true);
    Image1->setVisible(true);
    const auto size = rules::mainWindowSize(GroupBox7->width(), true);
    setOuterHeight(size.height);
    setOuterWidth(size.width);
}

void TChatForm::HideEncoderPanels() {
    GroupBox6->setVisible(false);
    GroupBox5->setVisible(false);
    Label10->setVisible(false);
    Label11->setVisible(false);
    Image1->setVisible(false);
    const auto size = rules::mainWindowSize(GroupBox7->width(), false);
    setOuterHeight(size.height);
    setOuterWidth(size.width);
}

void TChatForm::MacAddressReply(const session::MacAddressRead& e) {
    Label21->setText(QString::fromLatin1(rules::macText(e.mac).c_str()));
}
