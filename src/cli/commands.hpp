// The subcommands; each takes its own arguments and returns the exit code.
#pragma once

#include <string>
#include <vector>

namespace cli {

using Args = std::vector<std::string>;

int scan(const Args& args);
int identify(const Args& args);
int params(const Args& args);
int poll(const Args& args);
int setIp(const Args& args);
int switchProtocol(const Args& args);
int commission(const Args& args);

}  // namespace cli
