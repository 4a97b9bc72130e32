// The address field's operations, and the error box an escaping error makes.
#include <QLineEdit>
#include <QtTest>
#include <stdexcept>

#include "rules/convert.hpp"
#include "desktop/guard.hpp"
#include "desktop/recording_dialogs.hpp"
#include "desktop/ripedit.hpp"

namespace {

// Tests the four-octet address field, then the guard that turns an escaping exception into an
// error box. A table of typed octets gives the expected text, packed address and single values,
// and the field is read both ways against it. The later tests cover the setters, typing and focus,
// and the last one joins both halves by letting a conversion error from the field reach the guard.
struct OctetCase {
    const char* name;
    QStringList typed;       // what the operator leaves in the four octets
    QString string;          // ReadIPString
    bool converts;           // ReadIPAddress and GetIP succeed
    std::uint32_t address;   // ReadIPAddress
    std::array<int, 4> get;  // GetIP1..4, not reduced
};

// An octet above 255 keeps only its low byte in the packed address: 999 is 3 * 256 + 231, and 231
// is 0xE7, while GetIP1 still gives 999. Leading zeros do not mean octal, so "010" is 10. In rows
// that do not convert, the address and the values are placeholders that the test does not compare.
const OctetCase kOctetCases[] = {
    {"preset device", {"192", "168", "0", "50"}, "192.168.0.50", true, 0xC0A80032u, {192, 168, 0, 50}},
    {"leading zeros", {"010", "020", "0", "1"}, "010.020.0.1", true, 0x0A140001u, {10, 20, 0, 1}},
    {"999 reduced", {"999", "1", "2", "3"}, "999.1.2.3", true, 0xE7010203u, {999, 1, 2, 3}},
    {"all 255", {"255", "255", "255", "255"}, "255.255.255.255", true, 0xFFFFFFFFu, {255, 255, 255, 255}},
    {"emptied second", {"192", "", "0", "50"}, "192..0.50", false, 0, {}},
    {"emptied last", {"10", "0", "0", ""}, "10.0.0.", false, 0, {}},
};

}  // namespace

class TestRipEdit : public QObject {
    Q_OBJECT
private slots:
    void startsAllZero();
    void readsWhatWasTyped_data();
    void readsWhatWasTyped();
    void emptiedOctetFailsWithItsText();
    void setters();
    void setIPAddressIsInverseOfRead();
    void octetsAcceptOnlyThreeDigits();
    void octetsAreUnnamed();
    void outOfRangeOctetKeepsFocus();
    void errorBoxFullStop_data();
    void errorBoxFullStop();
    void emptiedOctetReachesErrorBoxAndLoopGoesOn();
};

void TestRipEdit::startsAllZero() {
    TRIPEdit field;
    QCOMPARE(field.ReadIPString(), QStringLiteral("0.0.0.0"));
    QCOMPARE(field.ReadIPAddress(), 0u);
}

void TestRipEdit::readsWhatWasTyped_data() {
    QTest::addColumn<int>("row");
    // The column carries an index into the table, so OctetCase need not be known to Qt's meta-type
    // system.
    for (int i = 0; i < int(std::size(kOctetCases)); ++i) QTest::newRow(kOctetCases[i].name) << i;
}

void TestRipEdit::readsWhatWasTyped() {
    QFETCH(int, row);
    const OctetCase& c = kOctetCases[row];
    TRIPEdit field;
    for (int i = 0; i < 4; ++i) field.setOctetText(i, c.typed[i]);

    QCOMPARE(field.ReadIPString(), c.string);
    if (c.converts) {
        QCOMPARE(field.ReadIPAddress(), c.address);
        const std::int32_t got[4] = {field.GetIP1(), field.GetIP2(), field.GetIP3(), field.GetIP4()};
        for (int i = 0; i < 4; ++i) QCOMPARE(got[i], c.get[std::size_t(i)]);
    } else {
        // An emptied octet breaks only the numeric reading. The text reading still works and shows
        // the gap, as in "192..0.50".
        QVERIFY_THROWS_EXCEPTION(rules::ConvertError, field.ReadIPAddress());
    }
    // Reading changes nothing.
    QCOMPARE(field.ReadIPString(), c.string);
}

void TestRipEdit::emptiedOctetFailsWithItsText() {
    TRIPEdit field;
    field.SetIPAddress(0xC0A80032u);
    // Emptied after the address is set, so the first and last octets still hold 192 and 50 for the
    // checks at the end.
    field.setOctetText(1, QString());
    try {
        (void)field.GetIP2();
        QFAIL("GetIP2 of an emptied octet succeeded");
    } catch (const rules::ConvertError& e) {
        QCOMPARE(QString::fromLatin1(e.what()), QStringLiteral("'' is not a valid integer value"));
    }
    QCOMPARE(field.GetIP1(), 192);  // the others still read
    QCOMPARE(field.GetIP4(), 50);
}

void TestRipEdit::setters() {
    TRIPEdit field;
    field.SetFIP1(255);
    field.SetFIP2(255);
    field.SetFIP3(255);
    // The fourth octet has not been set and keeps its starting 0.
    QCOMPARE(field.ReadIPString(), QStringLiteral("255.255.255.0"));
    field.setOctetText(3, QStringLiteral("007"));
    // "007" already has the value 7, so this checks that the setter rewrites the text even when
    // the number stays the same.
    field.SetFIP4(7);
    QCOMPARE(field.octetText(3), QStringLiteral("7"));
}

void TestRipEdit::setIPAddressIsInverseOfRead() {
    // Zero, all ones and values with the top bit set cover the ends of the unsigned range.
    // 0x01020304 has four different octets, so a swap in one direction only would show.
    const std::uint32_t values[] = {0x0A000001u, 0u, 0xFFFFFFFFu, 0xC0A80032u, 0xE0000000u, 0x01020304u};
    for (std::uint32_t v : values) {
        TRIPEdit field;
        field.SetIPAddress(v);
        QCOMPARE(field.ReadIPAddress(), v);
    }
    TRIPEdit field;
    field.SetIPAddress(0x0A000001u);
    // A round trip would also pass if both directions reversed the octets; comparing the text
    // fixes the order.
    QCOMPARE(field.ReadIPString(), QStringLiteral("10.0.0.1"));
}

void TestRipEdit::octetsAcceptOnlyThreeDigits() {
    TRIPEdit field;
    field.show();
    QLineEdit* first = field.octet(0);
    first->clear();
    // The letter, the dash and the blank are refused, and the 4 is refused because three digits
    // are already there.
    QTest::keyClicks(first, QStringLiteral("1a2-3 4"));
    QCOMPARE(first->text(), QStringLiteral("123"));
    // '.' moves on instead of being typed.
    first->setFocus();
    QTest::keyClicks(first, QStringLiteral("."));
    QCOMPARE(first->text(), QStringLiteral("123"));
}

void TestRipEdit::octetsAreUnnamed() {
    TRIPEdit field;
    for (int i = 0; i < 4; ++i) QVERIFY(field.octet(i)->objectName().isEmpty());
}

void TestRipEdit::outOfRangeOctetKeepsFocus() {
    QWidget window;
    // Both children belong to the window, which deletes them when it leaves scope.
    auto* field = new TRIPEdit(&window);
    field->setGeometry(10, 10, 120, 20);
    auto* other = new QLineEdit(&window);
    other->setGeometry(10, 40, 120, 20);
    window.show();
    window.activateWindow();
    // Focus moves only in an active window, so without one the checks below would say nothing.
    if (!QTest::qWaitForWindowActive(&window)) QSKIP("this platform does not activate windows");

    field->octet(0)->setFocus(Qt::TabFocusReason);
    field->setOctetText(0, QStringLiteral("300"));
    other->setFocus(Qt::TabFocusReason);
    // Polls, since focus may come back from a queued event and not within setFocus itself.
    QTRY_VERIFY(field->octet(0)->hasFocus());

    field->setOctetText(0, QStringLiteral("255"));
    other->setFocus(Qt::TabFocusReason);
    // Runs whatever is queued first, so that a late return of focus to the octet would be noticed.
    QCoreApplication::processEvents();
    QVERIFY(other->hasFocus());
}

// The rows fit one rule: a full stop is added when the last character sorts after '.' in ASCII.
// The slash (0x2F) comes just after it and gets one; the comma (0x2C) and the blank (0x20) come
// before it and do not. Empty text stays empty.
void TestRipEdit::errorBoxFullStop_data() {
    QTest::addColumn<QString>("thrown");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Stream read error" << "Stream read error.";
    QTest::newRow("digit") << "code 7" << "code 7.";
    QTest::newRow("full stop") << "Done." << "Done.";
    QTest::newRow("blank") << "trailing " << "trailing ";
    QTest::newRow("comma") << "a," << "a,";
    QTest::newRow("slash") << "a/" << "a/.";
    QTest::newRow("empty") << "" << "";
}

void TestRipEdit::errorBoxFullStop() {
    QFETCH(QString, thrown);
    QFETCH(QString, shown);
    platform::RecordingDialogs dialogs;
    // guarded runs the function at once, and the exception ends there as a box instead of failing
    // the test.
    platform::guarded(dialogs, [&] { throw std::runtime_error(thrown.toStdString()); });
    QCOMPARE(dialogs.boxes.size(), std::size_t(1));
    QCOMPARE(dialogs.boxes[0].kind, QStringLiteral("error"));
    QCOMPARE(dialogs.boxes[0].caption, platform::kApplicationTitle);
    QCOMPARE(dialogs.boxes[0].text, shown);
}

void TestRipEdit::emptiedOctetReachesErrorBoxAndLoopGoesOn() {
    platform::RecordingDialogs dialogs;
    TRIPEdit field;
    field.SetIPAddress(0xC0A80032u);
    field.setOctetText(1, QString());
    int stepsDone = 0;
    // guard only wraps the handler; nothing runs until connect() is called below, and stepsDone is
    // captured by reference so the effect can be seen.
    auto connect = platform::guard(dialogs, [&] {
        (void)field.ReadIPAddress();
        ++stepsDone;  // skipped: the error ends the handler
    });
    auto next = platform::guard(dialogs, [&] { stepsDone += 10; });

    connect();
    // take() empties the record, which is what lets the last check prove that the second handler
    // raised no box.
    const auto boxes = dialogs.take();
    QCOMPARE(boxes.size(), std::size_t(1));
    QCOMPARE(boxes[0].text, QStringLiteral("'' is not a valid integer value."));
    QCOMPARE(stepsDone, 0);

    next();
    // Exactly 10: the increment after the failed read did not run, and the second handler ran in
    // full.
    QCOMPARE(stepsDone, 10);
    QVERIFY(dialogs.boxes.empty());
}

QTEST_MAIN(TestRipEdit)
#include "test_ripedit.moc"
