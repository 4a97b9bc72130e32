// The subcommands, one file each; odrim --help lists them in the order of
// commands() (command.cpp).
#pragma once

#include "cli/command.hpp"

namespace cli {

Command scanCommand();        // scan.cpp
Command identifyCommand();    // identify.cpp
Command paramsGetCommand();   // params.cpp
Command paramsSetCommand();   // params.cpp
Command pollCommand();        // poll.cpp
Command setIpCommand();       // set_ip.cpp
Command switchCommand();      // switch.cpp
Command commissionCommand();  // commission.cpp
Command infoCommand();        // info.cpp
Command getCommand();         // attribute.cpp
Command setCommand();         // attribute.cpp
Command resetCommand();       // reset.cpp
Command bootpCommand();       // bootp.cpp
Command inventoryCommand();   // inventory.cpp
Command inventoryDiffCommand();  // inventory.cpp

}  // namespace cli
