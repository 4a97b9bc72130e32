// Modal boxes and the shell's open, behind one interface so that tests and
// the driver record them instead of blocking.
#pragma once

#include <QString>
#include <QWidget>

namespace platform {

inline const QString kApplicationTitle = QStringLiteral("ODRIM Ethernet Configurator");

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Plain box captioned with the application title, OK button, no icon.
    virtual void message(const QString& text) = 0;
    // Plain box without caption text.
    virtual void systemMessage(const QString& text) = 0;
    // Warning dialog: title "Warning", warning icon.
    virtual void warning(const QString& text) = 0;
    // The standard error box; the text already has its full stop.
    virtual void error(const QString& text) = 0;
    // The shell's "open" of a file name, resolved against the current
    // directory; the answer is not examined.
    virtual void shellOpen(const QString& file) = 0;
    // The same open, telling whether the file was there and handed to the
    // shell (not whether a viewer then showed it).
    virtual bool shellOpenTaken(const QString& file) {
        shellOpen(file);
        return true;
    }
    // A question captioned with the application title, with OK and Cancel
    // (Cancel the default); true when the operator chose OK.
    virtual bool confirm(const QString& text) = 0;
    // Shows a window modally (returns when it closes).
    virtual void showModal(QWidget& window) = 0;
};

}  // namespace platform
