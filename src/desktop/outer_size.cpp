#include "desktop/outer_size.hpp"

#include <QRect>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>

#include "desktop/window_frame.hpp"

namespace platform {

QMargins knownFrame(const QWidget& window) {
    QWindow* handle = window.windowHandle();
    if (!handle || !window.isVisible()) return {};
    const std::optional<QMargins> m = windowFrame(*handle);
    if (!m || m->left() < 0 || m->top() < 0 || m->right() < 0 || m->bottom() < 0) return {};
    return *m;
}

OuterSize::OuterSize(QWidget& window, QSize outer, std::optional<QPoint> place)
    : window_(window), outer_(outer), place_(place) {}

void OuterSize::setWidth(int w) {
    outer_.setWidth(w);
    apply();
}

void OuterSize::setHeight(int h) {
    outer_.setHeight(h);
    apply();
}

void OuterSize::setSize(QSize outer) {
    outer_ = outer;
    apply();
}

void OuterSize::apply() {
    // Where there is no frame yet (or offscreen) the frame adds nothing, and
    // the size is set again once the frame is known.
    frameUsed_ = knownFrame(window_);
    const QSize wanted(std::max(1, outer_.width() - frameUsed_.left() - frameUsed_.right()),
                       std::max(1, outer_.height() - frameUsed_.top() - frameUsed_.bottom()));
    // A window with a place stays there and ends where the screen's room
    // does (large fonts on a small screen).
    QSize room = wanted;
    if (const QScreen* s = window_.screen(); s && place_) {
        const QRect avail = s->availableGeometry();
        room = QSize(avail.right() + 1 - std::max(place_->x(), avail.left()) - frameUsed_.left() - frameUsed_.right(),
                     avail.bottom() + 1 - std::max(place_->y(), avail.top()) - frameUsed_.top() -
                         frameUsed_.bottom())
                   .expandedTo(QSize(200, 150));
    }
    const QSize given = wanted.boundedTo(room);
    window_.resize(given);
    if (onApplied) onApplied(wanted, given);
}

void OuterSize::fitFrame() {
    const QMargins frame = knownFrame(window_);
    if (!frame.isNull() && !frameSeen_) {
        frameSeen_ = true;
        if (place_) {
            // However early or late the window manager put it on, the frame
            // goes to its place at the outer size. (Qt learns of the frame
            // from the move into it, which it takes for a move of the window
            // to the frame's corner.)
            frameUsed_ = frame;
            window_.setGeometry(place_->x() + frame.left(), place_->y() + frame.top(),
                                std::max(1, outer_.width() - frame.left() - frame.right()),
                                std::max(1, outer_.height() - frame.top() - frame.bottom()));
            return;
        }
    }
    if (frame != frameUsed_) apply();
}

void OuterSize::watchForFrame(int tries) {
    // A showing while a look is on goes on with it: one look at a time.
    const bool looking = watchesLeft_ > 0;
    watchesLeft_ = tries;
    if (!looking) lookForFrame();
}

void OuterSize::lookForFrame() {
    if (frameSeen_ || watchesLeft_ <= 0) {
        watchesLeft_ = 0;
        return;
    }
    QTimer::singleShot(40, &window_, [this] {
        fitFrame();
        --watchesLeft_;
        lookForFrame();
    });
}

}  // namespace platform
