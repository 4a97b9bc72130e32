// The event loop's catch-all: every handler runs through it, and an error
// escaping one is shown in the standard error box; the loop goes on.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "rules/convert.hpp"
#include "desktop/dialogs.hpp"

namespace platform {

template <class F>
void guarded(Dialogs& dialogs, F&& handler) noexcept {
    try {
        handler();
    } catch (const std::exception& e) {
        try {
            dialogs.error(QString::fromLatin1(rules::withFullStop(e.what()).c_str()));
        } catch (...) {
        }
    } catch (...) {
        try {
            dialogs.error(QString());
        } catch (...) {
        }
    }
}

// Wraps a handler for a notification that takes no arguments.
inline std::function<void()> guard(Dialogs& dialogs, std::function<void()> handler) {
    return [&dialogs, h = std::move(handler)] { guarded(dialogs, h); };
}

}  // namespace platform
