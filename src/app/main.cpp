#include <QApplication>

#include "desktop/qt_dialogs.hpp"
#include "desktop/qt_platform.hpp"
#include "ui/startup.hpp"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    platform::QtDialogs dialogs;
    platform::QtPlatform platform(dialogs);
    return ui::startApplication(app, platform);
}
