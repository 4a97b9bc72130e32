#include "cli/commands.hpp"
namespace cli {
int commission(const Args&) { return 2; }
}
