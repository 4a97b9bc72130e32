// The real platform: Qt sockets, timers, adapter list and clock.
#pragma once

#include <QElapsedTimer>

#include "desktop/platform.hpp"

namespace platform {

// Keeps the dialogs by reference, so they must outlive this object, while each socket, timer and
// server it creates belongs to the caller. The clock starts at construction: nowMs is elapsed
// time, not a date.
class QtPlatform : public Platform {
public:
    explicit QtPlatform(Dialogs& dialogs);
    std::unique_ptr<ClientSocket> createClientSocket() override;
    std::unique_ptr<Timer> createTimer(bool precise) override;
    std::unique_ptr<UdpServer> createUdpServer() override;
    AdapterQuery adapters() override;
    Dialogs& dialogs() override { return dialogs_; }
    std::int64_t nowMs() override { return clock_.elapsed(); }
    double layoutScale() override;

private:
    Dialogs& dialogs_;
    QElapsedTimer clock_;
};

}  // namespace platform
