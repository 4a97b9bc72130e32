#include "desktop/ripedit.hpp"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVariant>
#include <algorithm>

#include "rules/convert.hpp"

namespace {

// What an octet box takes from the keyboard: digits only, at most three.
const QRegularExpression kOctetPattern(QStringLiteral("[0-9]{0,3}"));

constexpr const char* kRestoring = "_ripeditRestoringFocus";

bool octetInRange(const QString& text) {
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok && v >= 0 && v <= 255;
}

}  // namespace

TRIPEdit::TRIPEdit(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
    // The box is the palette's field colour (white in a light theme), its
    // dots the field's text colour: both follow a dark theme too.
    setBackgroundRole(QPalette::Base);
    setForegroundRole(QPalette::Text);
    setAutoFillBackground(true);

    auto* validator = new QRegularExpressionValidator(kOctetPattern, this);
    for (std::size_t i = 0; i < octets_.size(); ++i) {
        // No object name: for tests and the driver the field is one control.
        auto* edit = new QLineEdit(QStringLiteral("0"), this);
        edit->setFrame(false);
        edit->setMaxLength(3);
        edit->setValidator(validator);
        edit->setAlignment(Qt::AlignCenter);
        edit->setContextMenuPolicy(Qt::NoContextMenu);
        edit->installEventFilter(this);
        octets_[i] = edit;
        if (i + 1 < octets_.size()) {
            auto* dot = new QLabel(QStringLiteral("."), this);
            dot->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
            dot->setTextFormat(Qt::PlainText);
            dot->setForegroundRole(QPalette::Text);
        }
    }
    setFocusProxy(octets_[0]);
    layoutOctets();
}

std::int32_t TRIPEdit::getIP(int index) const {
    return rules::strToIntOrThrow(octetText(index).toLatin1().toStdString());
}

std::int32_t TRIPEdit::GetIP1() const { return getIP(0); }
std::int32_t TRIPEdit::GetIP2() const { return getIP(1); }
std::int32_t TRIPEdit::GetIP3() const { return getIP(2); }
std::int32_t TRIPEdit::GetIP4() const { return getIP(3); }

std::uint32_t TRIPEdit::ReadIPAddress() const {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | (static_cast<std::uint32_t>(getIP(i)) & 0xFFu);
    return value;
}

QString TRIPEdit::ReadIPString() const {
    QStringList parts;
    for (int i = 0; i < 4; ++i) parts << octetText(i);
    return parts.join(QLatin1Char('.'));
}

void TRIPEdit::SetFIP1(int value) { octets_[0]->setText(QString::number(value)); }
void TRIPEdit::SetFIP2(int value) { octets_[1]->setText(QString::number(value)); }
void TRIPEdit::SetFIP3(int value) { octets_[2]->setText(QString::number(value)); }
void TRIPEdit::SetFIP4(int value) { octets_[3]->setText(QString::number(value)); }

void TRIPEdit::SetIPAddress(std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        octets_[static_cast<std::size_t>(i)]->setText(QString::number((value >> (24 - 8 * i)) & 0xFFu));
}

void TRIPEdit::setFieldName(const QString& name) {
    setAccessibleName(name);
    for (std::size_t i = 0; i < octets_.size(); ++i) {
        octets_[i]->setAccessibleName(QStringLiteral("%1, octet %2").arg(name).arg(i + 1));
        octets_[i]->setAccessibleDescription(QStringLiteral("A number from 0 to 255"));
    }
}

QString TRIPEdit::octetText(int index) const { return octet(index)->text(); }

void TRIPEdit::setOctetText(int index, const QString& text) {
    // Keeps what the keyboard could have put there: digits, at most three.
    QString digits;
    for (QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9') && digits.size() < 3) digits += c;
    octet(index)->setText(digits);
}

void TRIPEdit::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    layoutOctets();
}

void TRIPEdit::layoutOctets() {
    const QRect area = contentsRect();
    const int dotWidth = qMax(4, fontMetrics().horizontalAdvance(QLatin1Char('.')) + 2);
    const int octetWidth = qMax(1, (area.width() - 3 * dotWidth) / 4);
    const QList<QLabel*> dots = findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    int x = area.left();
    for (std::size_t i = 0; i < octets_.size(); ++i) {
        // The last octet takes what rounding left over.
        const int w = i + 1 < octets_.size() ? octetWidth : qMax(1, area.right() + 1 - x);
        octets_[i]->setGeometry(x, area.top(), w, area.height());
        x += w;
        if (i < static_cast<std::size_t>(dots.size())) {
            dots[static_cast<qsizetype>(i)]->setGeometry(x, area.top(), dotWidth, area.height());
            x += dotWidth;
        }
    }
}

bool TRIPEdit::eventFilter(QObject* watched, QEvent* event) {
    auto* edit = qobject_cast<QLineEdit*>(watched);
    const auto index = std::find(octets_.begin(), octets_.end(), edit) - octets_.begin();
    if (!edit || index >= 4) return QFrame::eventFilter(watched, event);

    if (event->type() == QEvent::KeyPress) {
        // '.' moves on to the next octet, as in other address fields.
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            emit returnPressed();
            return true;
        }
        if (key->text() == QLatin1String(".") && index < 3) {
            octets_[static_cast<std::size_t>(index) + 1]->setFocus(Qt::TabFocusReason);
            octets_[static_cast<std::size_t>(index) + 1]->selectAll();
            return true;
        }
    } else if (event->type() == QEvent::FocusOut) {
        // An octet that is not 0..255 keeps the focus when the operator tries
        // to leave it; the window losing activation is not leaving.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        const bool leaving = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                             reason == Qt::MouseFocusReason || reason == Qt::ShortcutFocusReason ||
                             reason == Qt::OtherFocusReason;
        // Taking the focus back must not set off the check of the octet that
        // had it meanwhile.
        if (leaving && !property(kRestoring).toBool() && !octetInRange(edit->text())) {
            QApplication::beep();
            QTimer::singleShot(0, edit, [this, edit] {
                setProperty(kRestoring, true);
                edit->setFocus(Qt::OtherFocusReason);
                edit->selectAll();
                setProperty(kRestoring, false);
            });
        }
    }
    return QFrame::eventFilter(watched, event);
}
