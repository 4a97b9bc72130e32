// The requests the window asks for, and the command timeout as the operator
// sees it. The session's own bookkeeping is tested without a window
// (tests/unit/test_session.cpp).
#include <QPushButton>
#include <QtTest>

#include "support/session_rig.hpp"

using enip::PendingRequest;
using fake::pathOf;
using fake::SessionRig;
using namespace testreplies;

// Drives the main window through SessionRig, with a fake socket and a clock that moves only when a
// test advances it, and checks which requests the buttons send and which boxes follow. Every test
// builds its own rig, and those that click call ready() first. Reading boxes() also empties the
// record, so each later check sees only new boxes.
class RequestsTest : public QObject {
    Q_OBJECT
private slots:
    void commandTimeoutCountsFromTheFirstRequest() {
        SessionRig r;
        r.ready();
        r.ui<QPushButton>("Button1")->click();
        r.advance(300);
        r.ui<QPushButton>("Button1")->click();
        // 300 + 699 puts the clock 999 ms after the first click, so no box is due yet. The next
        // millisecond brings it. Had the second click restarted the count, the box would come at
        // 1300 ms.
        r.advance(699);
        QVERIFY(r.boxes().empty());
        r.advance(1);
        auto boxes = r.boxes();
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].kind, QStringLiteral("plain"));
        QCOMPARE(boxes[0].caption, QStringLiteral("ODRIM Ethernet Configurator"));
        QCOMPARE(boxes[0].text, QStringLiteral("Ehernet IP command timeout."));
        r.advance(5000);
        QVERIFY(r.boxes().empty());
        // The record is not cleared by the timeout.
        QVERIFY((r.form->conversation().pendingRequest() == PendingRequest{0x0A, 4, 102, 3}));
    }

    void anUnansweredSaveShowsNothing() {
        SessionRig r;
        r.ready();
        r.ui<QRadioButton>("RBDirectionCountCW")->setChecked(true);
        r.ui<QRadioButton>("RBScalingFullRes")->setChecked(true);
        r.ui<QRadioButton>("RBVelocityRPM")->setChecked(true);
        r.ui<QLineEdit>("UnitPerSpanTB")->setText("1");
        r.ui<QPushButton>("Button2")->click();
        // 0x90 is service 0x10 with the reply bit set. Once it is delivered, the last frame sent
        // is the 0x16 request, which this test leaves unanswered.
        r.socket().deliver(sendRRDataReply(0x90, 0, 0));
        QCOMPARE(pathOf(r.lastSent()).service, 0x16);
        // With no deadline set, the 10 s that follow have nothing to expire.
        QVERIFY(!r.form->conversation().commandDeadline().has_value());
        r.advance(10000);
        QVERIFY(r.boxes().empty());
    }

    void timersArePrecise() {
        // A coarse timer may fire 5 % early: 960 ms answers would time out.
        SessionRig r;
        for (auto* t : r.platform.createdTimers) QVERIFY(r.platform.preciseTimers.count(t));
    }

    void parameterWriteKeepsTheRestOfThePayload() {
        SessionRig r;
        r.ready();
        for (int i = 0; i < 4; ++i) r.ui<TRIPEdit>("RIPEdit1")->setOctetText(i, QStringList{"192", "168", "0", "10"}[i]);
        for (int i = 0; i < 4; ++i) r.ui<TRIPEdit>("RIPEdit3")->setOctetText(i, QStringList{"192", "168", "0", "1"}[i]);
        r.ui<QPushButton>("Button6")->click();
        // Held as a copy, because the click on Button2 changes the session's payload.
        const auto before = r.form->conversation().requestPayload();
        r.ui<QRadioButton>("RBDirectionCountCW")->setChecked(true);
        r.ui<QRadioButton>("RBScalingFullRes")->setChecked(true);
        r.ui<QRadioButton>("RBVelocityRPM")->setChecked(true);
        r.ui<QPushButton>("Button2")->click();
        QCOMPARE(r.lastSent().size(), size_t(56));
        const auto after = r.form->conversation().requestPayload();
        // Only the first 8 bytes may differ between the two requests. The length compared is that
        // of the earlier payload.
        QVERIFY(std::equal(before.begin() + 8, before.end(), after.begin() + 8));
    }
};

QTEST_MAIN(RequestsTest)
#include "test_requests.moc"
