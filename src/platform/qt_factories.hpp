// Factories of the Qt platform parts that live in their own files.
#pragma once

#include <memory>

#include "platform/adapters.hpp"
#include "platform/udp_server.hpp"

namespace platform {

std::unique_ptr<UdpServer> makeQtUdpServer();

}  // namespace platform
