// The four-octet IP-address entry field.
#pragma once

#include <QFrame>
#include <QString>
#include <array>
#include <cstdint>

class QLineEdit;

class TRIPEdit : public QFrame {
    Q_OBJECT
public:
    explicit TRIPEdit(QWidget* parent = nullptr);

    // Octet 1 in bits 31-24 ... octet 4 in bits 7-0, each reduced to 8 bits.
    // Raises rules::ConvertError when an octet is not a whole number.
    std::uint32_t ReadIPAddress() const;
    // The four octet texts as shown, joined with '.'; never fails.
    QString ReadIPString() const;
    // The octet's text as an integer, not reduced; raises rules::ConvertError.
    std::int32_t GetIP1() const;
    std::int32_t GetIP2() const;
    std::int32_t GetIP3() const;
    std::int32_t GetIP4() const;
    void SetFIP1(int value);
    void SetFIP2(int value);
    void SetFIP3(int value);
    void SetFIP4(int value);
    void SetIPAddress(std::uint32_t value);

    // Octets 0..3 (0 is the leftmost), as the operator would type them.
    QString octetText(int index) const;
    void setOctetText(int index, const QString& text);
    QLineEdit* octet(int index) const { return octets_[static_cast<std::size_t>(index)]; }
    // What a screen reader calls the field, and each octet ("NAME, octet 1").
    void setFieldName(const QString& name);

signals:
    // Return or Enter in any octet, whatever its text.
    void returnPressed();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::int32_t getIP(int index) const;
    void layoutOctets();
    std::array<QLineEdit*, 4> octets_{};
};
