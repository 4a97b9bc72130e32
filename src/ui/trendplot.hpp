// One plot of the Trend window: lines over a time axis, painted with
// QPainter from what trend::Series::envelope keeps (at most four points a
// pixel column). Setting the lines schedules one repaint of this widget
// alone; its geometry never depends on what it shows, so a redraw never
// lays the window out again. While the value axis stays as it was, a redraw
// wipes only what the last one drew (its lines, stroked again in the ground,
// its time grid, the time labels' row) instead of filling the whole ground again.
#pragma once

#include <QColor>
#include <QHash>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QRegion>
#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class TTrendPlot : public QWidget {
    Q_OBJECT
public:
    explicit TTrendPlot(QWidget* parent = nullptr);

    // Stretches of line in axis units (seconds, value), oldest first, over
    // the time axis [fromS, toS]; the value axis takes in every point.
    void setLines(std::vector<QList<QPointF>> lines, double fromS, double toS);
    const std::vector<QList<QPointF>>& lines() const { return lines_; }
    void setTitle(const QString& title);
    const QString& title() const { return title_; }
    void setColours(const QColor& background, const QColor& text, const QColor& grid, const QColor& line);

    // The value axis as shown (rounded out to its ticks).
    double valueLow() const { return low_; }
    double valueHigh() const { return high_; }
    QRectF plotArea() const;
    // Pixel to axis units and back.
    QPointF mapToValue(QPointF position) const;
    QPointF mapToPosition(QPointF value) const;

    std::function<void(QPointF)> onHover;
    std::function<void()> onLeave;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Each text rendered once onto the plot's ground: laying out and
    // rasterising it at every redraw would cost more than the line.
    const QImage& textImage(const QString& text, bool vertical = false);

    std::vector<QList<QPointF>> lines_;
    double from_ = 0, to_ = 1, low_ = 0, high_ = 1, valueStep_ = 0.25;
    QString title_;
    QColor background_ = Qt::white, text_ = Qt::black, grid_ = Qt::lightGray, line_ = Qt::blue;
    struct Text {
        QImage image;
        quint64 paint = 0;  // the last paint that drew it
    };
    QHash<QString, Text> texts_;
    quint64 paints_ = 0;

    // What the last paint left on the screen, for the next to wipe.
    QList<QList<QPoint>> drawnLines_;  // the lines as the last paint stroked them
    QList<QRect> drawnTimeGrid_;
    // The screen holds the last paint of the current axis, colours and size.
    bool canPaintPartly_ = false;
    // Where a partial redraw paints: all but the top rows and the right margin.
    QRegion partialRegion() const;
    qreal timeTitleTop(int bottom);
};
