// Modal Qt boxes and the desktop's open.
#pragma once

#include <QStringList>

#include "desktop/dialogs.hpp"

namespace platform {

class QtDialogs : public Dialogs {
public:
    void setOwner(QWidget* owner) { owner_ = owner; }
    void message(const QString& text) override;
    void systemMessage(const QString& text) override;
    void warning(const QString& text) override;
    void error(const QString& text) override;
    bool confirm(const QString& text) override;
    void shellOpen(const QString& file) override;
    bool shellOpenTaken(const QString& file) override;
    void showModal(QWidget& window) override;

private:
    QWidget* owner_ = nullptr;
    QStringList openErrors_;  // texts of the error boxes on screen
};

}  // namespace platform
