/*
 * Starts the graphical configurator and returns the UI's result as the exit code. Help and version
 * are answered from the raw arguments; otherwise the display is prepared before QApplication
 * exists and settled after it, and the font reader is waited for before the UI starts. The dialogs
 * are built before the platform that receives them, and so are destroyed after it.
 */
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "desktop/display_setup.hpp"
#include "desktop/qt_dialogs.hpp"
#include "desktop/qt_platform.hpp"
#include "ui/startup.hpp"

namespace {
constexpr const char* kHelp =
    "Usage: odrim-configurator [--help] [--version] [Qt options]\n"
    "The ODRIM Ethernet Configurator window: finds EtherNet/IP devices, shows their\n"
    "identification, writes IP configurations and the KT40 encoder's parameters.\n"
    "For scripts and batch commissioning, see odrim(1).\n";
}  // namespace

int main(int argc, char** argv) {
    // Answered before anything needs a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("odrim-configurator %s\n", ODRIM_VERSION);
            return 0;
        }
    }
    platform::prepareDisplay();
    platform::FontConfigReader fonts;
    QApplication app(argc, argv);
    platform::settleDisplay();
    fonts.wait();
    platform::QtDialogs dialogs;
    platform::QtPlatform platform(dialogs);
    return ui::startApplication(app, platform);
}
