#include "ui/startup.hpp"

#include <exception>

#include "desktop/guard.hpp"
#include "ui/chatform.hpp"
#include "ui/scanform.hpp"

namespace ui {

Windows::Windows() = default;
Windows::Windows(Windows&&) noexcept = default;
Windows::~Windows() = default;

Windows createWindows(platform::Platform& platform) {
    Windows w;
    w.chat = std::make_unique<TChatForm>(platform);
    w.chat->setObjectName(QStringLiteral("ChatForm"));
    w.scan = std::make_unique<TScanForm>(platform, w.chat.get());
    w.scan->setObjectName(QStringLiteral("ScanForm"));
    w.scan->hide();
    w.chat->setScanForm(w.scan.get());
    return w;
}

void initApplication(QApplication& app) {
    QApplication::setApplicationName(platform::kApplicationTitle);
    // Lets the desktop match the window to its installed entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("odrim-configurator"));
    app.setProperty("helpFile", QStringLiteral("./help.chm"));
    // The menu bar stays in the window, where its stored size counts it; a
    // desktop's global menu would also be looked for on the session bus
    // before the window could first be painted.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
}

int startApplication(QApplication& app, platform::Platform& platform) {
    platform::guarded(platform.dialogs(), [&] {
        initApplication(app);
        Windows windows = createWindows(platform);
        windows.chat->show();
        QApplication::exec();
    });
    return 0;
}

}  // namespace ui
