/*
 * Measures whether a control's text fits the room its style leaves for it, and gives labels that
 * cut their text a tooltip with the whole of it. textFits() picks a measure by the control's kind.
 * Each measure returns true for empty text, then takes the frame, margins or indicator off the
 * control's rectangle and compares what remains with the font's metrics. ClippedTip applies the
 * label measure again whenever its label paints, resizes, changes font or is shown, so the tooltip
 * follows the text without the caller's help.
 */
#include "ui/text_fit.hpp"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QToolTip>

#include "desktop/ripedit.hpp"

namespace ui {

namespace {

// A caption's '&' marks the access key and takes no room.
QString withoutMnemonic(QString text) {
    // The doubled ampersand is parked as \x01 first, or the next line would remove it with the
    // access key marks. "Save && &Exit" becomes "Save \x01 Exit", then "Save & Exit".
    text.replace(QLatin1String("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// Across by the advance (bearings included), up and down by the ink: the
// line's leading may overlap the frame, the letters may not.
bool lineFits(const QFontMetrics& fm, const QString& text, const QRect& room) {
    return fm.horizontalAdvance(text) <= room.width() && fm.tightBoundingRect(text).height() <= room.height();
}

bool labelFits(const QLabel& l) {
    if (l.text().isEmpty()) return true;  // pictures too: they have no text
    // The text is measured as one line. A contents area of 100 by 20 with a margin of 2 leaves 96
    // by 16 for it.
    QRect room = l.contentsRect();
    const int m = l.margin();
    room.adjust(m, m, -m, -m);
    return lineFits(l.fontMetrics(), l.text(), room);
}

bool buttonFits(const QAbstractButton& b) {
    if (b.text().isEmpty()) return true;
    QStyleOptionButton option;
    option.initFrom(&b);
    option.text = b.text();
    QStyle::SubElement contents = QStyle::SE_PushButtonContents;
    // Radio buttons and check boxes give up part of their width to the indicator, so each kind
    // asks the style for its own contents area. A button of neither named kind is measured as a
    // check box.
    if (qobject_cast<const QRadioButton*>(&b)) contents = QStyle::SE_RadioButtonContents;
    else if (!qobject_cast<const QPushButton*>(&b)) contents = QStyle::SE_CheckBoxContents;
    const QRect room = b.style()->subElementRect(contents, &option, &b);
    return lineFits(b.fontMetrics(), withoutMnemonic(b.text()), room);
}

bool groupBoxFits(const QGroupBox& g) {
    if (g.title().isEmpty()) return true;
    QStyleOptionGroupBox option;
    option.initFrom(&g);
    option.text = g.title();
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    option.textAlignment = g.alignment();
    // The style works from the option alone, so title, alignment and subcontrols must be filled in
    // before this call. The label must be wide enough for the title and also lie inside the box.
    const QRect label = g.style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, &g);
    return g.fontMetrics().horizontalAdvance(withoutMnemonic(g.title())) <= label.width() &&
           g.rect().contains(label);
}

bool lineEditFits(const QLineEdit& e) {
    if (e.text().isEmpty()) return true;
    // QLineEdit draws inside its contents less a margin of 2 on either side.
    QRect room = e.contentsRect().marginsRemoved(e.textMargins());
    room.adjust(2, 0, -2, 0);
    // The frame narrows the room on all four sides, the margin above only left and right. With a
    // contents width of 100, no text margins and a frame of 2, 92 remain.
    if (e.hasFrame()) {
        const int frame = e.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &e);
        room.adjust(frame, frame, -frame, -frame);
    }
    return lineFits(e.fontMetrics(), e.text(), room);
}

// Event filter that keeps one label's tooltip in step with its text. The label is its parent, so
// it is deleted with the label and the reference below stays valid.
class ClippedTip : public QObject {
public:
    explicit ClippedTip(QLabel& label) : QObject(&label), label_(label) { label.installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Paint:
            case QEvent::Resize:
            case QEvent::FontChange:
            case QEvent::Show:
                update();
                break;
            case QEvent::ToolTip: {
                update();  // the text may have changed since the last paint
                if (label_.toolTip().isEmpty()) break;
                // A device's text is never markup: shown escaped, as it came.
                const auto* help = static_cast<QHelpEvent*>(event);
                QToolTip::showText(help->globalPos(), plainTip(label_.toolTip()), &label_);
                // Returning true keeps the label from handling the event too, which would show the
                // unescaped tooltip over this one. With an empty tooltip the event goes on to the
                // label as usual.
                return true;
            }
            default:
                break;
        }
        return false;
    }

private:
    void update() {
        const QString tip = labelFits(label_) ? QString() : label_.text();
        // This runs on every paint, and setToolTip() sends the label an event of its own, so it is
        // called only for a real change.
        if (label_.toolTip() != tip) label_.setToolTip(tip);
    }
    QLabel& label_;
};

}  // namespace

QString plainTip(const QString& text) {
    // The paragraph makes Qt read the string as rich text, which turns the escapes back into the
    // characters: "<b>" arrives as "&lt;b&gt;" and shows as "<b>". The pre style keeps runs of
    // spaces and line breaks.
    return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}

QString shownText(const QWidget& w) {
    if (auto* ip = qobject_cast<const TRIPEdit*>(&w)) return ip->ReadIPString();
    if (auto* l = qobject_cast<const QLabel*>(&w)) return l->text();
    if (auto* b = qobject_cast<const QAbstractButton*>(&w)) return b->text();
    if (auto* g = qobject_cast<const QGroupBox*>(&w)) return g->title();
    if (auto* e = qobject_cast<const QLineEdit*>(&w)) return e->text();
    return {};
}

bool textFits(const QWidget& w) {
    if (auto* ip = qobject_cast<const TRIPEdit*>(&w)) {
        // An address field has no single text area: each octet is an edit of its own, and one that
        // is cut makes the whole field not fit.
        for (int i = 0; i < 4; ++i)
            if (!lineEditFits(*ip->octet(i))) return false;
        return true;
    }
    if (auto* l = qobject_cast<const QLabel*>(&w)) return labelFits(*l);
    if (auto* b = qobject_cast<const QAbstractButton*>(&w)) return buttonFits(*b);
    if (auto* g = qobject_cast<const QGroupBox*>(&w)) return groupBoxFits(*g);
    if (auto* e = qobject_cast<const QLineEdit*>(&w)) return lineEditFits(*e);
    return true;
}

void tipWhenClipped(QLabel& label) { new ClippedTip(label); }

}  // namespace ui
