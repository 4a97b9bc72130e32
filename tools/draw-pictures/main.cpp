// Draws the main window's pictures and the application icon as transparent
// PNGs. Usage: draw-pictures [output-dir]   (default: src/ui/images)
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>
#include <QTextStream>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

const QColor kNavy(0x1d, 0x3a, 0x6e);
const QColor kOrange(0xe8, 0x7a, 0x1e);

// The size is rounded to whole pixels: a title of 64 * 0.42 = 26.88 asks for 27. Where the family
// is not installed Qt substitutes another, and fitText measures that one.
QFont sansFont(qreal pixelSize, int weight = QFont::Bold) {
    QFont f(QStringLiteral("Liberation Sans"));
    f.setPixelSize(qRound(pixelSize));
    f.setWeight(static_cast<QFont::Weight>(weight));
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

QImage canvas(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory; without the fill, stray pixels would show wherever
    // nothing is drawn.
    img.fill(Qt::transparent);
    return img;
}

// Text shrunk until it fits the given width.
void fitText(QPainter& p, const QRectF& box, const QString& text, qreal pixelSize, int weight,
             Qt::Alignment align = Qt::AlignCenter) {
    QFont f = sansFont(pixelSize, weight);
    // Steps down a pixel at a time and shrinks no further than 6. Text still too wide at 6 is
    // drawn all the same and may run past the box.
    while (f.pixelSize() > 6) {
        p.setFont(f);
        if (p.fontMetrics().horizontalAdvance(text) <= box.width()) break;
        f.setPixelSize(f.pixelSize() - 1);
    }
    // Needed after the loop too: the step from 7 to 6 ends it before the painter has the new font,
    // and a starting size of 6 or less never enters it.
    p.setFont(f);
    p.drawText(box, static_cast<int>(align), text);
}

// The encoder: a metal housing seen from three quarters, square flange,
// shaft to the left and a round connector at the back.
QImage drawEncoder() {
    QImage img = canvas(266, 200);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);

    // Soft shadow on the ground.
    QRadialGradient shadow(QPointF(140, 178), 110);
    shadow.setColorAt(0, QColor(0, 0, 0, 70));
    shadow.setColorAt(1, QColor(0, 0, 0, 0));
    p.save();
    // Squashes the drawing about the point (140, 178), not the origin: move there, scale, move
    // back. The circle of radius 110 becomes an ellipse 110 by 17.6, its gradient flattened with
    // it, and reaches down to y = 195.6 on a canvas 200 high.
    p.translate(140, 178);
    p.scale(1.0, 0.16);
    p.translate(-140, -178);
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    p.drawEllipse(QPointF(140, 178), 110, 110);
    p.restore();

    // Housing: a cylinder lying on its side, axis left to right.
    const QRectF body(92, 38, 128, 116);
    QLinearGradient metal(body.topLeft(), body.bottomLeft());
    metal.setColorAt(0.0, QColor(0x9a, 0xa3, 0xad));
    metal.setColorAt(0.18, QColor(0xf2, 0xf4, 0xf6));
    metal.setColorAt(0.45, QColor(0xc4, 0xcb, 0xd2));
    metal.setColorAt(1.0, QColor(0x5f, 0x68, 0x72));
    p.setPen(QPen(QColor(0x3c, 0x43, 0x4a), 1.2));
    p.setBrush(metal);
    QPainterPath housing;
    housing.moveTo(body.left(), body.top());
    housing.lineTo(body.right(), body.top());
    // Starts at the top (90 degrees) and sweeps 180 degrees clockwise, as the negative angle asks.
    // The rectangle is centred on the body's right edge at x = 220, so the arc picks up where the
    // line ended and bulges to 242.
    housing.arcTo(QRectF(body.right() - 22, body.top(), 44, body.height()), 90, -180);
    housing.lineTo(body.left(), body.bottom());
    housing.closeSubpath();
    p.drawPath(housing);

    // Type stripe on the housing.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(kNavy.red(), kNavy.green(), kNavy.blue(), 220));
    p.drawRect(QRectF(118, 80, 80, 30));
    p.setPen(Qt::white);
    fitText(p, QRectF(118, 80, 80, 30), QStringLiteral("KT40"), 17, QFont::Bold);

    // Back cap (the right end of the cylinder).
    QLinearGradient cap(QPointF(0, body.top()), QPointF(0, body.bottom()));
    cap.setColorAt(0, QColor(0x70, 0x78, 0x80));
    cap.setColorAt(1, QColor(0x3a, 0x40, 0x46));
    p.setPen(QPen(QColor(0x2c, 0x31, 0x36), 1));
    p.setBrush(cap);
    p.drawEllipse(QRectF(body.right() - 22, body.top(), 44, body.height()));

    // Connector on the back cap.
    QLinearGradient plug(QPointF(0, 82), QPointF(0, 112));
    plug.setColorAt(0, QColor(0xd8, 0xdc, 0xe0));
    plug.setColorAt(0.5, QColor(0x9c, 0xa4, 0xac));
    plug.setColorAt(1, QColor(0x55, 0x5c, 0x63));
    p.setBrush(plug);
    p.drawRoundedRect(QRectF(body.right() + 8, 82, 28, 30), 4, 4);
    p.setBrush(QColor(0x30, 0x30, 0x30));
    p.drawEllipse(QRectF(body.right() + 30, 84, 8, 26));

    // Square flange at the front.
    const QRectF flange(72, 26, 22, 140);
    QLinearGradient fl(flange.topLeft(), flange.bottomLeft());
    fl.setColorAt(0, QColor(0xb8, 0xc0, 0xc8));
    fl.setColorAt(0.25, QColor(0xf5, 0xf6, 0xf7));
    fl.setColorAt(1, QColor(0x6a, 0x72, 0x7a));
    p.setPen(QPen(QColor(0x3c, 0x43, 0x4a), 1.2));
    p.setBrush(fl);
    // Later shapes cover earlier ones: the flange reaches x = 94 and hides the housing's left edge
    // at 92, and the shaft, drawn after it, runs 2 pixels over the flange in turn.
    p.drawRoundedRect(flange, 3, 3);
    // Mounting screws.
    p.setBrush(QColor(0x4a, 0x50, 0x56));
    for (qreal y : {38.0, 148.0}) p.drawEllipse(QPointF(83, y), 4, 4);

    // Shaft.
    const QRectF shaft(18, 86, 56, 22);
    QLinearGradient sh(shaft.topLeft(), shaft.bottomLeft());
    sh.setColorAt(0, QColor(0x8a, 0x92, 0x9a));
    sh.setColorAt(0.3, QColor(0xfa, 0xfa, 0xfa));
    sh.setColorAt(1, QColor(0x5a, 0x62, 0x6a));
    p.setBrush(sh);
    p.drawRect(shaft);
    p.setBrush(QColor(0xa8, 0xb0, 0xb8));
    p.drawEllipse(QRectF(12, 86, 12, 22));
    // Key flat on the shaft.
    p.setPen(QPen(QColor(0x60, 0x68, 0x70), 1));
    p.drawLine(QPointF(24, 92), QPointF(54, 92));

    // Rotation arrow around the shaft.
    p.setPen(QPen(kOrange, 3, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    const QRectF arc(6, 66, 50, 62);
    // Qt takes arc angles in sixteenths of a degree, counter-clockwise from three o'clock: this
    // runs from 120 degrees over the left side to 270, the bottom.
    p.drawArc(arc, 120 * 16, 150 * 16);
    const qreal a = qDegreesToRadians(270.0);
    // The arc's end, from its half axes of 25 and 31. The sine is subtracted as y grows downwards:
    // at 270 degrees it is -1, so the tip is (31, 97 + 31) = (31, 128). The arc is heading right
    // there, which is why the head points to +x.
    const QPointF tip(arc.center().x() + 25 * std::cos(a), arc.center().y() - 31 * std::sin(a));
    QPolygonF head;
    head << tip + QPointF(8, 0) << tip + QPointF(-2, -7) << tip + QPointF(-2, 7);
    p.setPen(Qt::NoPen);
    p.setBrush(kOrange);
    p.drawPolygon(head);
    return img;
}

// Company logo: "ODRIM" with a code-disc ring for the O.
QImage drawLogo() {
    QImage img = canvas(103, 32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Ring with code-disc ticks.
    const QPointF c(15, 16);
    p.setPen(QPen(kNavy, 4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 11, 11);
    p.setPen(QPen(kOrange, 2, Qt::SolidLine, Qt::FlatCap));
    // Every second of eight 45-degree steps is drawn, so arcs start at 0, 90, 180 and 270 degrees.
    // The pen's flat caps keep the gaps as long as the arcs.
    for (int i = 0; i < 8; i += 2) p.drawArc(QRectF(c.x() - 6, c.y() - 6, 12, 12), i * 45 * 16, 45 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(kOrange);
    p.drawEllipse(c, 2.2, 2.2);
    p.setPen(kNavy);
    fitText(p, QRectF(29, 2, 73, 28), QStringLiteral("DRIM"), 26, QFont::Black, Qt::AlignLeft | Qt::AlignVCenter);
    return img;
}

// A rounded badge with a small node glyph at the left and its text.
QImage drawBadge(int w, int h, const QColor& base, const QString& title, const QString& sub) {
    QImage img = canvas(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset so that the outline, half of its 1.5 width outside the box, is not cut off at the
    // image's edge.
    const QRectF box(1.5, 1.5, w - 3, h - 3);
    QLinearGradient g(box.topLeft(), box.bottomLeft());
    g.setColorAt(0, base.lighter(135));
    g.setColorAt(1, base.darker(115));
    p.setPen(QPen(base.darker(160), 1.5));
    p.setBrush(g);
    p.drawRoundedRect(box, h / 4.0, h / 4.0);

    // Three linked nodes: a small network.
    const qreal cy = h / 2.0;
    const qreal r = h / 10.0;
    // Placed by the height alone, so the glyph keeps its shape whatever the width. At h = 64, n1
    // is (19.2, 20.48) and n3 (39.68, 32); the text starts at 54.4, clear of n3's right edge at
    // 46.08.
    const QPointF n1(h * 0.30, cy - h * 0.18), n2(h * 0.30, cy + h * 0.18), n3(h * 0.62, cy);
    p.setPen(QPen(Qt::white, 2));
    p.drawLine(n1, n3);
    p.drawLine(n2, n3);
    p.drawLine(n1, n2);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    for (const QPointF& n : {n1, n2, n3}) p.drawEllipse(n, r, r);

    const QRectF text(h * 0.85, 4, w - h * 0.85 - 8, h - 8);
    p.setPen(Qt::white);
    if (sub.isEmpty()) {
        fitText(p, text, title, h * 0.42, QFont::Bold);
    } else {
        fitText(p, QRectF(text.left(), text.top(), text.width(), text.height() * 0.64), title, h * 0.40,
                QFont::Bold, Qt::AlignHCenter | Qt::AlignBottom);
        fitText(p, QRectF(text.left(), text.top() + text.height() * 0.64, text.width(), text.height() * 0.36), sub,
                h * 0.22, QFont::Normal, Qt::AlignHCenter | Qt::AlignTop);
    }
    return img;
}

// The application icon, drawn for its size: a code disc with ticks.
QImage drawIcon(int size) {
    QImage img = canvas(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    const QPointF c(s / 2, s / 2);
    const qreal r = s * 0.46;
    QRadialGradient g(c - QPointF(r * 0.35, r * 0.35), r * 1.6);
    g.setColorAt(0, kNavy.lighter(160));
    g.setColorAt(1, kNavy);
    p.setPen(QPen(kNavy.darker(150), qMax(1.0, s / 32)));
    p.setBrush(g);
    p.drawEllipse(c, r, r);
    // Code tracks: two rings of segments, as on an absolute disc.
    p.setBrush(Qt::NoBrush);
    const int segments = size >= 48 ? 16 : 8;
    for (int ring = 0; ring < 2; ++ring) {
        const qreal rr = r * (ring == 0 ? 0.78 : 0.56);
        const qreal width = qMax(1.5, s * (ring == 0 ? 0.09 : 0.08));
        p.setPen(QPen(ring == 0 ? QColor(Qt::white) : kOrange, width, Qt::SolidLine, Qt::FlatCap));
        const int n = ring == 0 ? segments : segments / 2;
        // The whole circle, 5760 sixteenths, divides evenly by 16, 8 and 4. At size 256 the outer
        // ring has 16 steps of 360 (22.5 degrees) and the inner one 8 of 720; every second step is
        // drawn, so n has to be even for the pattern to close.
        const int span = 360 * 16 / n;
        for (int i = 0; i < n; i += 2) p.drawArc(QRectF(c.x() - rr, c.y() - rr, 2 * rr, 2 * rr), i * span, span);
    }
    // Hub.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xe8, 0xea, 0xec));
    p.drawEllipse(c, r * 0.26, r * 0.26);
    p.setBrush(kNavy.darker(130));
    p.drawEllipse(c, r * 0.10, r * 0.10);
    return img;
}

bool save(const QImage& img, const QDir& dir, const QString& name) {
    const QString path = dir.filePath(name);
    if (!img.convertToFormat(QImage::Format_ARGB32).save(path, "PNG")) {
        std::fprintf(stderr, "draw-pictures: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s %dx%d\n", qPrintable(path), img.width(), img.height());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before QGuiApplication, which picks its platform plugin when constructed.
    // Offscreen lets the tool run without a display; a value already set in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(ODRIM_IMAGES_DIR);
    QDir dir(outDir);
    // Creates the directory itself with its missing parents; one that already exists counts as
    // success.
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "draw-pictures: cannot create %s\n", qPrintable(outDir));
        return 1;
    }
    // &= does not short-circuit, so a failed file is reported and the rest are still written; any
    // failure makes the exit code 1.
    bool ok = true;
    ok &= save(drawEncoder(), dir, QStringLiteral("encoder.png"));
    ok &= save(drawLogo(), dir, QStringLiteral("logo.png"));
    ok &= save(drawBadge(180, 64, QColor(0x2e, 0x8b, 0x57), QStringLiteral("EtherNet/IP"), QString()), dir,
               QStringLiteral("ethernetip.png"));
    ok &= save(drawBadge(180, 57, QColor(0xb0, 0x3a, 0x2e), QStringLiteral("Modbus"), QStringLiteral("TCP")), dir,
               QStringLiteral("modbus.png"));
    ok &= save(drawIcon(32), dir, QStringLiteral("window-icon.png"));
    // Each size is drawn afresh rather than scaled, so drawIcon's minimum pen widths and its
    // choice of segment count take effect.
    for (int size : {16, 32, 48, 64, 128, 256})
        ok &= save(drawIcon(size), dir, QStringLiteral("app-icon-%1.png").arg(size));
    return ok ? 0 : 1;
}
