/*
 * Stands in for real dialogs by recording them. Each box is appended to `boxes` before `onBox`
 * runs, so the callback already finds it there, and take() hands the list over and leaves it
 * empty. Only showModal blocks, in a nested event loop that HideWatcher ends.
 */
#include "platform/recording_dialogs.hpp"

#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QWidget>

namespace platform {

namespace {

// Ends a nested loop once the watched window is really hidden or destroyed.
class HideWatcher : public QObject {
public:
    HideWatcher(QWidget& window, QEventLoop& loop) : window_(&window), loop_(loop) {
        window.installEventFilter(this);
        connect(&window, &QObject::destroyed, &loop, &QEventLoop::quit);
    }
    ~HideWatcher() override {
        if (window_) window_->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A minimised window can get a Hide event while isVisible() is still true; the second test
        // keeps the loop running then.
        if (watched == window_ && event->type() == QEvent::Hide && !window_->isVisible()) loop_.quit();
        return false;
    }

private:
    QPointer<QWidget> window_;
    QEventLoop& loop_;
};

}  // namespace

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

// A quit() that comes before exec() is lost. So a window hidden or deleted inside `onModal` has to
// be noticed before the loop starts, or it would wait for a Hide that has already passed; `guard`
// turns null on deletion.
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
