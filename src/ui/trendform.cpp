/*
 * Plots position and velocity samples against time in two charts, with pause, a readout under the
 * pointer and recording to a file. Each sample goes into its series, and into the recorder while
 * that is open, but only marks the picture as dirty. The redraw timer, which is enabled while the
 * window is shown, calls tick(), and that decides whether redrawNow() is due. Both charts share
 * one time window and one origin, the first sample since the connection started, so axis values
 * are seconds from there.
 */
#include "ui/trendform.hpp"

#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "desktop/guard.hpp"

namespace {

// More stretches than this in one span: the oldest are not drawn.
constexpr std::size_t kMaxLines = 100;
// How near the pointer a sample must be, in pixels, to be read out.
constexpr double kReadoutPixels = 8;

// The position in this list is the index that spanMs() looks up in kSpansMs, so the two must keep
// the same order.
const char* const kSpanNames[] = {"10 s", "1 min", "10 min"};

// QSettings cannot be copied: the object is built directly in the caller and lives only for the
// expression that uses it.
QSettings settings() { return QSettings(QStringLiteral("odrim-configurator"), QStringLiteral("odrim-configurator")); }

}  // namespace

TTrendForm::TTrendForm(platform::Platform& platform, QWidget* parent)
    : QWidget(parent, Qt::Window), platform_(platform) {
    setObjectName(QStringLiteral("TrendForm"));
    setWindowTitle(QStringLiteral("Trend"));
    resize(760, 540);

    SpanBox = new QComboBox(this);
    SpanBox->setObjectName(QStringLiteral("SpanBox"));
    for (const char* name : kSpanNames) SpanBox->addItem(QString::fromLatin1(name));
    PauseButton = new QPushButton(QStringLiteral("Pause"), this);
    PauseButton->setObjectName(QStringLiteral("PauseButton"));
    RecordButton = new QPushButton(QStringLiteral("Record..."), this);
    RecordButton->setObjectName(QStringLiteral("RecordButton"));
    ReadoutLabel = new QLabel(this);
    ReadoutLabel->setObjectName(QStringLiteral("ReadoutLabel"));
    ReadoutLabel->setTextFormat(Qt::PlainText);
    ReadoutLabel->setMinimumWidth(260);
    RecordLabel = new QLabel(this);
    RecordLabel->setObjectName(QStringLiteral("RecordLabel"));
    RecordLabel->setTextFormat(Qt::PlainText);

    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("Span:"), this));
    bar->addWidget(SpanBox);
    bar->addWidget(PauseButton);
    bar->addWidget(RecordButton);
    bar->addSpacing(12);
    bar->addWidget(ReadoutLabel, 1);

    PositionChart = new TTrendPlot(this);
    PositionChart->setObjectName(QStringLiteral("PositionChart"));
    PositionChart->setTitle(QStringLiteral("Position"));
    VelocityChart = new TTrendPlot(this);
    VelocityChart->setObjectName(QStringLiteral("VelocityChart"));
    VelocityChart->setTitle(velocityAxisTitle());
    followPalette();

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(PositionChart, 1);
    layout->addWidget(VelocityChart, 1);
    layout->addWidget(RecordLabel);

    // Every control handler runs inside platform::guarded with the platform's dialogs. The handler
    // is copied into the connected lambda, since the local one is gone once the constructor
    // returns.
    auto guarded = [this](auto f) { return [this, f] { platform::guarded(platform_.dialogs(), f); }; };
    // Connected only after the box has its items: adding the first one changes the current index,
    // and redrawNow() would then run before the charts and the timer exist.
    connect(SpanBox, &QComboBox::currentIndexChanged, this, guarded([this] { redrawNow(); }));
    connect(PauseButton, &QPushButton::clicked, this, guarded([this] { pauseButtonClick(); }));
    connect(RecordButton, &QPushButton::clicked, this, guarded([this] { recordButtonClick(); }));
    PositionChart->onHover = [this](QPointF v) { pointAt(false, v.x()); };
    VelocityChart->onHover = [this](QPointF v) { pointAt(true, v.x()); };
    PositionChart->onLeave = VelocityChart->onLeave = [this] { ReadoutLabel->clear(); };

    // Held as a replaceable function. An empty path, which the file dialog returns on cancel,
    // means that no recording starts.
    chooseRecordFile = [this] {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Record"), QStringLiteral("trend.csv"),
                                            QStringLiteral("CSV files (*.csv);;All files (*)"));
    };

    redrawTimer_ = platform_.createTimer(false);
    redrawTimer_->setInterval(kRedrawMs);
    redrawTimer_->onTimer = [this] { platform::guarded(platform_.dialogs(), [this] { tick(); }); };
    // Has to come after the timer is made, because redrawNow() also sets its interval.
    redrawNow();
}

// The callback holds this, so it is detached before the members it uses are destroyed.
TTrendForm::~TTrendForm() { redrawTimer_->onTimer = nullptr; }

bool TTrendForm::darkPlots() const { return palette().color(QPalette::Window).lightness() < 128; }

QColor TTrendForm::lineColour(const TTrendPlot* plot) const {
    const bool position = plot == PositionChart;
    if (darkPlots()) return position ? QColor(0x7a, 0xb4, 0xff) : QColor(0xff, 0x8a, 0x7a);
    return position ? QColor(0x1f, 0x5f, 0xbf) : QColor(0xc0, 0x39, 0x2b);
}

// The plots take the palette's field colours, light or dark as it is.
void TTrendForm::followPalette() {
    const QPalette& pal = palette();
    const QColor background = pal.color(QPalette::Base), text = pal.color(QPalette::Text);
    // The grid is four parts background to one part text, so it stays faint in either scheme:
    // black text on white gives a grey of 0.8.
    const QColor grid = QColor::fromRgbF(0.8f * background.redF() + 0.2f * text.redF(),
                                         0.8f * background.greenF() + 0.2f * text.greenF(),
                                         0.8f * background.blueF() + 0.2f * text.blueF());
    for (TTrendPlot* plot : {PositionChart, VelocityChart})
        if (plot) plot->setColours(background, text, grid, lineColour(plot));
}

void TTrendForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) followPalette();
}

// With nothing selected the index is -1, which the clamp turns into the first span.
std::int64_t TTrendForm::spanMs() const {
    const int i = std::clamp(SpanBox->currentIndex(), 0, int(kSpansMs.size()) - 1);
    return kSpansMs[static_cast<std::size_t>(i)];
}

void TTrendForm::setSpanIndex(int index) { SpanBox->setCurrentIndex(index); }

// The first sample after a new connection sets the axis origin. The newest time never moves back,
// so a late sample with an older time does not shift the window.
void TTrendForm::sampleAdded(std::int64_t ms) {
    if (!haveOrigin_) {
        originMs_ = ms;
        haveOrigin_ = true;
    }
    newestMs_ = std::max(newestMs_, ms);
    dirty_ = true;
}

// The sample enters the series before it is recorded, so a failed write ends the recording but
// loses nothing from the chart.
void TTrendForm::addPosition(std::int64_t ms, std::int32_t value) {
    position_.add(ms, value);
    sampleAdded(ms);
    if (recorder_.recording() && !recorder_.position(ms, value)) recordFailed();
}

void TTrendForm::addVelocity(std::int64_t ms, std::int32_t value) {
    velocity_.add(ms, value);
    sampleAdded(ms);
    if (recorder_.recording() && !recorder_.velocity(ms, value)) recordFailed();
}

// The lines break where polling stopped. A reply still on its way then was
// asked for before the stop: it ends the stretch it belongs to, and the break
// is drawn before the first value of the next poll.
void TTrendForm::pollingStopped(std::int64_t) { breakDue_ = true; }

void TTrendForm::pollingStarted() {
    // A start with no stop before it leaves the lines whole. After a stop, both series get the
    // gap, whichever of them is polled next.
    if (!breakDue_) return;
    breakDue_ = false;
    position_.markGap();
    velocity_.markGap();
}

// Starts an empty chart with a new origin. The shown end is reset here as well because redrawNow()
// leaves it alone while paused. A recording in progress goes on.
void TTrendForm::connectionStarted() {
    breakDue_ = false;
    position_.clear();
    velocity_.clear();
    haveOrigin_ = false;
    originMs_ = newestMs_ = shownEndMs_ = 0;
    ReadoutLabel->clear();
    dirty_ = false;
    redrawNow();
}

void TTrendForm::setVelocityUnit(const QString& unit) {
    velocityUnit_ = unit;
    VelocityChart->setTitle(velocityAxisTitle());
}

QString TTrendForm::velocityAxisTitle() const {
    return velocityUnit_.isEmpty() ? QStringLiteral("Velocity") : QStringLiteral("Velocity (%1)").arg(velocityUnit_);
}

// Redraws no more often than every kRedrawMs (five times a second,
// while the samples come a hundred times: a redraw costs the CPU of a few
// replies), nor more often than the time axis moves by kRedrawPixels: at
// the longest span that is about once a second.
void TTrendForm::tick() {
    // While paused or hidden, samples still pile up in the series. Resuming and showing the window
    // call redrawNow() themselves, so nothing waits for this timer.
    if (paused_ || !dirty_ || !isVisible()) return;
    const double plotWidth = std::max<qreal>(100, PositionChart->plotArea().width());
    const auto perPixel = static_cast<std::int64_t>(kRedrawPixels * static_cast<double>(spanMs()) / plotWidth);
    // The redraw timer is coarse (it may fire 5 % early): a tick that early
    // still redraws, instead of waiting a whole period more.
    const std::int64_t wait = std::max<std::int64_t>(kRedrawMs, perPixel);
    // The sixteenth is the allowance for an early timer: a wait of 200 ms passes from 188 ms on.
    if (platform_.nowMs() - lastRedrawMs_ < wait - wait / 16) return;
    redrawNow();
}

// Draws both charts at once, whatever tick() would say. While paused the end of the window stays
// frozen, yet a change of span still redraws around that end.
void TTrendForm::redrawNow() {
    if (!paused_) shownEndMs_ = newestMs_;
    const std::int64_t span = spanMs();
    // With a span of 10000, an origin of 5000 and the newest sample at 8000, this gives -2000,
    // which is raised to 5000. The window is then 5000 to 15000, three tenths full. Once the
    // newest sample is at 20000, it is 10000 to 20000.
    std::int64_t from = shownEndMs_ - span;
    // Until a span is full the line grows from the left edge.
    if (from < originMs_) from = originMs_;
    const std::int64_t to = from + span;
    drawPlot(PositionChart, position_, from, to);
    drawPlot(VelocityChart, velocity_, from, to);
    dirty_ = false;
    lastRedrawMs_ = platform_.nowMs();
    ++redraws_;
    // No wake-ups faster than the picture can change.
    const double plotWidth = std::max<qreal>(100, PositionChart->plotArea().width());
    // The upper limit of 2000 ms applies to the timer only. tick() computes its own wait and turns
    // away a wake-up that comes too soon.
    redrawTimer_->setInterval(
        static_cast<int>(std::clamp<double>(kRedrawPixels * static_cast<double>(span) / plotWidth, kRedrawMs, 2000)));
}

void TTrendForm::drawPlot(TTrendPlot* plot, const trend::Series& series, std::int64_t from, std::int64_t to) {
    const int columns = std::max(100, static_cast<int>(plot->plotArea().width()));
    // The series is reduced to the plot's pixel columns, so the cost of drawing follows the width
    // of the chart and not the number of samples. The floor of 100 covers a plot that has no real
    // size yet.
    std::vector<trend::Segment> segments = series.envelope(from, to, columns);
    // Of 130 stretches the first 30 go and the newest 100 stay.
    if (segments.size() > kMaxLines) segments.erase(segments.begin(), segments.end() - kMaxLines);
    std::vector<QList<QPointF>> lines;
    lines.reserve(segments.size());
    for (const auto& segment : segments) {
        QList<QPointF>& points = lines.emplace_back();
        points.reserve(static_cast<qsizetype>(segment.size()));
        for (const auto& p : segment) points.append(QPointF(axisSeconds(static_cast<std::int64_t>(p.ms)), p.value));
    }
    plot->setLines(std::move(lines), axisSeconds(from), axisSeconds(to));
}

std::vector<QList<QPointF>> TTrendForm::drawnPositions() const { return PositionChart->lines(); }
std::vector<QList<QPointF>> TTrendForm::drawnVelocities() const { return VelocityChart->lines(); }

void TTrendForm::pointAt(bool velocity, double seconds) {
    const TTrendPlot* plot = velocity ? VelocityChart : PositionChart;
    const trend::Series& series = velocity ? velocity_ : position_;
    const double plotWidth = std::max<qreal>(100, plot->plotArea().width());
    // Turns the pixel reach into time: a span of 10000 ms over 800 pixels gives 12.5 ms a pixel,
    // so 100 ms for 8 pixels. The floor of 20 ms keeps samples within reach on a very wide plot.
    const auto within =
        static_cast<std::int64_t>(std::max(20.0, static_cast<double>(spanMs()) / plotWidth * kReadoutPixels));
    // Reverses the axis scale: the chart reports seconds from the origin, while the series is
    // searched by absolute milliseconds.
    const auto ms = originMs_ + static_cast<std::int64_t>(std::llround(seconds * 1000.0));
    QString text = QStringLiteral("%1 s").arg(seconds, 0, 'f', 3);
    // With a sample in reach, its own time replaces that of the pointer. Otherwise only the
    // pointer's time is shown.
    if (const auto s = series.nearest(ms, within)) {
        text = QStringLiteral("%1 s   %2 %3")
                   .arg(axisSeconds(s->ms), 0, 'f', 3)
                   .arg(velocity ? QStringLiteral("velocity") : QStringLiteral("position"))
                   .arg(s->value);
        if (velocity && !velocityUnit_.isEmpty()) text += QLatin1Char(' ') + velocityUnit_;
    }
    ReadoutLabel->setText(text);
}

void TTrendForm::pauseButtonClick() {
    paused_ = !paused_;
    PauseButton->setText(paused_ ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    // The window jumps to the newest sample at once, and what came during the pause is already in
    // the series.
    if (!paused_) redrawNow();
}

void TTrendForm::recordButtonClick() {
    if (recorder_.recording()) return stopRecording();
    const QString path = chooseRecordFile ? chooseRecordFile() : QString();
    if (!path.isEmpty()) startRecording(path);
}

bool TTrendForm::startRecording(const QString& path) {
    // On failure the button and label go back to their idle state before the message, and the
    // caller gets false.
    if (!recorder_.open(path.toLocal8Bit().toStdString(), platform_.nowMs())) {
        RecordLabel->clear();
        RecordButton->setText(QStringLiteral("Record..."));
        platform_.dialogs().message(QStringLiteral("Unable to record to: %1 (%2)")
                                        .arg(path, QString::fromLocal8Bit(recorder_.error().c_str())));
        return false;
    }
    RecordButton->setText(QStringLiteral("Stop recording"));
    RecordLabel->setText(QStringLiteral("Recording to: ") + path);
    return true;
}

void TTrendForm::stopRecording() {
    recorder_.close();
    RecordButton->setText(QStringLiteral("Record..."));
    RecordLabel->clear();
}

// The path is copied before the recorder is closed. Recording has already stopped when the message
// appears, so further samples do not report the same failure again.
void TTrendForm::recordFailed() {
    const QString path = QString::fromStdString(recorder_.path());
    stopRecording();
    platform_.dialogs().message(QStringLiteral("Recording to %1 stopped: %2")
                                    .arg(path, QString::fromLocal8Bit(recorder_.error().c_str())));
}

void TTrendForm::showEvent(QShowEvent* event) {
    // The saved geometry is applied only on the first show. Later shows keep the size the window
    // has, and with nothing saved the constructor's size stands.
    if (!geometryRestored_) {
        geometryRestored_ = true;
        const QByteArray saved = settings().value(QStringLiteral("TrendForm/geometry")).toByteArray();
        if (!saved.isEmpty()) restoreGeometry(saved);
    }
    QWidget::showEvent(event);
    redrawTimer_->setEnabled(true);
    // Catches up with the samples that came while the window was hidden and the timer off.
    redrawNow();
}

void TTrendForm::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    redrawTimer_->setEnabled(false);
    settings().setValue(QStringLiteral("TrendForm/geometry"), saveGeometry());
}
