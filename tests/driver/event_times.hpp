// How long the GUI thread spends on each event it dispatches: a redraw or
// a handler that runs longer than the poll's 10 ms tick delays the tick.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QString>
#include <cstdint>

namespace driver {

struct EventTimes {
    std::int64_t count = 0;
    std::int64_t longestNs = 0;
    std::int64_t over2ms = 0;
    // The thread's own CPU time in the event: what the load of other
    // programs does not lengthen.
    std::int64_t longestCpuNs = 0;
    std::int64_t cpuOver2ms = 0;
    // The receiver and the event type of the longest one.
    QString longest;
};

// Times every outermost event (nested ones are part of the event that
// dispatched them), from the first take() on: the timing itself costs two
// thread clock reads (system calls) per event, which a benchmark of the
// window's own CPU must not be charged with.
class TimedApplication : public QApplication {
public:
    TimedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
    // What was dispatched since the last call; the first starts the timing.
    EventTimes take();

private:
    QElapsedTimer clock_;
    int depth_ = 0;
    bool timing_ = false;
    EventTimes times_;
};

}  // namespace driver
