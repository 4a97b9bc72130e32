// The Trend window: position above, velocity below, over one time axis.
// It is fed the poll's replies as they come and draws on its own clock, so
// the cost of drawing does not follow the poll rate.
#pragma once

#include <QList>
#include <QPointF>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "desktop/platform.hpp"
#include "trend/csv.hpp"
#include "trend/trend.hpp"
#include "ui/trendplot.hpp"

class QComboBox;
class QLabel;
class QPushButton;

class TTrendForm : public QWidget {
    Q_OBJECT
public:
    // The spans offered, shortest first.
    static constexpr std::array<std::int64_t, 3> kSpansMs{10'000, 60'000, trend::kLongestSpanMs};
    // The shortest time between two redraws, and the fewest pixels the time
    // axis moves from one to the next.
    static constexpr int kRedrawMs = 200;
    static constexpr int kRedrawPixels = 2;

    explicit TTrendForm(platform::Platform& platform, QWidget* parent = nullptr);
    ~TTrendForm() override;

    // ---- Fed by the main window (times: the platform's monotonic ms) ----
    void addPosition(std::int64_t ms, std::int32_t value);
    void addVelocity(std::int64_t ms, std::int32_t value);
    // Polling stopped or the connection ended: the lines break here.
    void pollingStopped(std::int64_t ms);
    void pollingStarted();
    // A new connection: the plots start empty.
    void connectionStarted();
    // The unit of the current "Velocity Format" choice ("" if none).
    void setVelocityUnit(const QString& unit);

    // ---- Recording ----
    // Starts writing every reply from now on to `path`; false (and a
    // message shown) if the file cannot be written.
    bool startRecording(const QString& path);
    void stopRecording();
    bool recording() const { return recorder_.recording(); }
    QString recordingPath() const { return QString::fromStdString(recorder_.path()); }
    // Asks the operator for the file of "Record..." ("" to give up).
    std::function<QString()> chooseRecordFile;

    // ---- What is shown (for tests and the driver) ----
    const trend::Series& positions() const { return position_; }
    const trend::Series& velocities() const { return velocity_; }
    // Stretches of line drawn in each plot, oldest first.
    std::vector<QList<QPointF>> drawnPositions() const;
    std::vector<QList<QPointF>> drawnVelocities() const;
    QString velocityAxisTitle() const;
    // Seconds on the time axis of a platform time.
    double axisSeconds(std::int64_t ms) const { return static_cast<double>(ms - originMs_) / 1000.0; }
    int redraws() const { return redraws_; }
    bool paused() const { return paused_; }
    void setSpanIndex(int index);
    void redrawNow();
    // The readout for the pointer over a plot at a time on the axis.
    void pointAt(bool velocity, double seconds);

    // ---- Controls ----
    QComboBox* SpanBox = nullptr;
    QPushButton* PauseButton = nullptr;
    QPushButton* RecordButton = nullptr;
    QLabel* ReadoutLabel = nullptr;
    QLabel* RecordLabel = nullptr;
    TTrendPlot* PositionChart = nullptr;
    TTrendPlot* VelocityChart = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The plots light or dark as the palette is, with line colours that read on them.
    void followPalette();
    bool darkPlots() const;
    QColor lineColour(const TTrendPlot* plot) const;
    void drawPlot(TTrendPlot* plot, const trend::Series& series, std::int64_t from, std::int64_t to);
    void tick();
    void sampleAdded(std::int64_t ms);
    void recordButtonClick();
    void pauseButtonClick();
    void recordFailed();
    std::int64_t spanMs() const;

    platform::Platform& platform_;
    std::unique_ptr<platform::Timer> redrawTimer_;
    bool breakDue_ = false;  // polling stopped; the lines break at its next start
    trend::Series position_;
    trend::Series velocity_;
    trend::CsvRecorder recorder_;
    QString velocityUnit_;
    std::int64_t originMs_ = 0;
    bool haveOrigin_ = false;
    std::int64_t newestMs_ = 0;
    std::int64_t shownEndMs_ = 0;
    std::int64_t lastRedrawMs_ = 0;
    bool dirty_ = false;
    bool paused_ = false;
    bool geometryRestored_ = false;
    int redraws_ = 0;
};
