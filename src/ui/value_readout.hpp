// A value label that paints its digits from glyphs drawn once: a new value
// every 10 ms then costs a few pixmap copies instead of laying out, shaping
// and rasterising the text again. It is a QLabel in everything else (its
// text, palette, font, alignment and tooltip), so tests and assistive tools
// see a label.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QString>
#include <array>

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
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // "-" and the ten digits, in the label's font and text colour.
    static constexpr std::size_t kGlyphs = 11;
    static int glyphIndex(QChar c);
    static bool isNumber(const QString& text);
    bool filled() const;
    void ensureGlyphs();
    // The ground and the digits of a number, in the label's coordinates.
    void paintDigits(QPainter& p, const QString& text);
    void noteShown(const QString& text);

    std::array<QPixmap, kGlyphs> glyphs_;
    std::array<qreal, kGlyphs> advances_{};  // fractional, as the text layout places glyphs
    QFont glyphFont_;
    QColor glyphColour_;
    qreal glyphRatio_ = 0;
    bool glyphsReady_ = false;
    QString painted_;
    int changesShown_ = 0;
};

}  // namespace ui
