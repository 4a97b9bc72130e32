#include "desktop/display_setup.hpp"

#include <QAbstractEventDispatcher>
#include <QByteArray>
#include <QCoreApplication>
#include <QtGlobal>
#include <system_error>

#ifdef ODRIM_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace platform {

namespace {
bool plainLoopAsked = false;  // QT_NO_GLIB set here, for the application alone
}

void prepareDisplay() {
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", QByteArrayLiteral("1"));
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)  // where Qt's loop may be GLib's
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) {
        qputenv("QT_NO_GLIB", QByteArrayLiteral("1"));
        plainLoopAsked = true;
    }
#endif
}

void settleDisplay() {
    if (plainLoopAsked) {
        // Programs started from here (the help viewer) choose their own loop.
        qunsetenv("QT_NO_GLIB");
        plainLoopAsked = false;
    }
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    const QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance();
    if (loop && !loop->inherits("QEventDispatcherGlib"))
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
#endif
}

FontConfigReader::FontConfigReader() {
#ifdef ODRIM_HAVE_FONTCONFIG
    // fontconfig's default configuration is made once, atomically: whoever
    // asks for it while this thread reads it gets the same one.
    try {
        thread_ = std::thread([] { (void)FcInit(); });
    } catch (const std::system_error&) {
    }
#endif
}

FontConfigReader::~FontConfigReader() { wait(); }

void FontConfigReader::wait() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace platform
