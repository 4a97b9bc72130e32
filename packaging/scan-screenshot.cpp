// Renders the scan window offscreen, listing two encoders, into
// scan-window.png for the README and the AppStream screenshots. The windows
// run on the test platform: its UDP socket only records, so nothing leaves
// the process; the replies are handed to the window as if they had arrived.
//
//   scan-screenshot [OUTPUT-DIR]     (default: docs/images)
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QPushButton>
#include <QTreeWidget>
#include <cstdio>

#include "support/fake_platform.hpp"
#include "support/replies.hpp"
#include "ui/chatform.hpp"
#include "ui/scanform.hpp"
#include "ui/startup.hpp"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() > 1 || (!args.isEmpty() && args[0].startsWith(QLatin1Char('-')))) {
        std::fprintf(stderr, "usage: scan-screenshot [OUTPUT-DIR]\n");
        return 2;
    }
    QDir dir(args.isEmpty() ? QStringLiteral("docs/images") : args[0]);
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "scan-screenshot: cannot create %s\n", qPrintable(dir.path()));
        return 1;
    }

    fake::FakePlatform platform;
    platform.adapterQuery.adapters = {{"lab0", {{"192.168.0.10", "255.255.255.0"}}}};
    ui::Windows windows = ui::createWindows(platform);
    TChatForm& chat = *windows.chat;
    chat.show();
    QCoreApplication::processEvents();

    bool saved = false;
    const QString path = dir.filePath(QStringLiteral("scan-window.png"));
    platform.recorder.onModal = [&](QWidget& window) {
        auto& scan = static_cast<TScanForm&>(window);
        // Two encoders as the simulator presents them by default.
        const std::string name = "KT40 Absolute Rotary Encoder";
        platform.udp->inject(testreplies::identityReply(20, 1, 7, name, 0xFF, {0x12, 0x34, 0x56, 0x78}),
                             "192.168.0.50");
        platform.udp->inject(testreplies::identityReply(20, 1, 7, name, 0xFF, {0x12, 0x34, 0x56, 0x79}),
                             "192.168.0.51");
        auto* list = scan.findChild<QTreeWidget*>(QStringLiteral("ListView"));
        list->setCurrentItem(list->topLevelItem(0));
        QCoreApplication::processEvents();
        saved = scan.grab().save(path, "PNG");
        if (saved) std::printf("%s %dx%d\n", qPrintable(path), scan.width(), scan.height());
        // Closed with a row selected the main window would connect: clear it first.
        list->clearSelection();
        scan.findChild<QPushButton*>(QStringLiteral("Button2"))->click();
    };
    chat.findChild<QPushButton*>(QStringLiteral("Button7"))->click();

    if (!saved) std::fprintf(stderr, "scan-screenshot: cannot write %s\n", qPrintable(path));
    for (const auto& box : platform.recorder.boxes)
        std::fprintf(stderr, "scan-screenshot: unexpected box: %s\n", qPrintable(box.text));
    if (platform.socket && platform.socket->opens != 0) {
        std::fprintf(stderr, "scan-screenshot: the main window tried to connect\n");
        return 1;
    }
    return saved && platform.recorder.boxes.empty() ? 0 : 1;
}
