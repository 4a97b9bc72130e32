#include "desktop/recording_dialogs.hpp"

#include "desktop/hide_watcher.hpp"

#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QWidget>

namespace platform {

void RecordingDialogs::message(const QString& text) {
    boxes.push_back({QStringLiteral("plain"), kApplicationTitle, text});
    if (onBox) onBox();
}

void RecordingDialogs::systemMessage(const QString& text) {
    boxes.push_back({QStringLiteral("system"), QString(), text});
    if (onBox) onBox();
}

void RecordingDialogs::warning(const QString& text) {
    boxes.push_back({QStringLiteral("warning"), QStringLiteral("Warning"), text});
    if (onBox) onBox();
}

void RecordingDialogs::error(const QString& text) {
    boxes.push_back({QStringLiteral("error"), kApplicationTitle, text});
    if (onBox) onBox();
}

void RecordingDialogs::shellOpen(const QString& file) { shellOpens << file; }

void RecordingDialogs::showModal(QWidget& window) {
    QPointer<QWidget> guard(&window);
    QEventLoop loop;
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
