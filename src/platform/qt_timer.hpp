// Timer over QTimer.
#pragma once

#include <QTimer>

#include "platform/timer.hpp"

namespace platform {

class QtTimer : public Timer {
public:
    // precise: Qt::PreciseTimer (the 10 ms tick must really run at 100 Hz).
    explicit QtTimer(bool precise);

    void setInterval(int ms) override;
    int interval() const override { return interval_; }
    void setEnabled(bool on) override;
    bool enabled() const override { return enabled_; }

private:
    void apply();

    QTimer timer_;
    int interval_ = 1000;
    bool enabled_ = false;
};

}  // namespace platform
