#include "platform/qt_timer.hpp"

namespace platform {

QtTimer::QtTimer(bool precise) {
    timer_.setTimerType(precise ? Qt::PreciseTimer : Qt::CoarseTimer);
    timer_.setInterval(interval_);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
        if (onTimer) onTimer();
    });
}

void QtTimer::setInterval(int ms) {
    if (ms == interval_) return;
    interval_ = ms;
    apply();
}

void QtTimer::setEnabled(bool on) {
    // QTimer::start() on a running timer restarts its period; an armed
    // timeout must count from its first arming.
    if (on == enabled_) return;
    enabled_ = on;
    apply();
}

void QtTimer::apply() {
    // An interval of 0 or less never ticks (QTimer would fire on every idle pass).
    if (enabled_ && interval_ > 0) {
        timer_.start(interval_);
    } else {
        timer_.stop();
        if (interval_ > 0) timer_.setInterval(interval_);
    }
}

}  // namespace platform
