// A value label that paints its digits from glyphs drawn once: a new value
// every 10 ms then costs a few pixmap copies instead of laying out, shaping
// and rasterising the text again. It is a QLabel in everything else (its
// text, palette, font, alignment and tooltip), so tests and assistive tools
// see a label.
#pragma once

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QWindow>
#include <QString>
#include <array>
#include <utility>
#include <vector>

class QBackingStore;
class QPainter;

namespace ui {

class ValueReadout : public QLabel {
    Q_OBJECT
public:
    explicit ValueReadout(QWidget* parent = nullptr);

    // Puts a new value in and paints it at once, straight from the caller
    // (a reply's handler), instead of through an update posted for later.
    void showText(const QString& text);
    // How many paints showed a text other than the one painted before.
    int changesShown() const { return changesShown_; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // "-" and the ten digits, in the label's font and text colour.
    static constexpr std::size_t kGlyphs = 11;
    static int glyphIndex(QChar c);
    static bool isNumber(const QString& text);
    bool filled() const;
    void ensureGlyphs();
    // What writing a number takes from the label, read once.
    struct Layout {
        QRect room;  // the contents rect
        QSize size;
        Qt::Alignment align;
        int height = 0;       // of the font
        int scale = 1;        // device pixels per pixel (whole)
        quint32 ground = 0;   // premultiplied, opaque
    };
    Layout textLayout();  // room, size, alignment and height; the glyphs made
    // Where the digits of a number go, in the label's coordinates; sets the
    // tooltip of a number too wide for the label.
    struct Placement {
        qreal x = 0;  // the first glyph's left edge; each next one an advance on
        int y = 0;
    };
    Placement place(const Layout& layout, const QString& text);
    // The ground and the digits of a number, in the label's coordinates.
    void paintDigits(QPainter& p, const QString& text);
    // The same, written into 32-bit premultiplied pixels at `origin` (device
    // pixels) without a painter; false when it cannot (another pixel format,
    // a fractional scale, a ground that is not one colour).
    // With `changed`, only the columns where the glyphs differ from the last
    // number so written are written again (all of them when the screen may
    // hold anything else), and *changed is set to them, in the label's
    // coordinates.
    bool composeDigits(QImage& image, QPoint origin, const QString& text, QRect* changed = nullptr);
    static bool pixelsFit(QImage::Format format);
    bool layoutFor(const QImage& image, Layout& out);
    bool writeDigits(QImage& image, QPoint origin, const Layout& layout, const QString& text, QRect* changed);
    // Places the glyphs of `text` (cells_) and returns the device pixels,
    // from the label's origin, whose columns differ from the number written
    // last (all of the label without one; empty for none).
    QRect planCells(const Layout& layout, const QString& text);
    // Writes the glyphs planCells() placed, within `part` (device pixels from
    // the label's origin); with `track`, they are the number written last.
    bool writeCells(QImage& image, QPoint origin, const Layout& layout, const QRect& part, bool track);
    // Device pixels from the label's origin as the label's own, outwards.
    static QRect labelPixels(const QRect& device, int scale);
    void takeText(const QString& text);
    // A number written the short way: what the full checks found is still
    // so; false (and forgotten) when not.
    bool showDirect(const QString& text);
    void noteShown(const QString& text);

    std::array<QImage, kGlyphs> glyphs_;  // premultiplied, at the device pixel ratio
    // Per glyph and pixel row, the columns holding ink: [first, last).
    std::array<std::vector<std::pair<int, int>>, kGlyphs> ink_;
    // The glyphs laid over the ground colour `solidGround_` once (opaque).
    std::array<QImage, kGlyphs> solid_;
    quint32 solidGround_ = 0;
    bool solidReady_ = false;
    QImage frame_;               // a paint event's pixels, kept for the next
    std::vector<int> inkEnd_;    // per row, where the ink laid so far ends
    // The glyphs of the number last written straight to the screen (left
    // edge in device pixels from the label's, glyph), while nothing else has
    // been painted there since.
    std::vector<std::pair<int, std::size_t>> cells_, lastCells_;
    int cellsTop_ = 0;  // the glyphs' top in cells_, in the label's pixels
    bool lastValid_ = false;
    std::array<qreal, kGlyphs> advances_{};  // fractional, as the text layout places glyphs
    QFont glyphFont_;
    QColor glyphColour_;
    qreal glyphRatio_ = 0;
    bool glyphsReady_ = false;
    // The way to the screen the full checks found for the last number, kept
    // until anything about the label may change: its paint, a move, resize,
    // show, hide, new parent or any change event.
    struct Direct {
        bool valid = false;
        QPointer<QWindow> handle;
        const QWidget* top = nullptr;
        QBackingStore* store = nullptr;
        QPoint offset;  // the label's origin in its window
        Layout layout;
    };
    Direct direct_;
    bool tipShown_ = false;
    QString painted_;
    int changesShown_ = 0;
};

}  // namespace ui
