// Renders the main window offscreen, as it opens and with the encoder panels
// shown, into PNGs. Nothing is connected and nothing is sent: the windows get
// the real platform, and no command is ever given to them.
//
//   screenshot [--scale S] [OUTPUT-DIR]     (default: docs/images)
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <cstdio>

#include "desktop/qt_platform.hpp"
#include "desktop/recording_dialogs.hpp"
#include "ui/chatform.hpp"
#include "ui/startup.hpp"

namespace {

// The real platform, with the layout scale optionally fixed so the large-font
// variant can be rendered on any desktop.
class ShotPlatform : public platform::QtPlatform {
public:
    ShotPlatform(platform::Dialogs& dialogs, double scale) : QtPlatform(dialogs), scale_(scale) {}
    double layoutScale() override { return scale_ > 0 ? scale_ : QtPlatform::layoutScale(); }

private:
    double scale_;
};

bool save(QWidget& window, const QDir& dir, const QString& name) {
    QCoreApplication::processEvents();
    const QString path = dir.filePath(name);
    if (!window.grab().save(path, "PNG")) {
        std::fprintf(stderr, "screenshot: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s %dx%d\n", qPrintable(path), window.width(), window.height());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    double scale = 0;
    QString outDir = QStringLiteral("docs/images");
    QStringList args = QCoreApplication::arguments().mid(1);
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        if (a == QLatin1String("--scale") && !args.isEmpty()) {
            bool ok = false;
            scale = args.takeFirst().toDouble(&ok);
            if (!ok || scale <= 0) {
                std::fprintf(stderr, "screenshot: bad --scale\n");
                return 2;
            }
        } else if (a.startsWith(QLatin1Char('-'))) {
            std::fprintf(stderr, "usage: screenshot [--scale S] [OUTPUT-DIR]\n");
            return 2;
        } else {
            outDir = a;
        }
    }
    QDir dir(outDir);
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "screenshot: cannot create %s\n", qPrintable(outDir));
        return 1;
    }

    // Recording dialogs: should anything want to show a box, it must not block.
    platform::RecordingDialogs dialogs;
    ShotPlatform platform(dialogs, scale);
    ui::Windows windows = ui::createWindows(platform);
    TChatForm& chat = *windows.chat;
    chat.show();  // its first activation presets the fields and sizes it

    bool ok = save(chat, dir, QStringLiteral("main-window.png"));
    chat.ShowEncoderPanels();
    ok &= save(chat, dir, QStringLiteral("main-window-encoder.png"));
    for (const auto& box : dialogs.boxes)
        std::fprintf(stderr, "screenshot: unexpected box: %s\n", qPrintable(box.text));
    return ok && dialogs.boxes.empty() ? 0 : 1;
}
