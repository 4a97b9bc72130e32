// odrim: the configurator's commands for scripts and batch commissioning.
#include "cli/command.hpp"
#include "cli/device.hpp"

int main(int argc, char** argv) {
    cli::installInterruptHandler();
    return cli::dispatch(std::vector<std::string>(argv + 1, argv + argc));
}
