#include "platform/qt_timer.hpp"

namespace platform {

QtTimer::QtTimer(bool precise) {
    timer_.setTimerType(precise ? Qt::PreciseTimer : Qt::CoarseTimer);
    timer_.setInterval(interval());
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
        if (onTimer) onTimer();
    });
}

void QtTimer::apply() {
    // An interval of 0 or less never ticks (QTimer would fire on every idle pass).
    const int ms = interval();
    if (enabled() && ms > 0) {
        timer_.start(ms);
    } else {
        timer_.stop();
        if (ms > 0) timer_.setInterval(ms);
    }
}

}  // namespace platform
