#include "desktop/display_setup.hpp"

#include <QByteArray>
#include <QtGlobal>
#include <system_error>

#ifdef ODRIM_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace platform {

void prepareDisplay() {
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", QByteArrayLiteral("1"));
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
