// Dialogs that record every box and answer OK at once (tests, the driver).
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "desktop/dialogs.hpp"

namespace platform {

struct RecordedBox {
    QString kind;  // plain, system, warning, error
    QString caption;
    QString text;
};

class RecordingDialogs : public Dialogs {
public:
    void message(const QString& text) override;
    void systemMessage(const QString& text) override;
    void warning(const QString& text) override;
    void error(const QString& text) override;
    // Recorded as kind "confirm"; answered with `confirmAnswer`.
    bool confirm(const QString& text) override;
    void shellOpen(const QString& file) override;
    // Shows the window and runs a nested event loop until it is hidden, so
    // timers, sockets and the driver's input go on being served. `onModal`
    // runs once it is shown (tests use it to act in the window and close it).
    void showModal(QWidget& window) override;

    std::vector<RecordedBox> boxes;
    QStringList shellOpens;
    std::function<void(QWidget&)> onModal;
    // Removes and returns the boxes recorded so far.
    std::vector<RecordedBox> take();
    // Called after each box is recorded (the driver uses it to wake up).
    std::function<void()> onBox;
    // Each box stays "open" this long, with the event loop running, as a
    // box the operator has not closed yet does (0: answered at once).
    int holdMs = 0;
    // What a question is answered (OK unless a test says otherwise).
    bool confirmAnswer = true;

private:
    void shown();
};

}  // namespace platform
