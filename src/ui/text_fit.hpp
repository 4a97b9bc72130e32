// Whether a control shows its text whole in the size it has, and the
// tooltip that shows it whole where it cannot.
#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace ui {

// The text the control shows: caption, title, field text, or a label's text.
QString shownText(const QWidget& w);

// True when the control's text is drawn whole in its size (a control
// without text, a picture among them, fits).
bool textFits(const QWidget& w);

// From now on the label carries its whole text as tooltip whenever the
// text does not fit its fixed size, and no tooltip when it does.
void tipWhenClipped(QLabel& label);

// A tooltip's text that shows `text` as it is, never as markup.
QString plainTip(const QString& text);

}  // namespace ui
