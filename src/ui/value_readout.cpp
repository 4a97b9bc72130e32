#include "ui/value_readout.hpp"

#include <QBackingStore>
#include <QEvent>
#include <QGraphicsEffect>
#include <QWindow>
#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <cmath>
#include <climits>
#include <cstring>
#include <limits>

namespace ui {

ValueReadout::ValueReadout(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

int ValueReadout::glyphIndex(QChar c) {
    if (c == QLatin1Char('-')) return 10;
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) return c.unicode() - '0';
    return -1;
}

void ValueReadout::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::StyleChange)
        glyphsReady_ = false;
    lastValid_ = false;
    direct_.valid = false;
    QLabel::changeEvent(event);
}

bool ValueReadout::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
    case QEvent::ContentsRectChange:
    case QEvent::ScreenChangeInternal:
        direct_.valid = false;
        lastValid_ = false;
        break;
    default:
        break;
    }
    return QLabel::event(event);
}

void ValueReadout::ensureGlyphs() {
    const QColor colour = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
    const qreal ratio = devicePixelRatioF();
    if (glyphsReady_ && glyphFont_ == font() && glyphColour_ == colour && glyphRatio_ == ratio) return;
    const QFontMetricsF fm(font());
    for (std::size_t i = 0; i < kGlyphs; ++i) {
        const QString g = i == 10 ? QStringLiteral("-") : QString(QChar(static_cast<char16_t>(u'0' + i)));
        advances_[i] = fm.horizontalAdvance(g);
        // A glyph's ink may reach past its advance; the pixmap holds all of it.
        const int width = static_cast<int>(std::ceil(std::max(advances_[i], fm.boundingRect(g).right()))) + 2;
        QImage pm(QSize(width, static_cast<int>(std::ceil(fm.height()))) * ratio, QImage::Format_ARGB32_Premultiplied);
        pm.setDevicePixelRatio(ratio);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setFont(font());
        p.setPen(colour);
        p.drawText(QPointF(0, fm.ascent()), g);
        p.end();
        std::vector<std::pair<int, int>> rows(static_cast<std::size_t>(pm.height()));
        for (int y = 0; y < pm.height(); ++y) {
            const auto* line = reinterpret_cast<const quint32*>(pm.constScanLine(y));
            int first = 0, last = pm.width();
            while (first < last && qAlpha(line[first]) == 0) ++first;
            while (last > first && qAlpha(line[last - 1]) == 0) --last;
            rows[static_cast<std::size_t>(y)] = {first, last};
        }
        ink_[i] = std::move(rows);
        glyphs_[i] = pm;
    }
    solidReady_ = false;
    glyphFont_ = font();
    glyphColour_ = colour;
    glyphRatio_ = ratio;
    glyphsReady_ = true;
}

bool ValueReadout::isNumber(const QString& text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return glyphIndex(c) >= 0; });
}

bool ValueReadout::filled() const { return autoFillBackground() && palette().brush(backgroundRole()).isOpaque(); }

void ValueReadout::noteShown(const QString& text) {
    if (text == painted_) return;
    painted_ = text;
    ++changesShown_;
}

void ValueReadout::showText(const QString& text) {
    if (text == this->text()) return;
    if (isNumber(text) && direct_.valid && showDirect(text)) return;
    QWidget* top = window();
    QBackingStore* store = top->backingStore();
    QWindow* handle = top->windowHandle();
    // A filled, visible number is painted straight into the window's backing
    // store and flushed: no update posted, no pass over the window's dirty
    // regions, no paint event. Anything else is repainted the usual way.
    // Only a raster window (no texture composition: a window may turn to it
    // for a GL child or QT_WIDGETS_RHI) and only while nothing covers or clips
    // any of the readout, so the paint cannot reach beyond what it owns.
    if (!isNumber(text) || !filled() || !store || !handle || !handle->isExposed() || !isVisible() || graphicsEffect() ||
        top->testAttribute(Qt::WA_TranslucentBackground) || handle->surfaceType() != QSurface::RasterSurface ||
        visibleRegion() != QRegion(rect())) {
        direct_.valid = false;
        setText(text);
        repaint();
        return;
    }
    takeText(text);
    const QPoint offset = mapTo(top, QPoint(0, 0));
    const QRegion area(QRect(offset, size()));
    store->beginPaint(area);
    QPaintDevice* device = store->paintDevice();
    // The backing store of a raster window is an image: the digits are
    // written into its pixels, which costs a fraction of a painter's set-up
    // and its per-glyph blits.
    bool done = false;
    if (device->devType() == QInternal::Image) {
        auto* image = static_cast<QImage*>(device);
        Layout layout;
        if (layoutFor(*image, layout)) {
            done = writeCells(*image, (QPointF(offset) * layout.scale).toPoint(), layout, planCells(layout, text), true);
            // What the checks above found holds until something about the
            // label may have changed: the next numbers take the short way.
            direct_ = Direct{true, handle, top, store, offset, layout};
        }
    }
    if (!done) {
        direct_.valid = false;
        lastValid_ = false;
        QPainter p(device);
        p.translate(offset);
        p.setClipRect(rect());
        paintDigits(p, text);
    }
    store->endPaint();
    // All that was begun (see showDirect).
    store->flush(area, handle);
    noteShown(text);
}

void ValueReadout::takeText(const QString& text) {
    // The text changes without the label's own update: it is painted here.
    setAttribute(Qt::WA_UpdatesDisabled, true);
    setText(text);
    setAttribute(Qt::WA_UpdatesDisabled, false);
}

bool ValueReadout::showDirect(const QString& text) {
    // Still where it was in the same window (an ancestor may have moved or
    // been moved without this label hearing of it), shown, and uncovered.
    QPoint offset;
    const QWidget* w = this;
    for (; w && !w->isWindow(); w = w->parentWidget()) offset += w->pos();
    if (w != direct_.top || offset != direct_.offset || !direct_.handle || !direct_.handle->isExposed() ||
        direct_.top->backingStore() != direct_.store || visibleRegion() != QRegion(rect())) {
        // What is under the label now is not known: the next number whole.
        direct_.valid = false;
        lastValid_ = false;
        return false;
    }
    // Only the digits that change are begun, written and flushed, all three
    // alike: a store may keep what was begun and not flushed as owed to the
    // screen, and send it later from its image over what the screen has been
    // given since (X11 without shared memory, after a widget moved over).
    const Layout& layout = direct_.layout;
    const QRect part = planCells(layout, text);
    const QRect changed = labelPixels(part, layout.scale);
    if (changed.isEmpty()) {
        takeText(text);
        noteShown(text);
        return true;
    }
    const QRegion area(changed.translated(offset));
    direct_.store->beginPaint(area);
    QPaintDevice* device = direct_.store->paintDevice();
    auto* image = device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
    if (!image || image->devicePixelRatio() != layout.scale || !pixelsFit(image->format())) {
        direct_.store->endPaint();
        direct_.store->flush(area, direct_.handle);  // what it held: nothing owed
        direct_.valid = false;
        return false;
    }
    takeText(text);
    writeCells(*image, offset * layout.scale, layout, part, true);
    direct_.store->endPaint();
    direct_.store->flush(area, direct_.handle);
    noteShown(text);
    return true;
}

void ValueReadout::paintEvent(QPaintEvent* event) {
    const QString t = text();
    // A filled label paints its own ground, so nothing is painted under it
    // first (Qt would otherwise fill it before every paint).
    const bool opaque = filled();
    if (testAttribute(Qt::WA_OpaquePaintEvent) != opaque) setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    noteShown(t);
    // What this paint leaves, on the screen or in a grab, is not known to a
    // number written straight to the screen after it: that one is whole.
    lastValid_ = false;
    direct_.valid = false;
    if (!isNumber(t)) {
        if (opaque) QPainter(this).fillRect(rect(), palette().brush(backgroundRole()));
        return QLabel::paintEvent(event);  // not a number: drawn as any label
    }
    QPainter p(this);
    // The same pixels as a value written straight into the backing store.
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (frame_.size() != pixels) frame_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    if (composeDigits(frame_, QPoint(0, 0), t)) {
        frame_.setDevicePixelRatio(ratio);
        p.drawImage(QPoint(0, 0), frame_);
        return;
    }
    paintDigits(p, t);
}

ValueReadout::Layout ValueReadout::textLayout() {
    ensureGlyphs();
    Layout l;
    l.room = contentsRect();
    l.align = QStyle::visualAlignment(layoutDirection(), alignment());
    l.height = fontMetrics().height();
    l.size = size();
    return l;
}

ValueReadout::Placement ValueReadout::place(const Layout& l, const QString& t) {
    qreal width = 0;
    for (QChar c : t) width += advances_[static_cast<std::size_t>(glyphIndex(c))];
    // A value wider than the label shows whole in its tooltip.
    const bool tip = width > l.room.width();
    if (tip || tipShown_) {
        const QString want = tip ? t : QString();
        if (toolTip() != want) setToolTip(want);
        tipShown_ = tip;
    }
    Placement at;
    at.x = l.room.left();
    if (l.align & Qt::AlignRight) at.x = l.room.right() + 1 - width;
    else if (l.align & Qt::AlignHCenter) at.x = l.room.left() + (l.room.width() - width) / 2;
    at.y = l.room.top();
    if (l.align & Qt::AlignBottom) at.y = l.room.bottom() + 1 - l.height;
    else if (l.align & Qt::AlignVCenter) at.y = l.room.top() + (l.room.height() - l.height) / 2;
    return at;
}

void ValueReadout::paintDigits(QPainter& p, const QString& t) {
    const Placement at = place(textLayout(), t);
    if (filled()) p.fillRect(rect(), palette().brush(backgroundRole()));
    p.setClipRect(contentsRect(), Qt::IntersectClip);
    qreal x = at.x;
    for (QChar c : t) {
        const auto i = static_cast<std::size_t>(glyphIndex(c));
        p.drawImage(qRound(x), at.y, glyphs_[i]);
        x += advances_[i];
    }
}

namespace {

// Qt's premultiplied "source over" for one pixel: src + dst * (1 - src alpha).
inline quint32 over(quint32 src, quint32 dst) {
    const quint32 a = 255 - (src >> 24);
    if (a == 255) return dst;
    if (a == 0) return src;
    quint32 rb = (dst & 0xff00ff) * a;
    rb = ((rb + ((rb >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    quint32 ag = ((dst >> 8) & 0xff00ff) * a;
    ag = (ag + ((ag >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
    return src + (ag | rb);
}

}  // namespace

bool ValueReadout::pixelsFit(QImage::Format format) {
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied;
}

bool ValueReadout::layoutFor(const QImage& image, Layout& out) {
    if (!pixelsFit(image.format())) return false;
    const qreal ratio = image.devicePixelRatio() == devicePixelRatioF() ? devicePixelRatioF() : 0;
    const int scale = static_cast<int>(ratio);
    if (scale < 1 || scale != ratio) return false;
    const QBrush& ground = palette().brush(backgroundRole());
    if (!filled() || ground.style() != Qt::SolidPattern) return false;
    out = textLayout();
    for (const QImage& g : glyphs_)
        if (g.format() != QImage::Format_ARGB32_Premultiplied) return false;
    out.scale = scale;
    out.ground = qPremultiply(ground.color().rgba());
    return true;
}

bool ValueReadout::composeDigits(QImage& image, QPoint origin, const QString& t, QRect* changed) {
    Layout layout;
    return layoutFor(image, layout) && writeDigits(image, origin, layout, t, changed);
}

QRect ValueReadout::planCells(const Layout& layout, const QString& t) {
    // The glyphs and where they go; the columns that differ from the number
    // written last: a glyph in one and not the other, all of its image (the
    // ink it lays on its neighbours too).
    const int scale = layout.scale;
    const Placement at = place(layout, t);
    cellsTop_ = at.y;
    cells_.clear();
    qreal x = at.x;
    for (QChar c : t) {
        const auto i = static_cast<std::size_t>(glyphIndex(c));
        cells_.emplace_back(qRound(x) * scale, i);
        x += advances_[i];
    }
    const QRect whole(QPoint(0, 0), layout.size * scale);
    if (!lastValid_) return whole;
    int from = INT_MAX, to = INT_MIN;
    auto widen = [&](const std::vector<std::pair<int, std::size_t>>& a,
                     const std::vector<std::pair<int, std::size_t>>& b) {
        for (const auto& cell : a)
            if (std::find(b.begin(), b.end(), cell) == b.end()) {
                from = std::min(from, cell.first);
                to = std::max(to, cell.first + glyphs_[cell.second].width());
            }
    };
    widen(cells_, lastCells_);
    widen(lastCells_, cells_);
    return from < to ? QRect(from, 0, to - from, whole.height()) & whole : QRect();
}

QRect ValueReadout::labelPixels(const QRect& device, int scale) {
    if (device.isEmpty()) return {};
    // Outwards: every device pixel written lies in it.
    const int left = device.left() / scale, top = device.top() / scale;
    const int right = (device.left() + device.width() + scale - 1) / scale;
    const int bottom = (device.top() + device.height() + scale - 1) / scale;
    return QRect(left, top, right - left, bottom - top);
}

bool ValueReadout::writeDigits(QImage& image, QPoint origin, const Layout& layout, const QString& t, QRect* changed) {
    const QRect part = planCells(layout, t);
    if (!changed) return writeCells(image, origin, layout, QRect(QPoint(0, 0), layout.size * layout.scale), false);
    *changed = labelPixels(part, layout.scale);
    return writeCells(image, origin, layout, part, true);
}

bool ValueReadout::writeCells(QImage& image, QPoint origin, const Layout& layout, const QRect& part, bool track) {
    const QImage::Format format = image.format();
    const int scale = layout.scale;
    const quint32 fill = layout.ground | (format == QImage::Format_RGB32 ? 0xff000000u : 0u);
    if (!solidReady_ || solidGround_ != fill) {
        for (std::size_t i = 0; i < kGlyphs; ++i) {
            QImage solid(glyphs_[i].size(), QImage::Format_ARGB32_Premultiplied);
            for (int y = 0; y < solid.height(); ++y) {
                const auto* src = reinterpret_cast<const quint32*>(glyphs_[i].constScanLine(y));
                auto* dst = reinterpret_cast<quint32*>(solid.scanLine(y));
                for (int k = 0; k < solid.width(); ++k) dst[k] = over(src[k], fill);
            }
            solid_[i] = solid;
        }
        solidGround_ = fill;
        solidReady_ = true;
    }

    QRect whole = part.isEmpty() ? QRect() : part.translated(origin) & QRect(origin, layout.size * scale);
    if (track) {
        lastCells_ = cells_;
        lastValid_ = true;
    }
    whole &= image.rect();
    const QRect room = QRect(origin + layout.room.topLeft() * scale, layout.room.size() * scale) & whole;
    if (whole.isEmpty()) return true;
    // Rows by pointer arithmetic: scanLine() checks for a detach at every call.
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const auto line = [bits, stride](int y) { return reinterpret_cast<quint32*>(bits + y * stride); };
    // The ground: its first row filled, the others copied from it.
    const auto width = static_cast<std::size_t>(whole.width());
    quint32* first = line(whole.top()) + whole.left();
    std::fill(first, first + width, fill);
    for (int y = whole.top() + 1; y <= whole.bottom(); ++y)
        std::memcpy(line(y) + whole.left(), first, width * sizeof(quint32));
    // Each glyph's ink, row by row: copied where it falls on the bare ground,
    // laid over what is there where it meets the ink of the glyph before.
    inkEnd_.assign(static_cast<std::size_t>(std::max(room.height(), 0)), std::numeric_limits<int>::min());
    for (const auto& [left, i] : cells_) {
        const QImage& g = glyphs_[i];
        const QPoint corner = origin + QPoint(left, cellsTop_ * scale);
        const QRect cell = QRect(corner, g.size()) & room;
        const uchar* glyphBits = g.constBits();
        const uchar* solidBits = solid_[i].constBits();
        const qsizetype glyphStride = g.bytesPerLine();
        const std::vector<std::pair<int, int>>& ink = ink_[i];
        for (int y = cell.top(); y <= cell.bottom(); ++y) {
            const int gy = y - corner.y();
            auto [l, r] = ink[static_cast<std::size_t>(gy)];
            l = std::max(l + corner.x(), cell.left());
            r = std::min(r + corner.x(), cell.right() + 1);
            if (l >= r) continue;
            quint32* dst = line(y) + l;
            // The glyph's own columns: from its left edge, not the image's.
            const auto* src = reinterpret_cast<const quint32*>(glyphBits + gy * glyphStride) + (l - corner.x());
            const auto* lit = reinterpret_cast<const quint32*>(solidBits + gy * glyphStride) + (l - corner.x());
            const int n = r - l;
            int& end = inkEnd_[static_cast<std::size_t>(y - room.top())];
            if (l < end) {
                for (int k = 0; k < n; ++k) dst[k] = over(src[k], dst[k]);
            } else {
                std::copy(lit, lit + n, dst);
            }
            end = std::max(end, r);
        }
    }
    return true;
}

}  // namespace ui
