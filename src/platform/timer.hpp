// A millisecond timer delivering ticks on the UI thread.
#pragma once

#include <functional>

namespace platform {

class Timer {
public:
    virtual ~Timer() = default;
    // Changing the interval of a running timer restarts its period; setting
    // the same interval again changes nothing.
    virtual void setInterval(int ms) = 0;
    virtual int interval() const = 0;
    // Enabling a running timer keeps its schedule.
    virtual void setEnabled(bool on) = 0;
    virtual bool enabled() const = 0;

    std::function<void()> onTimer;
};

// The rules above kept once: the interval and the enabled state, with each
// setting that changes one of them handed to apply().
class TimerState : public Timer {
public:
    void setInterval(int ms) final {
        if (ms == interval_) return;
        interval_ = ms;
        apply();
    }
    int interval() const final { return interval_; }
    void setEnabled(bool on) final {
        if (on == enabled_) return;
        enabled_ = on;
        apply();
    }
    bool enabled() const final { return enabled_; }

protected:
    // Runs the timer as the state now says: a new period from now when
    // enabled, stopped when not.
    virtual void apply() = 0;

private:
    int interval_ = 1000;
    bool enabled_ = false;
};

}  // namespace platform
