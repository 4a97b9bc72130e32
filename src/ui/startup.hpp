// Start-up: application title, help file, the main window, the hidden scan
// window and the event loop.
#pragma once

#include <QApplication>
#include <memory>

#include "desktop/platform.hpp"

class TChatForm;
class TScanForm;

namespace ui {

struct Windows {
    std::unique_ptr<TChatForm> chat;
    std::unique_ptr<TScanForm> scan;
    Windows();
    Windows(Windows&&) noexcept;
    ~Windows();
};

// Steps 2 and 3 of start-up: the application title and help file.
void initApplication(QApplication& app);

// Creates both windows; nothing is shown yet.
Windows createWindows(platform::Platform& platform);

// Creates the main window alone; the scan window is made into `windows`
// when Scan first asks for it, so nothing of it delays the first paint.
// `windows` must stay where it is while the main window lives.
void createMainWindow(Windows& windows, platform::Platform& platform);

// Steps 1 to 7 of start-up; returns the exit code (always 0).
int startApplication(QApplication& app, platform::Platform& platform);

}  // namespace ui
