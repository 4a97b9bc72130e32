/*
 * Wraps Qt's event dispatch in a wall clock and a thread CPU clock and adds each measured event to
 * running totals. take() hands the totals out and starts them again from zero, so successive calls
 * cover separate stretches.
 */
#include "driver/event_times.hpp"

#include <QEvent>
#include <algorithm>
#include <ctime>
#include <utility>

namespace driver {

namespace {
std::int64_t threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}
}  // namespace

TimedApplication::TimedApplication(int& argc, char** argv) : QApplication(argc, argv) { clock_.start(); }

bool TimedApplication::notify(QObject* receiver, QEvent* event) {
    // A handler that runs a nested event loop comes back here with depth_ at 1; those inner events
    // pass straight through.
    if (!timing_ || depth_ > 0) return QApplication::notify(receiver, event);
    // Taken before: the event may delete its receiver.
    const char* className = receiver ? receiver->metaObject()->className() : "";
    const QString name = receiver ? receiver->objectName() : QString();
    const int type = event->type();
    const std::int64_t start = clock_.nsecsElapsed();
    const std::int64_t cpuStart = threadCpuNs();
    ++depth_;
    const bool done = QApplication::notify(receiver, event);
    --depth_;
    const std::int64_t cpu = threadCpuNs() - cpuStart;
    const std::int64_t took = clock_.nsecsElapsed() - start;
    if (cpu > 2'000'000) ++times_.cpuOver2ms;
    times_.longestCpuNs = std::max(times_.longestCpuNs, cpu);
    ++times_.count;
    if (took > 2'000'000) ++times_.over2ms;
    // Only wall time picks the label, so longestCpuNs may belong to another event. On a tie the
    // earlier event stays.
    if (took > times_.longestNs) {
        times_.longestNs = took;
        times_.longest = QStringLiteral("%1 %2 event %3").arg(QLatin1String(className), name).arg(type);
    }
    return done;
}

EventTimes TimedApplication::take() {
    timing_ = true;
    // A timed event still running now is added after the exchange and counts in the next result.
    return std::exchange(times_, EventTimes{});
}

}  // namespace driver
