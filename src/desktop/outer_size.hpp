// A top-level window's outer size: frame, caption and (for the main window)
// menu bar included, as the program sets it. The main window and the scan
// window size themselves through one of these each.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QSize>
#include <functional>
#include <optional>

class QWidget;

namespace platform {

// The window manager's frame around a shown window's client area, once it is
// known; empty before (hidden, offscreen, or not framed yet). While the frame
// is being put on, a parent smaller than the window may be reported: such
// margins are no frame.
QMargins knownFrame(const QWidget& window);

class OuterSize {
public:
    // `place`: where the frame goes, put there once when the frame is first
    // known; the window then ends where the screen's room does. Without one
    // the window stays wherever the system puts it.
    OuterSize(QWidget& window, QSize outer, std::optional<QPoint> place = std::nullopt);
    OuterSize(const OuterSize&) = delete;
    OuterSize& operator=(const OuterSize&) = delete;

    int width() const { return outer_.width(); }
    int height() const { return outer_.height(); }
    // Each sets the client size at once for the frame known now.
    void setWidth(int w);
    void setHeight(int h);
    void setSize(QSize outer);

    // Sizes the client area for the outer size and the frame known now.
    void apply();
    // After a move or an activation: the frame may have come or changed.
    void fitFrame();
    // A window manager that frames the window where Qt asked and does not
    // activate it tells Qt nothing of the frame: look for it for a while
    // (every 40 ms) after the window is shown.
    void watchForFrame(int tries);

    // Told, after each sizing, the client size the outer size asks for and
    // the one given (smaller where the screen has no more room).
    std::function<void(QSize wanted, QSize given)> onApplied;

private:
    void lookForFrame();

    QWidget& window_;
    QSize outer_;
    std::optional<QPoint> place_;
    QMargins frameUsed_;        // the frame the last sizing allowed for
    bool frameSeen_ = false;    // the frame has been known once
    int watchesLeft_ = 0;
};

}  // namespace platform
