// Colours that hold in a light and a dark theme: every text of the rendered
// main window against its own background at least 4.5:1, the pictures on a
// ground they read on, and the Trend's plots light or dark with the palette.
#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QtTest>
#include <cmath>

#include "support/session_rig.hpp"
#include "ui/text_fit.hpp"
#include "ui/trendform.hpp"

namespace {

// Relative luminance of an sRGB colour, from 0 for black to 1 for white; alpha is ignored. Each
// channel is made linear before the weighting, because stored values do not grow in step with
// light.
double luminance(QRgb c) {
    auto channel = [](int v) {
        const double s = v / 255.0;
        // Very dark values take the straight part of the curve: 10 / 255 is about 0.039 and is
        // divided by 12.92, while 11 / 255 is about 0.043 and goes through the power.
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The text's contrast in a region of the picture: its background is the
// colour most of the region has, the text the pixel that stands out most.
double textContrast(const QImage& image, const QRect& region) {
    QHash<QRgb, int> counts;
    // Clipped so that no pixel outside the image is read. A region wholly outside leaves counts
    // empty, and the result is then 1, which fails the 4.5 limit instead of passing unseen.
    const QRect r = region & image.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
    QRgb ground = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) most = it.value(), ground = it.key();
    // Smoothed glyph edges lie between text and ground, so the largest contrast comes from the
    // solid part of a stroke. Anything else in the region would count as text too, which is why
    // textRegions keeps the regions narrow.
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) best = std::max(best, contrast(it.key(), ground));
    return best;
}

// Where a control draws its text, in its own coordinates.
QList<QRect> textRegions(QWidget& w) {
    if (auto* ip = qobject_cast<TRIPEdit*>(&w)) {
        QList<QRect> out;
        for (int i = 0; i < 4; ++i) out << ip->octet(i)->geometry();
        return out;
    }
    if (auto* g = qobject_cast<QGroupBox*>(&w)) {
        QStyleOptionGroupBox option;
        option.initFrom(g);
        // The style works out the label's rectangle from the option, so the title has to be in it.
        // The whole contents of a group box would take in the controls inside it.
        option.text = g->title();
        option.subControls = QStyle::SC_GroupBoxLabel;
        return {g->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, g)};
    }
    if (auto* b = qobject_cast<QAbstractButton*>(&w)) {
        QStyleOptionButton option;
        option.initFrom(b);
        option.text = b->text();
        const bool push = qobject_cast<QPushButton*>(b);
        // Push buttons have their own contents element; other buttons use the radio button's,
        // which leaves out the indicator so that its colours are not taken for text.
        return {b->style()->subElementRect(push ? QStyle::SE_PushButtonContents : QStyle::SE_RadioButtonContents,
                                           &option, b)};
    }
    return {w.contentsRect()};
}

QPalette darkPalette() {
    // As a dark desktop theme has it.
    QPalette p;
    // Text on window comes to about 10.7:1 and so clears the 4.5 limit with room to spare; a
    // failure in the dark theme points to a colour that does not follow the palette.
    const QColor window(0x31, 0x36, 0x3b), base(0x23, 0x26, 0x29), text(0xef, 0xf0, 0xf1);
    // Active and Inactive get the same colours, so the result does not depend on whether the test
    // window has the focus.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, window);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, window);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::Light, window.lighter(150));
        p.setColor(group, QPalette::Midlight, window.lighter(125));
        p.setColor(group, QPalette::Mid, window.darker(120));
        p.setColor(group, QPalette::Dark, window.darker(150));
        p.setColor(group, QPalette::Shadow, Qt::black);
        p.setColor(group, QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
        p.setColor(group, QPalette::HighlightedText, text);
        p.setColor(group, QPalette::ToolTipBase, window);
        p.setColor(group, QPalette::ToolTipText, text);
    }
    p.setColor(QPalette::Disabled, QPalette::Window, window);
    p.setColor(QPalette::Disabled, QPalette::Base, base);
    p.setColor(QPalette::Disabled, QPalette::Button, window);
    // This grey on the window colour is only about 2.5:1, below the limit that enabled text has to
    // meet.
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x6e, 0x71, 0x75));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x6e, 0x71, 0x75));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x6e, 0x71, 0x75));
    return p;
}

// The name goes into the failure messages; dark tells the Trend test which ground to expect.
struct Theme {
    const char* name;
    QPalette palette;
    bool dark;
};

// Needs a running QApplication, since the light palette is the one the current style supplies.
QList<Theme> themes() {
    return {{"light", QApplication::style()->standardPalette(), false}, {"dark", darkPalette(), true}};
}

}  // namespace

class TestContrast : public QObject {
    Q_OBJECT
private slots:
    void everyTextReadsOnItsBackground();
    void picturesStandOnALightGround();
    void trendFollowsLightOrDark();
    // QtTest runs this after each test function, also after a failed one. The palette belongs to
    // the whole application and would otherwise carry over into the next test.
    void cleanup() { QApplication::setPalette(QApplication::style()->standardPalette()); }
};

void TestContrast::everyTextReadsOnItsBackground() {
    for (const Theme& t : themes()) {
        // Set before the rig is built, so the form is created under the theme being measured.
        QApplication::setPalette(t.palette);
        fake::SessionRig r;
        r.ready();  // connected: every button enabled
        r.form->ShowEncoderPanels();
        // Widgets without shown text are skipped below, so these labels get sample values to be
        // measured at all.
        r.ui<QLabel>("Label14")->setText(QStringLiteral("KT40 Encoder"));
        r.ui<QLabel>("Label18")->setText(QStringLiteral("1.7"));
        r.ui<QLabel>("Label21")->setText(QStringLiteral("00:0A:3B:1F:02:C4"));
        r.ui<QLabel>("Label8")->setText(QStringLiteral("-4096"));
        r.ui<QLabel>("Label9")->setText(QStringLiteral("37"));
        r.ui<QWidget>("Label10")->show();
        r.ui<QWidget>("Label11")->show();
        r.form->setStatusText(QStringLiteral("Connected to: 192.168.0.50"));
        // Taken once, after all texts are set. The regions below are mapped to the form's
        // coordinates and used directly as pixel positions in this image.
        const QImage image = r.form->grab().toImage();
        int measured = 0;
        for (QWidget* w : r.form->findChildren<QWidget*>()) {
            const QString name = w->objectName();
            // A disabled control's grey is meant to read as out of reach.
            if (name.isEmpty() || name.startsWith(QLatin1String("qt_")) || !w->isVisible() || !w->isEnabled() ||
                ui::shownText(*w).isEmpty())
                continue;
            for (const QRect& region : textRegions(*w)) {
                const double ratio = textContrast(image, QRect(w->mapTo(r.form.get(), region.topLeft()), region.size()));
                QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 %2: %3:1").arg(t.name, name).arg(ratio, 0, 'f', 2)));
            }
            // Counts controls, not regions: an address field with four octets adds one.
            ++measured;
        }
        // Keeps the test from passing because the filter above skipped nearly everything.
        QVERIFY2(measured >= 40, qPrintable(QString::number(measured)));
    }
}

void TestContrast::picturesStandOnALightGround() {
    for (const Theme& t : themes()) {
        QApplication::setPalette(t.palette);
        fake::SessionRig r;
        const QImage image = r.form->grab().toImage();
        for (const char* name : {"Image2", "Image3", "Image4"}) {
            QLabel* picture = r.ui<QLabel>(name);
            // The corner of each picture is its clear ground: light in both themes.
            const QRgb corner = image.pixel(picture->mapTo(r.form.get(), QPoint(0, 0)));
            // For a neutral grey the limit falls between 217, at about 0.694, and 218, at about
            // 0.701.
            QVERIFY2(luminance(corner) > 0.7, qPrintable(QStringLiteral("%1 %2").arg(QString::fromLatin1(t.name), QString::fromLatin1(name))));
        }
    }
}

void TestContrast::trendFollowsLightOrDark() {
    // Light or dark as the theme is, and the value axis' texts read on it.
    auto check = [](TTrendForm& trend, bool dark, const QString& theme) {
        for (const char* name : {"PositionChart", "VelocityChart"}) {
            auto* plot = fake::control<TTrendPlot>(trend, name);
            plot->resize(500, 240);
            const QImage image = plot->grab().toImage();
            // One pixel in from the corner, clear of the outermost edge. A ground between 0.2 and
            // 0.7 fails in either theme.
            const double ground = luminance(image.pixel(1, 1));
            QVERIFY2(dark ? ground < 0.2 : ground > 0.7, qPrintable(QStringLiteral("%1 %2").arg(theme, QString::fromLatin1(name))));
            // The strip left of the plot area holds the value axis' texts. It stops 2 pixels short
            // so that the axis line and the curves are not measured as text.
            const double ratio = textContrast(image, QRect(0, 0, int(plot->plotArea().left()) - 2, image.height()));
            QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 %2: %3:1").arg(theme, QString::fromLatin1(name)).arg(ratio, 0, 'f', 2)));
        }
    };
    for (const Theme& t : themes()) {
        QApplication::setPalette(t.palette);
        fake::FakePlatform platform;
        TTrendForm trend(platform);
        check(trend, t.dark, QString::fromLatin1(t.name));
    }
    // A palette changed while the window is open takes the plots with it.
    QApplication::setPalette(darkPalette());
    fake::FakePlatform platform;
    TTrendForm trend(platform);
    QApplication::setPalette(QApplication::style()->standardPalette());
    // Lets queued events run, so that a palette change still pending reaches the plots before
    // check grabs them.
    QCoreApplication::processEvents();
    check(trend, false, QStringLiteral("changed to light"));
}

QTEST_MAIN(TestContrast)
#include "test_contrast.moc"
