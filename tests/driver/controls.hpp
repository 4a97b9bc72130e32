// Finding a window's named controls, describing them as JSON, and telling
// whether the operator could reach one.
#pragma once

#include <QJsonObject>
#include <QString>
#include <utility>
#include <vector>

class QAction;
class QMenu;
class QWidget;
class TChatForm;

namespace driver {

// A named control: a widget, a menu item, or a menu (through its menuAction).
struct Control {
    QWidget* widget = nullptr;
    QAction* action = nullptr;
    QMenu* menu = nullptr;
    bool found() const { return widget || action; }
};

using NamedControls = std::vector<std::pair<QString, Control>>;

// Every child of `window` with an object name (not "qt_..."), in tree order,
// leaving out other windows that happen to be its children (the scan dialog
// is a child of the main window) and the inner parts of an address field.
NamedControls namedControls(QWidget& window);
Control findControl(QWidget& window, const QString& name);

// The fields that apply to the control; `chat` gives the status bar's text.
QJsonObject describe(const Control& control, QWidget& window, const TChatForm* chat);

// Empty when the operator could act on it, else the reason why not.
// Does not look at modality; the caller knows which window is modal.
QString unreachable(const Control& control, QWidget& window);

}  // namespace driver
