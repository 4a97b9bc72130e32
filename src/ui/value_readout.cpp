#include "ui/value_readout.hpp"

#include <QBackingStore>
#include <QEvent>
#include <QGraphicsEffect>
#include <QWindow>
#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <cmath>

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
    QLabel::changeEvent(event);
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
        QPixmap pm(QSize(width, static_cast<int>(std::ceil(fm.height()))) * ratio);
        pm.setDevicePixelRatio(ratio);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setFont(font());
        p.setPen(colour);
        p.drawText(QPointF(0, fm.ascent()), g);
        glyphs_[i] = pm;
    }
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
    QWidget* top = window();
    QBackingStore* store = top->backingStore();
    const QWindow* handle = top->windowHandle();
    // A filled, visible number is painted straight into the window's backing
    // store and flushed: no update posted, no pass over the window's dirty
    // regions, no paint event. Anything else is repainted the usual way.
    // Only a raster window (no texture composition: a window may turn to it
    // for a GL child or QT_WIDGETS_RHI) and only while nothing covers or clips
    // any of the readout, so the paint cannot reach beyond what it owns.
    if (!isNumber(text) || !filled() || !store || !handle || !handle->isExposed() || !isVisible() || graphicsEffect() ||
        top->testAttribute(Qt::WA_TranslucentBackground) || handle->surfaceType() != QSurface::RasterSurface ||
        visibleRegion() != QRegion(rect())) {
        setText(text);
        repaint();
        return;
    }
    // The text changes without the label's own update: it is painted here.
    setAttribute(Qt::WA_UpdatesDisabled, true);
    setText(text);
    setAttribute(Qt::WA_UpdatesDisabled, false);
    const QPoint offset = mapTo(top, QPoint(0, 0));
    const QRegion region(QRect(offset, size()));
    store->beginPaint(region);
    {
        QPainter p(store->paintDevice());
        p.translate(offset);
        p.setClipRect(rect());
        paintDigits(p, text);
    }
    store->endPaint();
    store->flush(region, top->windowHandle());
    noteShown(text);
}

void ValueReadout::paintEvent(QPaintEvent* event) {
    const QString t = text();
    // A filled label paints its own ground, so nothing is painted under it
    // first (Qt would otherwise fill it before every paint).
    const bool opaque = filled();
    if (testAttribute(Qt::WA_OpaquePaintEvent) != opaque) setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    noteShown(t);
    if (!isNumber(t)) {
        if (opaque) QPainter(this).fillRect(rect(), palette().brush(backgroundRole()));
        return QLabel::paintEvent(event);  // not a number: drawn as any label
    }
    QPainter p(this);
    paintDigits(p, t);
}

void ValueReadout::paintDigits(QPainter& p, const QString& t) {
    ensureGlyphs();
    qreal width = 0;
    for (QChar c : t) width += advances_[static_cast<std::size_t>(glyphIndex(c))];
    const QRect room = contentsRect();
    // A value wider than the label shows whole in its tooltip.
    const QString tip = width > room.width() ? t : QString();
    if (toolTip() != tip) setToolTip(tip);
    const Qt::Alignment a = QStyle::visualAlignment(layoutDirection(), alignment());
    qreal x = room.left();
    if (a & Qt::AlignRight) x = room.right() + 1 - width;
    else if (a & Qt::AlignHCenter) x = room.left() + (room.width() - width) / 2;
    int y = room.top();
    const int height = fontMetrics().height();
    if (a & Qt::AlignBottom) y = room.bottom() + 1 - height;
    else if (a & Qt::AlignVCenter) y = room.top() + (room.height() - height) / 2;
    if (filled()) p.fillRect(rect(), palette().brush(backgroundRole()));
    p.setClipRect(room, Qt::IntersectClip);
    for (QChar c : t) {
        const auto i = static_cast<std::size_t>(glyphIndex(c));
        p.drawPixmap(qRound(x), y, glyphs_[i]);
        x += advances_[i];
    }
}

}  // namespace ui
