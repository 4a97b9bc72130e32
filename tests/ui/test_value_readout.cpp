// The value readout paints what a label with the same text, font, colours and
// alignment paints, from glyphs drawn once; and shows a value too wide for
// it whole in its tooltip.
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "ui/value_readout.hpp"

namespace {

// "italic" leans the digits; "tight" sets them closer than their ink, so
// the ink of neighbours meets.
void dress(QLabel& l, int pointSize, const QString& style = QString()) {
    QFont f = QApplication::font();
    f.setPointSize(pointSize);
    f.setItalic(style == QLatin1String("italic"));
    if (style == QLatin1String("tight")) f.setLetterSpacing(QFont::AbsoluteSpacing, -pointSize / 4.0);
    l.setFont(f);
    l.setAlignment(Qt::AlignRight | Qt::AlignTop);
    l.setAutoFillBackground(true);
    QPalette pal = l.palette();
    pal.setColor(QPalette::Window, QColor(0xA6, 0xCA, 0xF0));
    pal.setColor(QPalette::WindowText, QColor(0x10, 0x18, 0x20));
    l.setPalette(pal);
    l.setTextFormat(Qt::PlainText);
    l.resize(103, 30);
}

// The box holding every pixel darker than the background, and how many.
struct Ink {
    QRect box;
    int pixels = 0;
};
Ink inkOf(const QImage& img) {
    Ink ink;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) < 120) {
                ink.box |= QRect(x, y, 1, 1);
                ++ink.pixels;
            }
    return ink;
}

// The numbers every paint test draws, in each of `styles`.
void values(std::initializer_list<const char*> styles) {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("points");
    QTest::addColumn<QString>("style");
    for (const char* style : styles)
        for (int points : {18, 24})
            for (const char* t : {"0", "12345", "-1", "2147483647", "-40960"})
                QTest::newRow(qPrintable(QStringLiteral("%1 at %2 pt %3")
                                             .arg(QLatin1String(t))
                                             .arg(points)
                                             .arg(QLatin1String(style))))
                    << QString::fromLatin1(t) << points << QString::fromLatin1(style);
}

// What the screen shows where the readout is in its window, in the screen's
// own pixels (the scale factor's, when one is set).
QImage screenUnder(QWidget& top, const QWidget& readout) {
    const qreal dpr = top.devicePixelRatioF();
    const QRect g(readout.mapTo(&top, QPoint(0, 0)), readout.size());
    return top.screen()->grabWindow(top.winId()).toImage().copy(
        QRect((QPointF(g.topLeft()) * dpr).toPoint(), (QSizeF(g.size()) * dpr).toSize()));
}

}  // namespace

class ValueReadoutTest : public QObject {
    Q_OBJECT
private slots:
    void paintsWhatALabelPaints_data() { values({"", "italic"}); }
    void paintsWhatALabelPaints() {
        QFETCH(QString, text);
        QFETCH(int, points);
        QFETCH(QString, style);
        QLabel label;
        ui::ValueReadout readout;
        dress(label, points, style);
        dress(readout, points, style);
        label.setText(text);
        readout.setText(text);
        const Ink a = inkOf(label.grab().toImage());
        const Ink b = inkOf(readout.grab().toImage());
        QVERIFY(a.pixels > 0);
        // Same place to a pixel, about the same ink (antialiasing may differ at glyph joins).
        QVERIFY2(std::abs(a.box.left() - b.box.left()) <= 1 && std::abs(a.box.right() - b.box.right()) <= 1 &&
                     std::abs(a.box.top() - b.box.top()) <= 1 && std::abs(a.box.bottom() - b.box.bottom()) <= 1,
                 qPrintable(QStringLiteral("label %1,%2 %3x%4, readout %5,%6 %7x%8")
                                .arg(a.box.x()).arg(a.box.y()).arg(a.box.width()).arg(a.box.height())
                                .arg(b.box.x()).arg(b.box.y()).arg(b.box.width()).arg(b.box.height())));
        QVERIFY2(std::abs(a.pixels - b.pixels) <= a.pixels / 10 + 2,
                 qPrintable(QStringLiteral("%1 against %2 pixels").arg(a.pixels).arg(b.pixels)));
    }

    // The digits written straight into pixels are what a painter lays down:
    // a ground the painter alone draws (an image brush of the same colour)
    // gives the same image, where glyphs meet too.
    void digitsWrittenAsPixelsAreWhatAPainterLays_data() { values({"", "italic", "tight"}); }
    void digitsWrittenAsPixelsAreWhatAPainterLays() {
        QFETCH(QString, text);
        QFETCH(int, points);
        QFETCH(QString, style);
        ui::ValueReadout written, painted;
        dress(written, points, style);
        dress(painted, points, style);
        QImage ground(1, 1, QImage::Format_RGB32);
        ground.fill(written.palette().color(QPalette::Window));
        QPalette pal = painted.palette();
        pal.setBrush(QPalette::Window, QBrush(ground));
        painted.setPalette(pal);
        written.setText(text);
        painted.setText(text);
        const QImage a = written.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage b = painted.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(a.size(), b.size());
        int worst = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                  std::abs(qBlue(p) - qBlue(q))});
            }
        QVERIFY2(worst <= 1, qPrintable(QStringLiteral("a channel differs by %1").arg(worst)));
    }

    void aValueTooWideShowsWholeInItsTooltip() {
        ui::ValueReadout readout;
        dress(readout, 24);
        readout.resize(40, 30);
        readout.setText(QStringLiteral("-2147483648"));
        readout.grab();
        QCOMPARE(readout.toolTip(), QStringLiteral("-2147483648"));
        readout.setText(QStringLiteral("7"));
        readout.grab();
        QCOMPARE(readout.toolTip(), QString());
    }

    void otherTextIsDrawnAsALabelDrawsIt() {
        QLabel label;
        ui::ValueReadout readout;
        dress(label, 18);
        dress(readout, 18);
        label.setText(QStringLiteral("n/a"));
        readout.setText(QStringLiteral("n/a"));
        QCOMPARE(readout.grab().toImage(), label.grab().toImage());
    }

    // A value shown from a reply's handler goes straight to the window's
    // backing store, only the digits that changed: what is on the screen then
    // is what a paint of the readout gives, whatever was there before, and
    // each new value counts once.
    void aValueShownAtOnceIsOnTheScreen() {
        QWidget top;
        top.resize(300, 120);
        auto* readout = new ui::ValueReadout(&top);
        dress(*readout, 24);
        readout->move(40, 30);
        // The paints to compare with, from a twin: a paint of the readout
        // itself would make its next value whole.
        ui::ValueReadout twin;
        dress(twin, 24);
        top.show();
        QVERIFY(QTest::qWaitForWindowExposed(&top));
        QCoreApplication::processEvents();
        const int before = readout->changesShown();
        const QStringList values = {
            QStringLiteral("8"),      QStringLiteral("-2147483648"), QStringLiteral("12345"), QStringLiteral("12345"),
            QStringLiteral("12346"),  QStringLiteral("12399"),       QStringLiteral("-12399"), QStringLiteral("99"),
            QStringLiteral("n/a"),    QStringLiteral("-1"),          QStringLiteral("-7"),    QStringLiteral("0")};
        int changes = 0;
        QString last = readout->text();
        for (const QString& v : values) {
            readout->showText(v);
            changes += v != last;
            last = v;
            // Nothing left for the event loop to paint: the screen is read as it is.
            const QImage screen = screenUnder(top, *readout);
            QCOMPARE(readout->text(), v);
            twin.setText(v);
            QCOMPARE(screen.convertToFormat(QImage::Format_RGB32),
                     twin.grab().toImage().convertToFormat(QImage::Format_RGB32));
            QCOMPARE(readout->changesShown() - before, changes);
        }
        // The too-wide value had its tooltip while it was shown; the last has none.
        QCOMPARE(readout->toolTip(), QString());
    }

    // After values have gone the short way to the screen, whatever then
    // changes the label or moves it in its window (before any paint) leaves
    // the next value where it belongs and as a paint lays it.
    void aValueAfterAChangeIsStillWhatAPaintGives_data() {
        QTest::addColumn<int>("change");
        QTest::newRow("its holder moved") << 0;
        QTest::newRow("itself moved") << 1;
        QTest::newRow("resized") << 2;
        QTest::newRow("new colours") << 3;
        QTest::newRow("new font") << 4;
        QTest::newRow("new margins") << 5;
        QTest::newRow("hidden and shown") << 6;
    }
    void aValueAfterAChangeIsStillWhatAPaintGives() {
        QFETCH(int, change);
        QWidget top;
        top.resize(320, 160);
        auto* holder = new QWidget(&top);
        holder->setGeometry(10, 10, 260, 120);
        auto* readout = new ui::ValueReadout(holder);
        dress(*readout, 24);
        readout->move(30, 20);
        ui::ValueReadout twin;
        dress(twin, 24);
        top.show();
        QVERIFY(QTest::qWaitForWindowExposed(&top));
        QCoreApplication::processEvents();
        for (const char* v : {"100", "101", "102"}) readout->showText(QString::fromLatin1(v));
        const auto apply = [change](QWidget* holderOrNull, ui::ValueReadout& r) {
            switch (change) {
            case 0: if (holderOrNull) holderOrNull->move(holderOrNull->pos() + QPoint(7, 5)); break;
            case 1: if (holderOrNull) r.move(r.pos() + QPoint(-6, 9)); break;
            case 2: r.resize(r.width() + 17, r.height() + 4); break;
            case 3: {
                QPalette pal = r.palette();
                pal.setColor(QPalette::Window, QColor(0xF0, 0xE0, 0x90));
                pal.setColor(QPalette::WindowText, QColor(0x60, 0x10, 0x10));
                r.setPalette(pal);
                break;
            }
            case 4: {
                QFont f = r.font();
                f.setPointSize(18);
                r.setFont(f);
                break;
            }
            case 5: r.setContentsMargins(3, 2, 9, 0); break;
            case 6: if (holderOrNull) { r.hide(); r.show(); } break;
            }
        };
        apply(holder, *readout);
        apply(nullptr, twin);
        readout->showText(QStringLiteral("-109"));
        twin.setText(QStringLiteral("-109"));
        const QImage screen = screenUnder(top, *readout);
        QCOMPARE(screen.convertToFormat(QImage::Format_RGB32), twin.grab().toImage().convertToFormat(QImage::Format_RGB32));
    }

    // A readout partly covered by a sibling or cut by its parent never paints
    // over what covers it, or beyond its parent.
    void aCoveredOrCutReadoutLeavesWhatIsOverIt() {
        QWidget top;
        top.resize(300, 120);
        auto* holder = new QWidget(&top);
        holder->setGeometry(20, 20, 120, 60);
        auto* readout = new ui::ValueReadout(holder);
        dress(*readout, 24);
        readout->move(60, 10);  // its right part lies beyond the holder
        auto* cover = new QLabel(&top);
        cover->setAutoFillBackground(true);
        QPalette pal = cover->palette();
        pal.setColor(QPalette::Window, Qt::black);
        cover->setPalette(pal);
        cover->setGeometry(70, 25, 20, 20);  // over the readout's left part
        top.show();
        QVERIFY(QTest::qWaitForWindowExposed(&top));
        QCoreApplication::processEvents();
        const QImage before = top.grab().toImage().convertToFormat(QImage::Format_RGB32);
        readout->showText(QStringLiteral("88888888"));
        const QImage after = top.screen()->grabWindow(top.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        for (const QRect& kept : {QRect(70, 25, 20, 20), QRect(140, 20, 160, 100)})
            QCOMPARE(after.copy(kept), before.copy(kept));
    }

    // A sibling that comes over a readout already writing its numbers the
    // short way (shown, moved, resized or raised there) is left as it is by
    // the next number.
    void aSiblingComingOverItIsLeftAsItIs_data() {
        QTest::addColumn<QString>("how");
        for (const char* how : {"shown", "moved", "resized", "raised"}) QTest::newRow(how) << QString::fromLatin1(how);
    }
    void aSiblingComingOverItIsLeftAsItIs() {
        QFETCH(QString, how);
        QWidget top;
        top.resize(300, 120);
        auto makeCover = [&top] {
            auto* cover = new QLabel(&top);
            cover->setAutoFillBackground(true);
            QPalette pal = cover->palette();
            pal.setColor(QPalette::Window, Qt::black);
            cover->setPalette(pal);
            return cover;
        };
        const QRect over(70, 35, 20, 20);  // the readout's left part
        QLabel* cover = how == QLatin1String("raised") ? makeCover() : nullptr;  // made first: beneath it
        auto* readout = new ui::ValueReadout(&top);
        dress(*readout, 24);
        readout->move(60, 30);
        if (!cover) cover = makeCover();
        if (how == QLatin1String("moved")) cover->setGeometry(200, 90, 20, 20);
        else if (how == QLatin1String("resized")) cover->setGeometry(over.left(), over.top(), 1, over.height());
        else cover->setGeometry(over);
        if (how == QLatin1String("shown")) cover->hide();
        top.show();
        QVERIFY(QTest::qWaitForWindowExposed(&top));
        QCoreApplication::processEvents();
        readout->showText(QStringLiteral("1234"));
        readout->showText(QStringLiteral("1235"));  // the short way from here on
        if (how == QLatin1String("shown")) cover->show();
        else if (how == QLatin1String("moved")) cover->move(over.topLeft());
        else if (how == QLatin1String("resized")) cover->resize(over.size());
        else cover->raise();
        auto screen = [&top] {
            return top.screen()->grabWindow(top.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        };
        QTRY_COMPARE(screen().pixelColor(over.center()), QColor(Qt::black));  // painted there
        const QImage before = screen();
        readout->showText(QStringLiteral("8888"));
        QCOMPARE(screen().copy(over), before.copy(over));
        QCOMPARE(readout->text(), QStringLiteral("8888"));
    }
};

QTEST_MAIN(ValueReadoutTest)
#include "test_value_readout.moc"
