#pragma once

#include <QMargins>
#include <optional>

class QWindow;

namespace platform {

// The frame the window manager has put around a shown window. On X11, where
// the window manager announces its frames (_NET_FRAME_EXTENTS), only what it
// announced: while it is still putting the frame on, Qt's own reckoning from
// the window tree can give the right total on the wrong sides. Nothing while
// a frame is due but not announced yet, or before the window is first
// exposed (it is not mapped, so not framed, and asking the server would hold
// up its first paint); elsewhere Qt's frame margins.
std::optional<QMargins> windowFrame(QWindow& window);

}  // namespace platform
