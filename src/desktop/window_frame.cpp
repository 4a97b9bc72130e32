#include "desktop/window_frame.hpp"

#include <QGuiApplication>
#include <QVariant>
#include <QWindow>
#include <cmath>
#include <cstdint>

#include "desktop/x11_atoms.hpp"

namespace platform {

namespace {

#ifdef ODRIM_HAVE_XCB
using x11::Reply;

// Whether the window manager running now lists frame extents among what it
// supports (it may start, stop or change while we run: asked each time).
bool announcesFrames(xcb_connection_t* c, xcb_window_t root, xcb_atom_t supported, xcb_atom_t extents) {
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, supported, XCB_ATOM_ATOM, 0, 4096), nullptr));
    if (!reply || reply->type != XCB_ATOM_ATOM || reply->format != 32) return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    for (int i = 0; i < count; ++i)
        if (atoms[i] == extents) return true;
    return false;
}
#endif

}  // namespace

std::optional<QMargins> windowFrame(QWindow& window) {
#ifdef ODRIM_HAVE_XCB
    auto* native = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (native && native->connection() && window.handle()) {
        // Once exposed, asked every time, hidden since or not.
        static const char* const kExposedOnce = "odrimExposedOnce";
        if (!window.property(kExposedOnce).toBool()) {
            if (!window.isExposed()) return std::nullopt;
            window.setProperty(kExposedOnce, true);
        }
        xcb_connection_t* c = native->connection();
        // An atom stays what it is for the server's life: asked once, not
        // on every look for the frame.
        static const xcb_atom_t supported = x11::atom(c, "_NET_SUPPORTED");
        static const xcb_atom_t extents = x11::atom(c, "_NET_FRAME_EXTENTS");
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        if (supported != XCB_ATOM_NONE && extents != XCB_ATOM_NONE && screen &&
            announcesFrames(c, screen->root, supported, extents)) {
            Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
                c, xcb_get_property(c, 0, static_cast<xcb_window_t>(window.winId()), extents, XCB_ATOM_CARDINAL, 0, 4),
                nullptr));
            if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32 ||
                xcb_get_property_value_length(reply.get()) != 16)
                return std::nullopt;
            // Left, right, top, bottom, in the X server's pixels.
            const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
            const double ratio = window.devicePixelRatio() > 0 ? window.devicePixelRatio() : 1.0;
            const auto scaled = [ratio](std::uint32_t px) { return static_cast<int>(std::lround(px / ratio)); };
            return QMargins(scaled(v[0]), scaled(v[2]), scaled(v[1]), scaled(v[3]));
        }
    }
#endif
    return window.frameMargins();
}

}  // namespace platform
