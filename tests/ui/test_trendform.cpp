// The Trend window, fed by the main window's poll on the fake platform.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QScreen>
#include <QtTest>
#include <cmath>

#include "support/session_rig.hpp"
#include "ui/trendform.hpp"

using fake::SessionRig;
using fake::valueReply;

namespace {

// A connected main window with its Trend window open.
struct TrendRig : SessionRig {
    TTrendForm* trend = nullptr;
    TrendRig() {
        ready();
        ui<QAction>("Trend1")->trigger();
        QCoreApplication::processEvents();
        trend = form->findChild<TTrendForm*>(QStringLiteral("TrendForm"));
    }
    // One poll tick and its answer (the ticks alternate position, velocity).
    void answerTick(std::int32_t value) {
        advance(10);
        socket().deliver(valueReply(value));
    }
    void startPoll() {
        QCOMPARE(ui<QPushButton>("Button5")->text(), QStringLiteral("Start Poll"));
        ui<QPushButton>("Button5")->click();
    }
};

std::vector<double> ys(const QList<QPointF>& line) {
    std::vector<double> out;
    for (const QPointF& p : line) out.push_back(p.y());
    return out;
}

std::vector<std::int32_t> values(const trend::Series& s) {
    std::vector<std::int32_t> out;
    for (std::size_t i = 0; i < s.size(); ++i) out.push_back(s.at(i).value);
    return out;
}

QStringList fileLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    return lines;
}

// Counts the paint events a widget gets.
struct PaintCounter : QObject {
    int& count;
    explicit PaintCounter(int& c) : count(c) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++count;
        return false;
    }
};

}  // namespace

class TrendFormTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QSettings(QStringLiteral("odrim-configurator"), QStringLiteral("odrim-configurator")).clear();
    }

    void oneWindowNotModal() {
        TrendRig r;
        QVERIFY(r.trend);
        QCOMPARE(r.trend->objectName(), QStringLiteral("TrendForm"));
        QVERIFY(r.trend->isVisible());
        QCOMPARE(r.trend->windowModality(), Qt::NonModal);
        QVERIFY(r.form->isEnabled());
        QCOMPARE(r.ui<QAction>("Trend1")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_T));
        r.trend->close();
        QVERIFY(!r.trend->isVisible());
        r.ui<QAction>("Trend1")->trigger();
        QCOMPARE(r.form->findChildren<TTrendForm*>().size(), 1);
        QVERIFY(r.trend->isVisible());
        QCOMPARE(r.form->findChildren<TTrendForm*>().size(), 1);
    }

    void repliesBecomePointsInOrder() {
        TrendRig r;
        r.startPoll();
        const std::int32_t replies[] = {100, 7, 200, -8, 300, 9, -2147483647 - 1, 2147483647};
        for (std::int32_t v : replies) r.answerTick(v);
        QCOMPARE(values(r.trend->positions()), (std::vector<std::int32_t>{100, 200, 300, -2147483647 - 1}));
        QCOMPARE(values(r.trend->velocities()), (std::vector<std::int32_t>{7, -8, 9, 2147483647}));
        r.trend->redrawNow();
        const auto pos = r.trend->drawnPositions();
        const auto vel = r.trend->drawnVelocities();
        QCOMPARE(pos.size(), size_t(1));
        QCOMPARE(vel.size(), size_t(1));
        QCOMPARE(ys(pos[0]), (std::vector<double>{100, 200, 300, -2147483648.0}));
        QCOMPARE(ys(vel[0]), (std::vector<double>{7, -8, 9, 2147483647}));
        // On the time axis at the times the replies came, 20 ms apart.
        QCOMPARE(pos[0][0].x(), 0.0);
        QCOMPARE(pos[0][1].x(), 0.020);
        QCOMPARE(vel[0][0].x(), 0.010);
    }

    void gapWherePollingStopped_data() {
        QTest::addColumn<QString>("how");
        // After a timeout the late answer took a position's turn: the poll
        // goes on with a velocity.
        QTest::addColumn<std::vector<double>>("velocitiesAfter");
        QTest::addColumn<double>("lastPosition");
        QTest::newRow("Stop Poll") << "button" << std::vector<double>{40, 50} << 5.0;
        QTest::newRow("command timeout") << "timeout" << std::vector<double>{4, 5} << 50.0;
    }
    void gapWherePollingStopped() {
        QFETCH(QString, how);
        QFETCH(std::vector<double>, velocitiesAfter);
        QFETCH(double, lastPosition);
        TrendRig r;
        r.startPoll();
        r.answerTick(1);
        r.answerTick(10);
        r.answerTick(2);
        r.answerTick(20);
        if (how == QLatin1String("button")) {
            r.ui<QPushButton>("Button5")->click();
        } else {
            r.advance(1100);  // the next request goes unanswered
            QCOMPARE(r.boxes().size(), size_t(1));
            // Its late answer still counts as a position reply.
            r.socket().deliver(valueReply(3));
        }
        QCOMPARE(r.ui<QPushButton>("Button5")->text(), QStringLiteral("Start Poll"));
        r.advance(2000);
        r.startPoll();
        const std::int32_t after[] = {4, 40, 5, 50};
        for (std::int32_t v : after) r.answerTick(v);
        r.trend->redrawNow();
        const auto pos = r.trend->drawnPositions();
        const auto vel = r.trend->drawnVelocities();
        QCOMPARE(pos.size(), size_t(2));
        QCOMPARE(vel.size(), size_t(2));
        QCOMPARE(ys(vel[0]), (std::vector<double>{10, 20}));
        QCOMPARE(ys(vel[1]), velocitiesAfter);
        QCOMPARE(ys(pos[1]).back(), lastPosition);
        // The break is where the time passed, not elsewhere.
        QVERIFY(vel[1][0].x() - vel[0].back().x() > 2.0);
    }

    // A reply on its way when the poll stopped was asked for before the stop:
    // it ends the first stretch, and the break comes before the next poll's.
    void aReplyOnItsWayAtStopEndsTheFirstStretch() {
        TrendRig r;
        r.startPoll();
        r.answerTick(1);
        r.answerTick(10);
        r.advance(10);  // a position request out
        r.ui<QPushButton>("Button5")->click();
        r.socket().deliver(valueReply(2));
        r.advance(2000);
        r.startPoll();
        r.answerTick(20);
        r.answerTick(3);
        r.trend->redrawNow();
        const auto pos = r.trend->drawnPositions();
        QCOMPARE(pos.size(), size_t(2));
        QCOMPARE(ys(pos[0]), (std::vector<double>{1, 2}));
        QCOMPARE(ys(pos[1]), (std::vector<double>{3}));
    }

    void emptyAfterNewConnection() {
        TrendRig r;
        r.startPoll();
        r.answerTick(1);
        r.answerTick(10);
        r.socket().peerClose();
        // The ended connection's line stays until the next one begins.
        QCOMPARE(r.trend->positions().size(), size_t(1));
        r.trend->redrawNow();
        QCOMPARE(r.trend->drawnPositions().size(), size_t(1));
        r.advance(500);
        r.ready();
        QVERIFY(r.trend->positions().empty());
        QVERIFY(r.trend->velocities().empty());
        QVERIFY(r.trend->drawnPositions().empty());
        QVERIFY(r.trend->drawnVelocities().empty());
        // A new time origin: the first reply is at 0 s again.
        r.startPoll();
        r.answerTick(77);
        r.trend->redrawNow();
        QCOMPARE(r.trend->drawnPositions().at(0).at(0), QPointF(0, 77));
    }

    void unitFollowsVelocityChoice() {
        SessionRig r;
        r.ready();
        // Chosen before the window exists.
        r.ui<QRadioButton>("RBVelocityMin")->setChecked(true);
        r.ui<QAction>("Trend1")->trigger();
        TTrendForm* t = r.form->findChild<TTrendForm*>(QStringLiteral("TrendForm"));
        QCOMPARE(t->velocityAxisTitle(), QStringLiteral("Velocity (pulses/min)"));
        const std::pair<QRadioButton*, const char*> cases[] = {{r.ui<QRadioButton>("RBVelocitySec"), "Velocity (pulses/s)"},
                                                               {r.ui<QRadioButton>("RBVelocityMSec"), "Velocity (pulses/ms)"},
                                                               {r.ui<QRadioButton>("RBVelocityRPM"), "Velocity (RPM)"},
                                                               {r.ui<QRadioButton>("RBVelocityMin"), "Velocity (pulses/min)"}};
        for (const auto& [button, title] : cases) {
            button->click();
            QCOMPARE(t->velocityAxisTitle(), QString::fromLatin1(title));
        }
        // The readout carries the unit too.
        r.ui<QPushButton>("Button5")->click();
        r.advance(10);
        r.socket().deliver(valueReply(1));
        r.advance(10);
        r.socket().deliver(valueReply(-42));
        t->pointAt(true, 0.010);
        QCOMPARE(t->ReadoutLabel->text(), QStringLiteral("0.010 s   velocity -42 pulses/min"));
        t->pointAt(false, 0.001);
        QCOMPARE(t->ReadoutLabel->text(), QStringLiteral("0.000 s   position 1"));
    }

    void readoutUnderThePointer() {
        TrendRig r;
        r.startPoll();
        for (int i = 0; i < 40; ++i) r.answerTick(i % 2 ? -i : i * 100);
        r.trend->redrawNow();
        QCoreApplication::processEvents();
        TTrendPlot* plot = r.trend->PositionChart;
        // Over the sixth position reply, at 0.100 s.
        const QPointF at = plot->mapToPosition(QPointF(0.100, 1000));
        QTest::mouseMove(plot, at.toPoint());
        QCOMPARE(r.trend->ReadoutLabel->text(), QStringLiteral("0.100 s   position 1000"));
        // Far from any sample at the right end of the 10 s span: the time only.
        const QPointF empty = plot->mapToPosition(QPointF(9.0, 0));
        QTest::mouseMove(plot, empty.toPoint());
        QVERIFY(r.trend->ReadoutLabel->text().startsWith(QStringLiteral("9.0")));
        QVERIFY(!r.trend->ReadoutLabel->text().contains(QStringLiteral("position")));
    }

    void recordingMatchesTheReplies() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("rec.csv"));
        TrendRig r;
        r.startPoll();
        r.answerTick(5);  // before the recording: not in the file
        r.advance(7);
        QVERIFY(r.trend->startRecording(path));
        QCOMPARE(r.trend->RecordButton->text(), QStringLiteral("Stop recording"));
        r.answerTick(-6);  // a velocity
        r.answerTick(1234);
        r.ui<QPushButton>("Button5")->click();
        r.advance(990);
        r.ui<QPushButton>("Button5")->click();
        r.answerTick(99);
        r.answerTick(-2147483647 - 1);
        // In the file already, before the recording is stopped.
        const QStringList expected = {"time,position,velocity", "0.010,,-6", "0.020,1234,", "1.020,,99",
                                      "1.030,-2147483648,"};
        QCOMPARE(fileLines(path), expected);
        r.trend->RecordButton->click();
        QVERIFY(!r.trend->recording());
        QCOMPARE(r.trend->RecordButton->text(), QStringLiteral("Record..."));
        r.answerTick(1);
        QCOMPARE(fileLines(path), expected);
    }

    void recordButtonAsksForTheFile() {
        QTemporaryDir dir;
        TrendRig r;
        QString answer;
        r.trend->chooseRecordFile = [&] { return answer; };
        r.trend->RecordButton->click();  // given up: nothing starts
        QVERIFY(!r.trend->recording());
        answer = dir.filePath(QStringLiteral("chosen.csv"));
        r.trend->RecordButton->click();
        QVERIFY(r.trend->recording());
        QCOMPARE(r.trend->recordingPath(), answer);
        QVERIFY(r.trend->RecordLabel->text().contains(answer));
        r.trend->RecordButton->click();
        QVERIFY(!r.trend->recording());
        // A file that cannot be written: a message, no recording.
        answer = dir.filePath(QStringLiteral("missing/x.csv"));
        r.trend->RecordButton->click();
        QVERIFY(!r.trend->recording());
        const auto boxes = r.boxes();
        QCOMPARE(boxes.size(), size_t(1));
        QVERIFY(boxes[0].text.startsWith(QStringLiteral("Unable to record to: ") + answer));
    }

    // However fast the replies come, drawing keeps to its own pace.
    void redrawsKeepTheirPace_data() {
        QTest::addColumn<int>("span");
        QTest::addColumn<int>("most");
        QTest::newRow("10 s") << 0 << 31;
        // The axis moves two pixels about every 1.8 s: a few redraws in 10 s.
        QTest::newRow("10 min") << 2 << 12;
    }
    void redrawsKeepTheirPace() {
        QFETCH(int, span);
        QFETCH(int, most);
        TrendRig r;
        r.trend->setSpanIndex(span);
        r.advance(1000);
        const int before = r.trend->redraws();
        const int seconds = span == 0 ? 1 : 10;
        for (int i = 0; i < seconds * 1000; ++i) {
            r.trend->addPosition(r.platform.nowMs(), i);
            r.trend->addVelocity(r.platform.nowMs(), -i);
            r.advance(1);
        }
        const int drawn = r.trend->redraws() - before;
        QVERIFY2(drawn <= most, qPrintable(QString::number(drawn)));
        QVERIFY2(drawn >= 2, qPrintable(QString::number(drawn)));
        // What was drawn last is at most a frame behind: the redraw period,
        // or the time the axis takes to move its pixels.
        const auto last = r.trend->drawnPositions().back().back();
        const double spanS = span == 0 ? 10.0 : 600.0;
        const double frame = std::max(TTrendForm::kRedrawMs / 1000.0,
                                      TTrendForm::kRedrawPixels * spanS / r.trend->PositionChart->plotArea().width());
        QVERIFY2(r.trend->axisSeconds(r.platform.nowMs()) - last.x() <= frame + 0.01,
                 qPrintable(QStringLiteral("%1 s behind, a frame is %2 s")
                                .arg(r.trend->axisSeconds(r.platform.nowMs()) - last.x())
                                .arg(frame)));
    }

    void pauseHoldsTheViewAndResumeCatchesUp() {
        TrendRig r;
        r.startPoll();
        r.answerTick(1);
        r.answerTick(10);
        r.advance(100);
        r.trend->PauseButton->click();
        QCOMPARE(r.trend->PauseButton->text(), QStringLiteral("Resume"));
        const auto held = r.trend->drawnPositions();
        const int redraws = r.trend->redraws();
        for (int i = 0; i < 20; ++i) r.answerTick(i);
        r.advance(500);
        QCOMPARE(r.trend->redraws(), redraws);
        QCOMPARE(r.trend->drawnPositions(), held);
        // Still collected meanwhile.
        QCOMPARE(r.trend->positions().size(), size_t(11));
        r.trend->PauseButton->click();
        QCOMPARE(r.trend->PauseButton->text(), QStringLiteral("Pause"));
        QCOMPARE(r.trend->drawnPositions().at(0).size(), qsizetype(11));
    }

    void spansChangeTheTimeAxis() {
        TrendRig r;
        const QStringList names = {"10 s", "1 min", "10 min"};
        QCOMPARE(r.trend->SpanBox->count(), 3);
        for (int i = 0; i < 3; ++i) QCOMPARE(r.trend->SpanBox->itemText(i), names[i]);
        // Two minutes of replies: the 10 s and 1 min spans show the newest.
        for (int s = 0; s <= 120; ++s) {
            r.trend->addPosition(r.platform.nowMs(), s);
            r.advance(1000);
        }
        const std::pair<int, double> cases[] = {{0, 110}, {1, 60}, {2, 0}};
        for (const auto& [index, first] : cases) {
            r.trend->setSpanIndex(index);
            const auto line = r.trend->drawnPositions().at(0);
            // The first point drawn is the one just left of the window.
            QVERIFY2(std::abs(line.front().y() - first) <= 1, qPrintable(QString::number(line.front().y())));
            QCOMPARE(line.back().y(), 120.0);
        }
    }

    // The redraws at every span, with a full history, never cost the poll a
    // tick: every 10 ms tick sends its request while the plots are painted.
    void everyTickPollsWhileTheTrendDraws_data() {
        QTest::addColumn<int>("span");
        QTest::addColumn<int>("fewestPaints");
        QTest::newRow("10 s") << 0 << 100;
        QTest::newRow("1 min") << 1 << 50;
        QTest::newRow("10 min") << 2 << 5;
    }
    void everyTickPollsWhileTheTrendDraws() {
        QFETCH(int, span);
        QFETCH(int, fewestPaints);
        TrendRig r;
        r.trend->setSpanIndex(span);
        // Ten minutes of history at the fastest rate, as `trend-fill 600` makes.
        const std::int64_t now = r.platform.nowMs();
        for (std::int64_t ms = now - 600'000; ms < now; ms += 20) {
            r.trend->addPosition(ms, static_cast<std::int32_t>((ms / 7) % 4096));
            r.trend->addVelocity(ms + 10, 37);
        }
        int paints = 0;
        PaintCounter counter(paints);
        r.trend->PositionChart->installEventFilter(&counter);
        r.startPoll();
        r.socket().sent.clear();
        const int ticks = 3000;
        for (int i = 0; i < ticks; ++i) {
            r.answerTick(i);
            QCoreApplication::processEvents();  // the paints the redraws asked for
        }
        int polls = 0;
        for (const auto& frame : r.socket().sent) polls += fake::pathOf(frame).cls == 0x23;
        QCOMPARE(polls, ticks);
        QCOMPARE(int(r.socket().sent.size()), ticks);
        QVERIFY2(paints >= fewestPaints, qPrintable(QString::number(paints)));
        // And what was painted last is the newest at most a pixel's time behind.
        const double shown = r.trend->drawnPositions().back().back().x();
        const double pixel = std::max(0.05, (span == 0 ? 10.0 : span == 1 ? 60.0 : 600.0) /
                                                 r.trend->PositionChart->plotArea().width());
        QVERIFY(r.trend->axisSeconds(r.platform.nowMs()) - shown <= 2 * pixel);
    }

    // A redraw that keeps the value axis wipes only what the last one drew:
    // after every step the screen must hold what a paint from scratch gives,
    // as the time axis moves, a line breaks and shrinks, the axis rescales.
    void aRedrawLeavesWhatAFreshPaintGives() {
        QWidget top;
        top.resize(620, 300);
        auto* plot = new TTrendPlot(&top);
        plot->setGeometry(10, 10, 600, 280);
        plot->setTitle(QStringLiteral("Position"));
        top.show();
        QVERIFY(QTest::qWaitForWindowExposed(&top));
        auto sawtooth = [](double from, double to, double amplitude) {
            QList<QPointF> line;
            for (double t = from; t <= to; t += 0.02) line.append({t, amplitude * std::fmod(t * 3, 2.0)});
            return line;
        };
        struct Step {
            double to, amplitude;
            bool broken;
        };
        // 0.3 s steps move the time grid and its labels; the amplitude 150 rescales the axis.
        const Step steps[] = {{10, 100, false}, {10.3, 100, false}, {10.6, 100, true}, {11.9, 100, true},
                              {12.2, 150, false}, {12.5, 150, false}, {12.8, 150, true}};
        for (const Step& step : steps) {
            std::vector<QList<QPointF>> lines;
            if (step.broken) {
                lines.push_back(sawtooth(step.to - 10, step.to - 6, step.amplitude));
                lines.push_back(sawtooth(step.to - 4, step.to, step.amplitude));
            } else {
                lines.push_back(sawtooth(step.to - 10, step.to, step.amplitude));
            }
            int paints = 0;
            PaintCounter counter(paints);
            plot->installEventFilter(&counter);
            plot->setLines(std::move(lines), step.to - 10, step.to);
            QCoreApplication::processEvents();
            plot->removeEventFilter(&counter);
            QCOMPARE(paints, 1);
            // The screen in its own pixels (the scale factor's, when one is set).
            const qreal dpr = top.devicePixelRatioF();
            const QRect g = plot->geometry();
            const QImage screen = top.screen()->grabWindow(top.winId()).toImage().copy(
                QRect((QPointF(g.topLeft()) * dpr).toPoint(), (QSizeF(g.size()) * dpr).toSize()));
            QCOMPARE(screen.convertToFormat(QImage::Format_RGB32),
                     plot->grab().toImage().convertToFormat(QImage::Format_RGB32));
        }
    }

    void remembersSizeAndPlace() {
        {
            TrendRig r;
            r.trend->resize(640, 420);
            r.trend->move(50, 60);
            r.trend->close();
        }
        TrendRig again;
        QCOMPARE(again.trend->size(), QSize(640, 420));
        QCOMPARE(again.trend->pos(), QPoint(50, 60));
    }
};

QTEST_MAIN(TrendFormTest)
#include "test_trendform.moc"
