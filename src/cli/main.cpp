// odrim: the configurator's commands for scripts and batch commissioning.
#include <QCoreApplication>
#include <cstdio>
#include <cstring>

#include "cli/args.hpp"
#include "cli/commands.hpp"
#include "cli/device.hpp"
#include "cli/output.hpp"

namespace {

constexpr const char* kUsage =
    "Usage: odrim COMMAND [OPTIONS]\n"
    "\n"
    "Commissioning of EtherNet/IP devices such as the KT40 encoder from the command line.\n"
    "\n"
    "Commands:\n"
    "  scan [--wait MS] [--json]              list the devices answering on every local subnet\n"
    "  identify ADDR [--json]                 identification and what the window offers\n"
    "  params get ADDR [--save FILE] [--json] read the encoder's parameters\n"
    "  params set ADDR (--direction cw|ccw --scaling full|scale --units N\n"
    "             --velocity pulses/s|pulses/ms|pulses/min|rpm | --profile FILE) [--json]\n"
    "                                         write, save and read back the parameters\n"
    "  poll ADDR [--count N | --duration S] [--csv | --json]\n"
    "                                         position and velocity, one line per reply\n"
    "  set-ip ADDR --ip A --mask M --gateway G [--json]\n"
    "                                         write a new IP configuration\n"
    "  switch ADDR modbus|ethernetip [--json] switch the device's protocol\n"
    "  commission --at ADDR --addresses FIRST-LAST --mask M --gateway G\n"
    "             [--profile FILE] --log FILE.csv\n"
    "  commission --verify --log FILE.csv     commission devices one after another, or check them\n"
    "\n"
    "Options: --help (also after any command), --version.\n"
    "Exit status: 0 success, 1 the device refused, timed out or could not be reached,\n"
    "2 usage errors and bad input.\n"
    "See odrim(1).\n";

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return cli::kUsage;
    }
    const std::string command = args.front();
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return cli::kOk;
    }
    if (command == "--version") {
        std::printf("odrim %s\n", ODRIM_VERSION);
        return cli::kOk;
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("odrim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ODRIM_VERSION));
    cli::installInterruptHandler();
    const cli::Args rest(args.begin() + 1, args.end());
    try {
        if (command == "scan") return cli::scan(rest);
        if (command == "identify") return cli::identify(rest);
        if (command == "params") return cli::params(rest);
        if (command == "poll") return cli::poll(rest);
        if (command == "set-ip") return cli::setIp(rest);
        if (command == "switch") return cli::switchProtocol(rest);
        if (command == "commission") return cli::commission(rest);
        throw cli::UsageError("unknown command '" + command + "' (see odrim --help)");
    } catch (const cli::UsageError& e) {
        cli::error(e.what());
        return cli::kUsage;
    } catch (const std::exception& e) {
        cli::error(e.what());
        return cli::kDeviceFailed;
    }
}
