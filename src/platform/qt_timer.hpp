// Timer over QTimer.
#pragma once

#include <QTimer>

#include "platform/timer.hpp"

namespace platform {

class QtTimer : public TimerState {
public:
    // precise: Qt::PreciseTimer (the 10 ms tick must really run at 100 Hz).
    explicit QtTimer(bool precise);

private:
    void apply() override;

    QTimer timer_;
};

}  // namespace platform
