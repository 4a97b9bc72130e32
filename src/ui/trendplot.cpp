#include "ui/trendplot.hpp"

#include <QImage>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPoint>
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Room for the value axis' labels, so both plots' time axes line up.
constexpr qreal kLeftMargin = 78;
constexpr qreal kRightMargin = 18;
constexpr qreal kTopMargin = 12;
constexpr qreal kBottomMargin = 44;
constexpr int kValueTicks = 5;
constexpr int kTimeTicks = 10;
// Texts kept laid out; the time axis' labels change as it moves.
constexpr qsizetype kMaxTexts = 256;

// 1, 2, 5 or 10 times a power of ten: the next above x, or the nearest.
double niceNumber(double x, bool ceiling) {
    const double z = std::pow(10.0, std::floor(std::log10(x)));
    const double q = x / z;
    if (ceiling) return (q <= 1 ? 1 : q <= 2 ? 2 : q <= 5 ? 5 : 10) * z;
    return (q < 1.5 ? 1 : q < 3 ? 2 : q < 7 ? 5 : 10) * z;
}

constexpr int kDirectFillWidth = 8;

// Fills rectangles of the widget with an opaque colour. The raster engine
// fills a rectangle row by row, a call per row: for the grid's and the
// wipe's one-pixel columns a quarter of the program's instructions while
// the Trend is open. Where the painter draws straight into a 32-bit image at
// one device pixel per pixel, moved by whole pixels, under one clip
// rectangle at most, the pixels are written here; anywhere else by the
// painter, as are the wide ones. Filled rectangles are the same pixels
// either way.
void fillRects(QPainter& p, const QList<QRect>& rects, const QColor& colour) {
    QPaintEngine* engine = p.paintEngine();
    QImage* image = nullptr;
    if (engine && engine->type() == QPaintEngine::Raster && colour.alpha() == 255 && !p.hasClipping() &&
        p.compositionMode() == QPainter::CompositionMode_SourceOver) {
        QPaintDevice* device = engine->paintDevice();
        if (device && device->devType() == QInternal::Image) image = static_cast<QImage*>(device);
    }
    const QTransform t = p.deviceTransform();
    const QRegion system = engine ? engine->systemClip() : QRegion();
    const bool direct = image && image->isDetached() && image->devicePixelRatio() == 1.0 &&
                        (image->format() == QImage::Format_RGB32 || image->format() == QImage::Format_ARGB32 ||
                         image->format() == QImage::Format_ARGB32_Premultiplied) &&
                        t.type() <= QTransform::TxTranslate && t.dx() == std::round(t.dx()) &&
                        t.dy() == std::round(t.dy()) && system.rectCount() <= 1;
    if (!direct) {
        for (const QRect& r : rects) p.fillRect(r, colour);
        return;
    }
    const QPoint offset(int(t.dx()), int(t.dy()));
    const QRect allowed = system.isEmpty() ? image->rect() : system.boundingRect() & image->rect();
    const std::uint32_t value = colour.rgb();
    const qsizetype stride = image->bytesPerLine();
    uchar* bits = image->bits();
    for (const QRect& r : rects) {
        // Wide rows are the painter's: it fills a row faster than this loop.
        if (r.width() > kDirectFillWidth) {
            p.fillRect(r, colour);
            continue;
        }
        const QRect d = r.translated(offset) & allowed;
        if (d.isEmpty()) continue;
        uchar* row = bits + qsizetype(d.top()) * stride + qsizetype(d.left()) * 4;
        for (int y = 0; y < d.height(); ++y, row += stride)
            std::fill_n(reinterpret_cast<std::uint32_t*>(row), d.width(), value);
    }
}

// A line through whole-pixel points with the painter's pen; the same points
// lay the same pixels, so stroking them again in the ground wipes them.
void stroke(QPainter& p, const QList<QPoint>& pixels) {
    if (pixels.size() == 1)
        p.drawPoint(pixels.front());
    else
        p.drawPolyline(pixels.constData(), int(pixels.size()));
}

}  // namespace

TTrendPlot::TTrendPlot(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    // Every pixel is painted here: nothing beneath is painted first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(200, 120);
}

QRectF TTrendPlot::plotArea() const {
    return QRectF(kLeftMargin, kTopMargin, std::max<qreal>(10, width() - kLeftMargin - kRightMargin),
                  std::max<qreal>(10, height() - kTopMargin - kBottomMargin));
}

void TTrendPlot::setLines(std::vector<QList<QPointF>> lines, double fromS, double toS) {
    const struct {
        double low, high, step;
    } was{low_, high_, valueStep_};
    lines_ = std::move(lines);
    from_ = fromS;
    to_ = toS > fromS ? toS : fromS + 1;
    double low = 0, high = 1;
    bool any = false;
    for (const auto& line : lines_)
        for (const QPointF& p : line) {
            low = any ? std::min(low, p.y()) : p.y();
            high = any ? std::max(high, p.y()) : p.y();
            any = true;
        }
    if (any) {
        const double pad = std::max(1.0, (high - low) * 0.05);
        low -= pad;
        high += pad;
    }
    // Ends on round ticks, as a reader expects of an axis.
    const double range = niceNumber(high - low, false);
    valueStep_ = niceNumber(range / (kValueTicks - 1), true);
    low_ = std::floor(low / valueStep_) * valueStep_;
    high_ = std::ceil(high / valueStep_) * valueStep_;
    if (high_ <= low_) high_ = low_ + valueStep_;
    if (canPaintPartly_ && low_ == was.low && high_ == was.high && valueStep_ == was.step) {
        update(partialRegion());
    } else {
        canPaintPartly_ = false;
        update();
    }
}

// Below the time labels' row, a gap of two pixels.
qreal TTrendPlot::timeTitleTop(int bottom) {
    return bottom + 6 + textImage(QStringLiteral("Time (s)")).height() / devicePixelRatioF();
}

// One rectangle: the painter's clip is then a rectangle too, and the raster
// engine takes its fast paths (images, fills) instead of going span by span.
QRegion TTrendPlot::partialRegion() const {
    const int from = std::max(0, int(plotArea().top()) - fontMetrics().height() / 2 - 1);
    return QRegion(QRect(0, from, width(), height() - from));
}

void TTrendPlot::setTitle(const QString& title) {
    if (title == title_) return;
    title_ = title;
    canPaintPartly_ = false;
    update();
}

void TTrendPlot::setColours(const QColor& background, const QColor& text, const QColor& grid, const QColor& line) {
    if (background != background_ || text != text_) texts_.clear();
    background_ = background;
    text_ = text;
    grid_ = grid;
    line_ = line;
    canPaintPartly_ = false;
    update();
}

QPointF TTrendPlot::mapToValue(QPointF position) const {
    const QRectF a = plotArea();
    return {from_ + (position.x() - a.left()) / a.width() * (to_ - from_),
            high_ - (position.y() - a.top()) / a.height() * (high_ - low_)};
}

QPointF TTrendPlot::mapToPosition(QPointF value) const {
    const QRectF a = plotArea();
    return {a.left() + (value.x() - from_) / (to_ - from_) * a.width(),
            a.top() + (high_ - value.y()) / (high_ - low_) * a.height()};
}

const QImage& TTrendPlot::textImage(const QString& text, bool vertical) {
    const QString key = vertical ? QLatin1Char('|') + text : text;
    auto it = texts_.find(key);
    if (it != texts_.end()) {
        it->paint = paints_;
        return it->image;
    }
    // Full: the texts this paint has not used go. Dropping them all would
    // make one paint lay out and rasterise every label again at once.
    if (texts_.size() >= kMaxTexts) {
        for (auto old = texts_.begin(); old != texts_.end();)
            old = old->paint == paints_ ? std::next(old) : texts_.erase(old);
    }
    const QFontMetrics metrics = fontMetrics();
    const QSize size(std::max(1, metrics.horizontalAdvance(text)), metrics.height());
    const qreal dpr = devicePixelRatioF();
    QImage image((vertical ? size.transposed() : size) * dpr, QImage::Format_RGB32);
    image.setDevicePixelRatio(dpr);
    image.fill(background_);
    QPainter p(&image);
    p.setFont(font());
    p.setPen(text_);
    if (vertical) {
        p.translate(0, size.width());
        p.rotate(-90);
    }
    p.drawText(QRect(QPoint(0, 0), size), Qt::AlignLeft | Qt::AlignVCenter, text);
    p.end();
    return texts_.insert(key, {image, paints_})->image;
}

void TTrendPlot::paintEvent(QPaintEvent* event) {
    ++paints_;
    QPainter p(this);
    const QRectF area = plotArea();
    const int left = int(area.left()), top = int(area.top());
    const int right = int(area.right()), bottom = int(area.bottom());
    const QRect inside(left, top, right - left + 1, bottom - top + 1);
    // Asked for more than a redraw covers (shown, uncovered, resized): all of
    // it. Scaled screens too: there the wipe is not checked against a fresh paint.
    // The value axis and its labels stand as the last paint left them.
    const bool partly = canPaintPartly_ && devicePixelRatioF() == 1.0 && (event->region() - partialRegion()).isEmpty();
    if (partly) {
        // The last paint's lines stroked again in the ground: a thin pen
        // without antialiasing lays the same pixels for the same points, so
        // exactly those go, for a fraction of what filling the rows they
        // cross costs. Then the time grid, the time axis' labels' row (its
        // title below stands) and the margin right of the plot. (The rows
        // above the plot the redraw covers hold the value axis' top label
        // and the ground; they stand too.)
        p.save();
        p.setClipRect(inside);
        p.setPen(QPen(background_, 0));
        for (const QList<QPoint>& line : drawnLines_) stroke(p, line);
        p.restore();
        QList<QRect> wipe = drawnTimeGrid_;
        wipe.append(QRect(0, bottom + 1, width(), int(timeTitleTop(bottom)) - bottom - 1));
        wipe.append(QRect(right + 1, top, width() - right - 1, bottom - top + 1));
        fillRects(p, wipe, background_);
    } else {
        p.fillRect(rect(), background_);
    }
    drawnTimeGrid_.clear();
    const qreal dpr = devicePixelRatioF();
    auto sizeOf = [dpr](const QImage& image) { return QSizeF(image.size()) / dpr; };

    // A tick every tenth of the span, on whole seconds from the origin.
    // As one-pixel rectangles: the raster engine fills a rectangle row by
    // row, where a vertical line costs it a span per pixel.
    QList<QRect> grid;
    const double timeStep = (to_ - from_) / kTimeTicks;
    for (double t = std::ceil(from_ / timeStep - 1e-9) * timeStep; t <= to_ + 1e-9; t += timeStep) {
        const int x = int(std::lround(mapToPosition({t, low_}).x()));
        grid.append(QRect(x, top, 1, bottom - top + 1));
        drawnTimeGrid_.append(grid.back());
        const QImage& label = textImage(QString::number(t, 'f', 0));
        p.drawImage(QPointF(std::round(x - sizeOf(label).width() / 2), bottom + 4), label);
    }
    for (double v = low_; v <= high_ + valueStep_ * 1e-9; v += valueStep_) {
        const int y = int(std::lround(mapToPosition({from_, v}).y()));
        grid.append(QRect(left, y, right - left + 1, 1));
        // Unless the time axis' strip, wiped, cuts into it.
        if (partly && y + fontMetrics().height() / 2 + 1 < bottom) continue;
        const QImage& label = textImage(QString::number(v, 'g', 10));
        p.drawImage(QPointF(std::round(left - 6 - sizeOf(label).width()), std::round(y - sizeOf(label).height() / 2)),
                    label);
    }
    if (!partly) {
        const QImage& timeTitle = textImage(QStringLiteral("Time (s)"));
        p.drawImage(QPointF(std::round(area.center().x() - sizeOf(timeTitle).width() / 2), timeTitleTop(bottom)),
                    timeTitle);
    }
    if (!title_.isEmpty() && !partly) {
        const QImage& valueTitle = textImage(title_, true);
        p.drawImage(QPointF(4, std::round(area.center().y() - sizeOf(valueTitle).height() / 2)), valueTitle);
    }
    grid.append(QRect(left, top, right - left + 1, 1));
    grid.append(QRect(left, bottom, right - left + 1, 1));
    grid.append(QRect(left, top, 1, bottom - top + 1));
    grid.append(QRect(right, top, 1, bottom - top + 1));
    fillRects(p, grid, grid_);

    // Whole pixels: the raster engine's fastest line, and the points of one
    // column fall on one vertical stroke.
    p.setClipRect(inside);
    p.setPen(QPen(line_, 0));
    const double sx = area.width() / (to_ - from_), sy = area.height() / (high_ - low_);
    drawnLines_.clear();
    for (const auto& line : lines_) {
        QList<QPoint> pixels;
        pixels.reserve(line.size());
        for (const QPointF& v : line) {
            // The neighbours just outside the span may lie far off it.
            const QPoint q(int(std::lround(std::clamp(area.left() + (v.x() - from_) * sx, -1e6, 1e6))),
                           int(std::lround(area.top() + (high_ - v.y()) * sy)));
            if (pixels.isEmpty() || pixels.back() != q) pixels.append(q);
        }
        stroke(p, pixels);
        drawnLines_.append(std::move(pixels));
    }
    canPaintPartly_ = true;
}

void TTrendPlot::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    canPaintPartly_ = false;
}

void TTrendPlot::mouseMoveEvent(QMouseEvent* event) {
    QWidget::mouseMoveEvent(event);
    if (onHover && plotArea().contains(event->position()))
        onHover(mapToValue(event->position()));
    else if (onLeave)
        onLeave();
}

void TTrendPlot::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (onLeave) onLeave();
}

void TTrendPlot::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) texts_.clear();
    canPaintPartly_ = false;
}
