#include "ui/startup.hpp"

#include <exception>

#include "desktop/guard.hpp"
#include "ui/chatform.hpp"
#include "ui/scanform.hpp"

namespace ui {

Windows::Windows() = default;
Windows::Windows(Windows&&) noexcept = default;
Windows::~Windows() = default;

namespace {

std::unique_ptr<TChatForm> makeChat(platform::Platform& platform) {
    auto chat = std::make_unique<TChatForm>(platform);
    chat->setObjectName(QStringLiteral("ChatForm"));
    return chat;
}

std::unique_ptr<TScanForm> makeScan(platform::Platform& platform, TChatForm& chat) {
    auto scan = std::make_unique<TScanForm>(platform, &chat);
    scan->setObjectName(QStringLiteral("ScanForm"));
    scan->hide();
    return scan;
}

}  // namespace

Windows createWindows(platform::Platform& platform) {
    Windows w;
    w.chat = makeChat(platform);
    w.scan = makeScan(platform, *w.chat);
    w.chat->setScanForm(w.scan.get());
    return w;
}

void createMainWindow(Windows& windows, platform::Platform& platform) {
    windows.chat = makeChat(platform);
    windows.chat->setScanFormMaker([&windows, &platform] {
        if (!windows.scan) windows.scan = makeScan(platform, *windows.chat);
        return windows.scan.get();
    });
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
        Windows windows;
        createMainWindow(windows, platform);
        windows.chat->show();
        QApplication::exec();
    });
    return 0;
}

}  // namespace ui
