#include "desktop/qt_dialogs.hpp"

#include "desktop/hide_watcher.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <cstdint>

#ifdef ODRIM_HAVE_XCB
#include <QGuiApplication>

#include "desktop/x11_atoms.hpp"
#endif

namespace platform {

namespace {

#ifdef ODRIM_HAVE_XCB
void setEmptyProperty(xcb_connection_t* c, xcb_window_t window, const char* name, xcb_atom_t type) {
    const xcb_atom_t property = x11::atom(c, name);
    if (property == XCB_ATOM_NONE) return;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, type, 8, 0, "");
}
#endif

// Qt never hands the window system an empty title: it puts the application's
// name there instead. On X11 the box's names are blanked before it is mapped,
// so the window manager has nothing to show in its caption bar.
void withoutCaption(QMessageBox& box) {
#ifdef ODRIM_HAVE_XCB
    auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!native || !native->connection()) return;
    xcb_connection_t* c = native->connection();
    const auto window = static_cast<xcb_window_t>(box.winId());
    const xcb_atom_t utf8 = x11::atom(c, "UTF8_STRING");
    if (utf8 != XCB_ATOM_NONE) {
        setEmptyProperty(c, window, "_NET_WM_NAME", utf8);
        setEmptyProperty(c, window, "_NET_WM_ICON_NAME", utf8);
    }
    setEmptyProperty(c, window, "WM_NAME", XCB_ATOM_STRING);
    setEmptyProperty(c, window, "WM_ICON_NAME", XCB_ATOM_STRING);
    xcb_flush(c);
#else
    (void)box;
#endif
}

enum class Caption { Shown, None };

void showBox(QWidget* owner, QMessageBox::Icon icon, const QString& caption, const QString& text,
             Caption shown = Caption::Shown) {
    // Without a set owner the box belongs to the active window, as a modal box
    // of the application does.
    QMessageBox box(icon, caption, text, QMessageBox::Ok, owner ? owner : QApplication::activeWindow());
    // Texts may carry what a device sent: never markup.
    box.setTextFormat(Qt::PlainText);
    // Qt sizes a box by its text alone, and a short text leaves the window
    // manager too narrow a caption bar for the title. Room for the title in
    // the caption's (often larger, bold) font and the frame's buttons.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()); grid && !caption.isEmpty()) {
        QFont titleFont = box.font();
        titleFont.setBold(true);
        const int width = QFontMetrics(titleFont).horizontalAdvance(caption) * 5 / 4 + 140;
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
    }
    if (shown == Caption::None) withoutCaption(box);
    box.exec();
}


}  // namespace

void QtDialogs::message(const QString& text) { showBox(owner_, QMessageBox::NoIcon, kApplicationTitle, text); }

void QtDialogs::systemMessage(const QString& text) {
    showBox(owner_, QMessageBox::NoIcon, QString(), text, Caption::None);
}

void QtDialogs::warning(const QString& text) {
    showBox(owner_, QMessageBox::Warning, QStringLiteral("Warning"), text);
}

void QtDialogs::error(const QString& text) {
    // A box keeps the loop running, so a failing timer (a scan whose sends
    // the network refuses) would stack the same error every tick; one on
    // screen says it.
    if (openErrors_.contains(text)) return;
    openErrors_.append(text);
    struct Done {
        QStringList& open;
        const QString& text;
        ~Done() { open.removeOne(text); }
    } done{openErrors_, text};
    showBox(owner_, QMessageBox::Critical, kApplicationTitle, text);
}

bool QtDialogs::confirm(const QString& text) {
    QMessageBox box(QMessageBox::Question, kApplicationTitle, text, QMessageBox::Ok | QMessageBox::Cancel,
                    owner_ ? owner_ : QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

void QtDialogs::shellOpen(const QString& file) { shellOpenTaken(file); }

bool QtDialogs::shellOpenTaken(const QString& file) {
    // Resolved against the current directory, not the program's folder. A
    // missing file is not handed on: the desktop would only say so on the
    // terminal.
    const QString path = QDir::current().absoluteFilePath(file);
    if (!QFileInfo(path).isFile()) return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void QtDialogs::showModal(QWidget& window) {
    if (auto* dialog = qobject_cast<QDialog*>(&window)) {
        dialog->exec();
        return;
    }
    // Like a modal form: every other window is blocked until this one closes.
    const Qt::WindowModality before = window.windowModality();
    const bool wasVisible = window.isVisible();
    if (wasVisible) window.hide();  // modality only changes on a hidden window
    window.setWindowModality(Qt::ApplicationModal);
    QPointer<QWidget> guard(&window);
    QEventLoop loop;
    {
        HideWatcher watcher(window, loop);
        window.show();
        if (window.isVisible()) loop.exec(QEventLoop::DialogExec);
    }
    if (guard) guard->setWindowModality(before);
}

}  // namespace platform
