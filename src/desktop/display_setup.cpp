#include "desktop/display_setup.hpp"

#include <QByteArray>
#include <QtGlobal>

namespace platform {

void prepareDisplay() {
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", QByteArrayLiteral("1"));
}

}  // namespace platform
