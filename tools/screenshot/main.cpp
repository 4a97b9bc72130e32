// Renders the main window offscreen, as it opens and with the encoder panels
// shown, into PNGs. Nothing is connected and nothing is sent: the windows get
// the real platform, and no command is ever given to them.
//
//   screenshot [--scale S] [--palette light|dark] [OUTPUT-DIR]   (default: docs/images)
//   screenshot --show [--scale S] [--palette light|dark]
//
// --show shows the window, encoder panels shown, on the current platform
// instead (for a picture taken from the X server, frame included), says
// "shown WxH scale S" with the outer size it asks for, and stays until ended.
#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QPalette>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QStyleFactory>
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

// Breeze-like palettes, so a picture looks the same whatever the desktop's.
QPalette themed(bool dark) {
    struct Colours {
        QColor window, base, alternate, text, button, highlight, highlighted, tip, link, disabled;
    };
    const Colours c = dark ? Colours{{49, 54, 59},   {35, 38, 41},    {49, 54, 59},    {239, 240, 241},
                                     {49, 54, 59},   {61, 174, 233},  {239, 240, 241}, {49, 54, 59},
                                     {41, 128, 185}, {110, 113, 117}}
                           : Colours{{239, 240, 241}, {252, 252, 252}, {239, 240, 241}, {35, 38, 39},
                                     {239, 240, 241}, {61, 174, 233},  {252, 252, 252}, {247, 247, 247},
                                     {41, 128, 185},  {160, 162, 162}};
    QPalette p;
    p.setColor(QPalette::Window, c.window);
    p.setColor(QPalette::WindowText, c.text);
    p.setColor(QPalette::Base, c.base);
    p.setColor(QPalette::AlternateBase, c.alternate);
    p.setColor(QPalette::Text, c.text);
    p.setColor(QPalette::Button, c.button);
    p.setColor(QPalette::ButtonText, c.text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, c.highlight);
    p.setColor(QPalette::HighlightedText, c.highlighted);
    p.setColor(QPalette::ToolTipBase, c.tip);
    p.setColor(QPalette::ToolTipText, c.text);
    p.setColor(QPalette::PlaceholderText, c.disabled);
    p.setColor(QPalette::Link, c.link);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, c.disabled);
    p.setColor(QPalette::Light, c.window.lighter(dark ? 160 : 110));
    p.setColor(QPalette::Midlight, c.window.lighter(dark ? 130 : 105));
    p.setColor(QPalette::Mid, c.window.darker(dark ? 120 : 130));
    p.setColor(QPalette::Dark, c.window.darker(dark ? 150 : 160));
    p.setColor(QPalette::Shadow, Qt::black);
    return p;
}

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
    bool show = false;
    QString palette;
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
        } else if (a == QLatin1String("--palette") && !args.isEmpty()) {
            palette = args.takeFirst();
            if (palette != QLatin1String("light") && palette != QLatin1String("dark")) {
                std::fprintf(stderr, "screenshot: --palette is light or dark\n");
                return 2;
            }
        } else if (a == QLatin1String("--show")) {
            show = true;
        } else if (a.startsWith(QLatin1Char('-'))) {
            std::fprintf(stderr, "usage: screenshot [--show] [--scale S] [--palette light|dark] [OUTPUT-DIR]\n");
            return 2;
        } else {
            outDir = a;
        }
    }
    if (!palette.isEmpty()) {
        // Fusion draws with the palette as given; a desktop's style may not.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(themed(palette == QLatin1String("dark")));
    }
    if (show) QApplication::setCursorFlashTime(0);  // a steady caret: two takes of the window agree
    QDir dir(outDir);
    if (!show && !dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "screenshot: cannot create %s\n", qPrintable(outDir));
        return 1;
    }

    // Recording dialogs: should anything want to show a box, it must not block.
    platform::RecordingDialogs dialogs;
    ShotPlatform platform(dialogs, scale);
    ui::Windows windows = ui::createWindows(platform);
    TChatForm& chat = *windows.chat;
    chat.show();  // its first activation presets the fields and sizes it

    if (show) {
        chat.ShowEncoderPanels();
        std::printf("shown %dx%d scale %.2f\n", chat.outerWidth(), chat.outerHeight(), platform.layoutScale());
        std::fflush(stdout);
        return app.exec();
    }
    bool ok = save(chat, dir, QStringLiteral("main-window.png"));
    chat.ShowEncoderPanels();
    ok &= save(chat, dir, QStringLiteral("main-window-encoder.png"));
    for (const auto& box : dialogs.boxes)
        std::fprintf(stderr, "screenshot: unexpected box: %s\n", qPrintable(box.text));
    return ok && dialogs.boxes.empty() ? 0 : 1;
}
