// What the windows get from their platform, handed in through their
// constructors so a test can give them fakes.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/adapters.hpp"
#include "platform/client_socket.hpp"
#include "desktop/dialogs.hpp"
#include "platform/timer.hpp"
#include "platform/udp_server.hpp"

namespace platform {

class Platform {
public:
    virtual ~Platform() = default;
    virtual std::unique_ptr<ClientSocket> createClientSocket() = 0;
    // precise: the 10 ms tick.
    virtual std::unique_ptr<Timer> createTimer(bool precise) = 0;
    virtual std::unique_ptr<UdpServer> createUdpServer() = 0;
    virtual AdapterQuery adapters() = 0;
    virtual Dialogs& dialogs() = 0;
    // Monotonic milliseconds.
    virtual std::int64_t nowMs() = 0;
    // Ratio of the actual text height to the stored layout's 13 pixels.
    virtual double layoutScale() = 0;
};

}  // namespace platform
