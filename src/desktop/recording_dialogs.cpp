/*
 * Stands in for real message boxes: each call appends a record to a list, then goes through one
 * shared step that notifies a callback and, if asked, holds the box open in a nested event loop.
 * Files to open are only noted, but modal windows are really shown and waited for.
 */
#include "desktop/recording_dialogs.hpp"

#include "desktop/hide_watcher.hpp"

#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace platform {

void RecordingDialogs::message(const QString& text) {
    boxes.push_back({QStringLiteral("plain"), kApplicationTitle, text});
    shown();
}

void RecordingDialogs::systemMessage(const QString& text) {
    boxes.push_back({QStringLiteral("system"), QString(), text});
    shown();
}

void RecordingDialogs::warning(const QString& text) {
    boxes.push_back({QStringLiteral("warning"), QStringLiteral("Warning"), text});
    shown();
}

void RecordingDialogs::error(const QString& text) {
    boxes.push_back({QStringLiteral("error"), kApplicationTitle, text});
    shown();
}

bool RecordingDialogs::confirm(const QString& text) {
    boxes.push_back({QStringLiteral("confirm"), kApplicationTitle, text});
    shown();
    // Read only after the box was announced and held, so onBox can still choose the answer.
    return confirmAnswer;
}

void RecordingDialogs::shown() {
    if (onBox) onBox();
    if (holdMs <= 0) return;
    QEventLoop loop;
    QTimer::singleShot(holdMs, &loop, &QEventLoop::quit);
    loop.exec();
}

void RecordingDialogs::shellOpen(const QString& file) { shellOpens << file; }

void RecordingDialogs::showModal(QWidget& window) {
    QPointer<QWidget> guard(&window);
    QEventLoop loop;
    // Watches before the window is shown, so a close from within onModal falls under it too.
    HideWatcher watcher(window, loop);
    window.show();
    if (onModal) onModal(window);
    // onModal may already have closed it.
    if (guard && guard->isVisible()) loop.exec();
}

std::vector<RecordedBox> RecordingDialogs::take() {
    std::vector<RecordedBox> out;
    out.swap(boxes);
    return out;
}

}  // namespace platform
