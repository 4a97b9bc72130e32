// The real QtTimer (precise), as the window's command and RegisterSession
// timers use it: no tick ever comes before its period, counted from arming.
// A timer that fired early would report a timeout for a reply still in time.
#include <QElapsedTimer>
#include <QtTest>
#include <memory>
#include <vector>

#include "platform/qt_timer.hpp"

namespace {

struct Probe {
    int interval;
    std::unique_ptr<platform::QtTimer> timer;
    qint64 armedNs = 0;
    std::vector<qint64> ticksNs;  // since arming
};

}  // namespace

class TestQtTimerPrecision : public QObject {
    Q_OBJECT
private slots:
    void neverFiresBeforeItsPeriod_data();
    void neverFiresBeforeItsPeriod();
    void rearmedAfterEachTickCountsFromTheRearming();
};

void TestQtTimerPrecision::neverFiresBeforeItsPeriod_data() {
    QTest::addColumn<QList<int>>("intervals");
    QTest::addColumn<int>("ticks");
    // The two timeouts, several times over and at once (as when a Get and
    // a RegisterSession wait together), and short ones that show rounding.
    QTest::newRow("timeouts") << QList<int>{1000, 2000, 1000, 2000, 1000} << 2;
    QTest::newRow("short") << QList<int>{1, 2, 5, 10, 17, 50, 250} << 8;
}

void TestQtTimerPrecision::neverFiresBeforeItsPeriod() {
    QFETCH(QList<int>, intervals);
    QFETCH(int, ticks);
    QElapsedTimer clock;
    clock.start();
    std::vector<Probe> probes;
    probes.reserve(static_cast<std::size_t>(intervals.size()));
    for (int ms : intervals) probes.push_back(Probe{ms, std::make_unique<platform::QtTimer>(true), 0, {}});
    for (auto& p : probes) {
        p.timer->setInterval(p.interval);
        p.timer->onTimer = [&p, &clock] { p.ticksNs.push_back(clock.nsecsElapsed() - p.armedNs); };
        p.armedNs = clock.nsecsElapsed();
        p.timer->setEnabled(true);
    }
    const int longest = *std::max_element(intervals.begin(), intervals.end());
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(probes.begin(), probes.end(),
                                         [&](const Probe& p) { return int(p.ticksNs.size()) >= ticks; }),
                             longest * ticks + 5000);
    for (const auto& p : probes) {
        p.timer->setEnabled(false);
        // Tick k is due k periods after arming: a periodic timer keeps its
        // schedule rather than drifting from late ticks.
        for (std::size_t k = 0; k < p.ticksNs.size(); ++k) {
            const qint64 due = qint64(k + 1) * p.interval * 1000000;
            QVERIFY2(p.ticksNs[k] >= due, qPrintable(QStringLiteral("%1 ms timer: tick %2 after %3 ns, due %4 ns")
                                                          .arg(p.interval)
                                                          .arg(k + 1)
                                                          .arg(p.ticksNs[k])
                                                          .arg(due)));
        }
    }
}

void TestQtTimerPrecision::rearmedAfterEachTickCountsFromTheRearming() {
    // The window's way: the tick disables the timer, a new deadline arms it
    // again with what is left. Each period counts from its own arming.
    const QList<int> periods{1000, 3, 1000, 40, 2000, 1, 1000};
    platform::QtTimer timer(true);
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> waited;
    int next = 0;
    qint64 armed = 0;
    auto arm = [&] {
        timer.setEnabled(false);
        timer.setInterval(periods[next]);
        armed = clock.nsecsElapsed();
        timer.setEnabled(true);
    };
    timer.onTimer = [&] {
        waited.push_back(clock.nsecsElapsed() - armed);
        if (++next < periods.size()) arm();
        else timer.setEnabled(false);
    };
    arm();
    QTRY_COMPARE_WITH_TIMEOUT(int(waited.size()), int(periods.size()), 15000);
    for (int i = 0; i < periods.size(); ++i)
        QVERIFY2(waited[std::size_t(i)] >= qint64(periods[i]) * 1000000,
                 qPrintable(QStringLiteral("%1 ms: fired after %2 ns").arg(periods[i]).arg(waited[std::size_t(i)])));
}

QTEST_MAIN(TestQtTimerPrecision)
#include "test_qt_timer_precision.moc"
