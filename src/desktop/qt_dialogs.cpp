#include "desktop/qt_dialogs.hpp"

#include "desktop/hide_watcher.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>

namespace platform {

namespace {

void showBox(QWidget* owner, QMessageBox::Icon icon, const QString& caption, const QString& text) {
    // Without a set owner the box belongs to the active window, as a modal box
    // of the application does.
    QMessageBox box(icon, caption, text, QMessageBox::Ok, owner ? owner : QApplication::activeWindow());
    // Texts may carry what a device sent: never markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}


}  // namespace

void QtDialogs::message(const QString& text) { showBox(owner_, QMessageBox::NoIcon, kApplicationTitle, text); }

void QtDialogs::systemMessage(const QString& text) { showBox(owner_, QMessageBox::NoIcon, QString(), text); }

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

void QtDialogs::shellOpen(const QString& file) {
    // Resolved against the current directory, not the program's folder.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QDir::current().absoluteFilePath(file)));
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
