// odrim-driver: the real windows on the real Qt platform, with recording
// dialogs, driven by commands on standard input (see README.md).
#include <QApplication>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>

#include "driver/driver.hpp"
#include "driver/event_times.hpp"
#include "desktop/display_setup.hpp"
#include "desktop/qt_platform.hpp"
#include "desktop/recording_dialogs.hpp"
#include "ui/chatform.hpp"
#include "ui/scanform.hpp"
#include "ui/startup.hpp"

int main(int argc, char** argv) {
    // A reader that went away must not kill us in the middle of a reply.
    std::signal(SIGPIPE, SIG_IGN);
    // Window images through the X connection, not shared memory: the
    // program's main() (src/app) is to make the same call.
    platform::prepareDisplay();
    driver::TimedApplication app(argc, argv);
    platform::settleDisplay();
    // As start-up does before it creates the windows.
    ui::initApplication(app);

    platform::RecordingDialogs dialogs;
    platform::QtPlatform platform(dialogs);
    std::optional<ui::Windows> windows;
    try {
        windows.emplace(ui::createWindows(platform));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "odrim-driver: creating the windows failed: %s\n", e.what());
        return 1;
    }
    driver::Driver driver(*windows->chat, *windows->scan, dialogs);
    windows->chat->show();
    // A newly started program's window is made active by the desktop.
    windows->chat->activateWindow();
    driver.start();
    QApplication::exec();
    return 0;
}
