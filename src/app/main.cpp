#include <QApplication>

#include "platform/qt_dialogs.hpp"
#include "platform/qt_platform.hpp"
#include "ui/startup.hpp"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    platform::QtDialogs dialogs;
    platform::QtPlatform platform(dialogs);
    return ui::startApplication(app, platform);
}
