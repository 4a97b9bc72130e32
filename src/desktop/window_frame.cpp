#include "desktop/window_frame.hpp"

#include <QGuiApplication>
#include <QWindow>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#ifdef ODRIM_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace platform {

namespace {

#ifdef ODRIM_HAVE_XCB
struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Whether the window manager running now lists frame extents among what it
// supports (it may start, stop or change while we run: asked each time).
bool announcesFrames(xcb_connection_t* c, xcb_window_t root, xcb_atom_t extents) {
    const xcb_atom_t supported = atom(c, "_NET_SUPPORTED");
    if (supported == XCB_ATOM_NONE) return false;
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

std::optional<QMargins> windowFrame(const QWindow& window) {
#ifdef ODRIM_HAVE_XCB
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 && x11->connection() && window.handle()) {
        xcb_connection_t* c = x11->connection();
        const xcb_atom_t extents = atom(c, "_NET_FRAME_EXTENTS");
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        if (extents != XCB_ATOM_NONE && screen && announcesFrames(c, screen->root, extents)) {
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
