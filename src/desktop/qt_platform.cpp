#include "desktop/qt_platform.hpp"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <cmath>

#include "platform/qt_client_socket.hpp"
#include "platform/qt_factories.hpp"
#include "platform/qt_timer.hpp"

namespace platform {

QtPlatform::QtPlatform(Dialogs& dialogs) : dialogs_(dialogs) { clock_.start(); }

std::unique_ptr<ClientSocket> QtPlatform::createClientSocket() { return std::make_unique<QtClientSocket>(); }

std::unique_ptr<Timer> QtPlatform::createTimer(bool precise) { return std::make_unique<QtTimer>(precise); }

std::unique_ptr<UdpServer> QtPlatform::createUdpServer() { return makeQtUdpServer(); }

AdapterQuery QtPlatform::adapters() { return queryAdapters(); }

double QtPlatform::layoutScale() {
    // The stored layout was made with the window font, 8 pt, at 96 dpi, where
    // it is 11 pixels high. The scale is the height of the same font at the
    // screen's logical dpi over its height at 96 dpi: exactly 1.0 on a 96-dpi
    // desktop, about 1.25 on a 120-dpi one. The pixel size is rounded as the
    // system rounds point sizes, so 96 dpi gives 11 pixels and not 10.67.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    const int pixels = std::max(1, static_cast<int>(std::lround(8.0 * dpi / 72.0)));
    // The same pixel size is the same font: no font need be loaded to know
    // (the start-up would wait for it).
    if (pixels == 11) return 1.0;
    QFont font(QStringLiteral("MS Sans Serif"));  // falls back to the system's sans font
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    const int h96 = QFontMetrics(font).height();
    font.setPixelSize(pixels);
    const int h = QFontMetrics(font).height();
    if (h96 <= 0) return 1.0;
    return std::round(100.0 * h / h96) / 100.0;
}

}  // namespace platform
