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

}  // namespace platform
