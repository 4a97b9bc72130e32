/*
 * Walks the object tree below a window, turns its named children into Control entries, and answers
 * questions about one of them: which it is, how it looks as JSON, and why it cannot be used.
 * namedControls() and findControl() share the walk in collect(), which runs anew on each call, so
 * nothing is cached. The entries hold plain pointers into the live window and are good only as
 * long as those objects exist. describe() and unreachable() expect an entry for which found() is
 * true.
 */
#include "driver/controls.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QGroupBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTreeWidget>

#include "desktop/ripedit.hpp"
#include "ui/chatform.hpp"
#include "ui/text_fit.hpp"
#include "ui/value_readout.hpp"

namespace driver {

namespace {

// Qt names its own helper children this way, for instance qt_scrollarea_viewport. A child turned
// down here is not listed, but its own children are still walked.
bool reportable(const QString& name) { return !name.isEmpty() && !name.startsWith(QLatin1String("qt_")); }

// Lists a child before its descendants. The menu test has to come first: a QMenu is also a
// QWidget, and as a popup it counts as a window, so the widget branch would skip it with all its
// items.
void collect(QObject& parent, NamedControls& out) {
    for (QObject* child : parent.children()) {
        const QString name = child->objectName();
        if (auto* menu = qobject_cast<QMenu*>(child)) {
            // A menu is a popup window of its own; it stands for its entry
            // in the menu bar (or the parent menu).
            if (reportable(name)) out.push_back({name, Control{nullptr, menu->menuAction(), menu}});
            collect(*menu, out);
        } else if (auto* widget = qobject_cast<QWidget*>(child)) {
            // Leaves out the whole subtree, not just the window's own entry.
            if (widget->isWindow()) continue;
            if (reportable(name)) out.push_back({name, Control{widget, nullptr, nullptr}});
            if (!qobject_cast<TRIPEdit*>(widget)) collect(*widget, out);
        } else if (auto* action = qobject_cast<QAction*>(child)) {
            auto* owner = qobject_cast<QMenu*>(&parent);
            // A QMenu is the parent of its own menuAction(). The menu was listed with that action
            // already, so without this test it could appear a second time.
            if (owner && owner->menuAction() == action) continue;
            if (reportable(name)) out.push_back({name, Control{nullptr, action, nullptr}});
        }
    }
}

// What a screen reader announces: the name set on the control, else the one
// Qt's accessibility gives it (a caption, a buddy's text).
QString accessibleName(QWidget& w) {
    if (!w.accessibleName().isEmpty()) return w.accessibleName();
    // The interface belongs to Qt's accessibility cache and is not deleted here; without one the
    // name is empty.
    if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&w)) return a->text(QAccessible::Name);
    return {};
}

// Climbs from the action to whatever holds it; one usable owner is enough. An item of a submenu is
// checked at depth 0, the submenu's entry at 1, its parent menu's entry at 2, and there the menu
// bar ends the climb. The limit of 16 stops menus that hold each other.
bool actionReachable(QAction& action, QWidget& window, int depth) {
    if (depth > 16 || !action.isEnabled() || !action.isVisible()) return false;
    const auto owners = action.associatedObjects();
    // Nothing holds the action, so nothing can hide it: its own two flags, checked above, decide.
    if (owners.isEmpty()) return true;
    for (QObject* owner : owners) {
        if (auto* menu = qobject_cast<QMenu*>(owner)) {
            if (menu->isEnabled() && actionReachable(*menu->menuAction(), window, depth + 1)) return true;
        } else if (auto* widget = qobject_cast<QWidget*>(owner)) {
            // The menu bar, or a widget the action was added to.
            if (widget->isEnabled() && (widget == &window || widget->isVisibleTo(&window))) return true;
        }
    }
    return false;
}

}  // namespace

NamedControls namedControls(QWidget& window) {
    NamedControls out;
    collect(window, out);
    return out;
}

// With a name used twice the first in tree order wins, the same one that the driver's state report
// keeps. No match gives an empty Control.
Control findControl(QWidget& window, const QString& name) {
    for (auto& [n, c] : namedControls(window))
        if (n == name) return c;
    return {};
}

QJsonObject describe(const Control& control, QWidget& window, const TChatForm* chat) {
    QJsonObject o;
    if (control.action) {
        o[QStringLiteral("text")] = control.action->text();
        bool enabled = control.action->isEnabled();
        // A menu needs both its entry and the menu widget itself enabled.
        if (control.menu) enabled = enabled && control.menu->isEnabled();
        o[QStringLiteral("enabled")] = enabled;
        o[QStringLiteral("visible")] = control.action->isVisible();
        if (control.action->isCheckable()) o[QStringLiteral("checked")] = control.action->isChecked();
        // A menu sizes itself to its items; AT-SPI names an item by its caption.
        o[QStringLiteral("toolTip")] = control.action->toolTip();
        // Unless set separately, iconText() is the caption without its mnemonic mark and dots:
        // "&Open..." gives "Open".
        o[QStringLiteral("accessibleName")] = control.menu ? control.menu->menuAction()->iconText() : control.action->iconText();
        o[QStringLiteral("fits")] = true;
        return o;
    }
    // The first cast that fits supplies the text. A widget of any other kind gets just the common
    // fields at the end.
    QWidget* w = control.widget;
    if (auto* ip = qobject_cast<TRIPEdit*>(w)) {
        o[QStringLiteral("text")] = ip->ReadIPString();
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        o[QStringLiteral("text")] = edit->text();
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        o[QStringLiteral("text")] = label->text();
        if (auto* readout = qobject_cast<ui::ValueReadout*>(label))
            o[QStringLiteral("changesShown")] = readout->changesShown();
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        o[QStringLiteral("text")] = button->text();
        if (button->isCheckable()) o[QStringLiteral("checked")] = button->isChecked();
    } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
        o[QStringLiteral("text")] = box->title();
    } else if (auto* bar = qobject_cast<QStatusBar*>(w)) {
        o[QStringLiteral("text")] = (chat && bar->objectName() == QLatin1String("StatusBar1")) ? chat->statusText() : bar->currentMessage();
    } else if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
        QJsonArray rows;
        int selected = -1;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = tree->topLevelItem(i);
            QJsonArray cells;
            for (int c = 0; c < 4; ++c) cells.append(item->text(c));
            rows.append(cells);
            // The first selected row, counted from 0 as the select command counts; -1 when there
            // is none.
            if (selected < 0 && item->isSelected()) selected = i;
        }
        o[QStringLiteral("rows")] = rows;
        o[QStringLiteral("selected")] = selected;
    }
    o[QStringLiteral("enabled")] = w->isEnabled();
    // Tells whether the control would show if the window did, so a window not yet opened still
    // reports which controls are hidden in it. unreachable() uses isVisible() instead.
    o[QStringLiteral("visible")] = w->isVisibleTo(&window);
    o[QStringLiteral("toolTip")] = w->toolTip();
    o[QStringLiteral("accessibleName")] = accessibleName(*w);
    o[QStringLiteral("fits")] = ui::textFits(*w);
    // Relative to the parent widget, not to the window.
    const QRect g = w->geometry();
    o[QStringLiteral("x")] = g.x();
    o[QStringLiteral("y")] = g.y();
    o[QStringLiteral("w")] = g.width();
    o[QStringLiteral("h")] = g.height();
    return o;
}

QString unreachable(const Control& control, QWidget& window) {
    if (!window.isVisible()) return QStringLiteral("window %1 is not shown").arg(window.objectName());
    if (control.action) {
        if (!actionReachable(*control.action, window, 0)) return QStringLiteral("menu item is disabled or hidden");
        return {};
    }
    // Both tests take in the ancestors: a control in a hidden or disabled panel counts as hidden
    // or disabled itself.
    const bool hidden = !control.widget->isVisible();
    const bool disabled = !control.widget->isEnabled();
    if (hidden && disabled) return QStringLiteral("control is disabled and hidden");
    if (hidden) return QStringLiteral("control is hidden");
    if (disabled) return QStringLiteral("control is disabled");
    return {};
}

}  // namespace driver
