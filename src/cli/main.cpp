// odrim: the configurator's commands for scripts and batch commissioning.
#include <QCoreApplication>

#include "cli/command.hpp"
#include "cli/device.hpp"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("odrim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ODRIM_VERSION));
    cli::installInterruptHandler();
    return cli::dispatch(std::vector<std::string>(argv + 1, argv + argc));
}
