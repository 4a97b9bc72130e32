// The connection and session state machine, reply dispatch and
// identification, on the fake platform.
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "support/session_rig.hpp"

using fake::SessionRig;
using namespace testreplies;

namespace {

// The state that the ways of ending a connection must come back to. QCOMPARE and QVERIFY return
// only from the function they stand in, so a failure here is recorded but the calling test runs on
// to its next line.
void expectIdle(SessionRig& r) {
    QCOMPARE(r.form->statusText(), QStringLiteral("Idle..."));
    QCOMPARE(r.ui<QPushButton>("SpeedButton12")->text(), QStringLiteral("Connect"));
    for (QPushButton* b : {r.ui<QPushButton>("Button5"), r.ui<QPushButton>("Button6"), r.ui<QPushButton>("Button1"), r.ui<QPushButton>("Button2")})
        QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
    QCOMPARE(r.ui<QPushButton>("Button5")->text(), QStringLiteral("Start Poll"));
    QVERIFY(!r.ui<QMenu>("Modulsetup1")->menuAction()->isEnabled());
    QVERIFY(r.ui<QLabel>("Label14")->text().isEmpty());
    QVERIFY(r.ui<QLabel>("Label18")->text().isEmpty());
    QVERIFY(r.ui<QLabel>("Label21")->text().isEmpty());
    // Only the command deadline is checked. The register deadline is left out on purpose:
    // disconnectWhileRegisterSessionTimerRuns calls this helper while that timer is still running.
    QVERIFY(!r.form->conversation().commandDeadline().has_value());
    QVERIFY(!r.pollTimer().enabled());
}

}  // namespace

// Each test builds its own SessionRig, so no connection, handle or clock carries over between
// tests. Time moves only through advance(), in milliseconds. boxes() hands over the message boxes
// shown since it was last asked, which is why a second call can check that nothing more appeared.
class SessionTest : public QObject {
    Q_OBJECT
private slots:
    // Walks one connection from the click to the MAC address, checking at each step which request
    // the last reply set off: accept sends ListIdentity, the identity reply sends RegisterSession,
    // and the register reply sends the MAC read. Each step needs the one before it, so the order
    // of the blocks matters.
    void connectIdentifyRegisterAndMac() {
        SessionRig r;
        r.ui<QPushButton>("SpeedButton12")->click();
        QCOMPARE(r.socket().host, std::string("192.168.0.50"));
        QCOMPARE(r.socket().port, std::uint16_t(44818));
        QCOMPARE(r.ui<QPushButton>("SpeedButton12")->text(), QStringLiteral("Disconnect"));
        QVERIFY(r.form->statusText().isEmpty());  // nothing else until the socket reports
        r.socket().reportConnecting();
        QCOMPARE(r.form->statusText(), QStringLiteral("Connecting..."));
        r.socket().accept();
        QCOMPARE(r.form->statusText(), QStringLiteral("Connected to: 192.168.0.50"));
        QCOMPARE(r.socket().sent.size(), size_t(1));
        QCOMPARE(r.socket().sent[0], enip::buildListIdentity());
        QVERIFY(!r.form->conversation().commandDeadline().has_value());  // no timer guards the ListIdentity

        // The name carries markup so that the label has to show the tags as typed. With Qt's
        // automatic text format the name would be rendered as rich text, and the text() check
        // alone would not notice, hence the textFormat() check.
        r.socket().deliver(identityReply(20, 1, 7, "KT40 <b>Encoder</b>"));
        QCOMPARE(r.ui<QLabel>("Label14")->text(), QStringLiteral("KT40 <b>Encoder</b>"));
        QCOMPARE(r.ui<QLabel>("Label14")->textFormat(), Qt::PlainText);
        QCOMPARE(r.ui<QLabel>("Label18")->text(), QStringLiteral("1.7"));
        QVERIFY(r.ui<QMenu>("Modulsetup1")->menuAction()->isEnabled());
        // isVisibleTo asks whether the widget would show if the form did, so the result does not
        // depend on the form itself being on screen.
        QVERIFY(r.ui<QGroupBox>("GroupBox5")->isVisibleTo(r.form.get()));
        QVERIFY(r.ui<QLabel>("Image1")->isVisibleTo(r.form.get()));
        QCOMPARE(r.form->outerWidth(), 718);
        QCOMPARE(r.form->outerHeight(), 678);
        QCOMPARE(r.socket().sent.back(), enip::buildRegisterSession());
        QVERIFY(r.form->conversation().registerDeadline().has_value());

        r.registerSession({1, 2, 3, 4});
        QVERIFY(!r.form->conversation().registerDeadline().has_value());
        for (QPushButton* b : {r.ui<QPushButton>("Button5"), r.ui<QPushButton>("Button6"), r.ui<QPushButton>("Button1"), r.ui<QPushButton>("Button2")})
            QVERIFY(b->isEnabled());
        // The MAC read goes out without any click and carries the handle just received, 1 2 3 4.
        // It is guarded by the command deadline, which takes over from the register deadline
        // cleared above.
        QCOMPARE(r.lastSent(), enip::buildGetAttributeSingle({1, 2, 3, 4}, enip::senderContext(1), 0xF6, 1, 3));
        QVERIFY(r.form->conversation().commandDeadline().has_value());

        r.answerMac();
        QCOMPARE(r.ui<QLabel>("Label21")->text(), QStringLiteral("00:0A:3B:1F:02:C4"));
        QVERIFY(!r.form->conversation().commandDeadline().has_value());
        QVERIFY(r.boxes().empty());
    }

    // Two of the rows use Connect controls: while a connection is up, both the button and the File
    // menu entry end it instead of opening another.
    void everyRoadBackToIdle_data() {
        QTest::addColumn<QString>("road");
        QTest::newRow("Disconnect menu") << "disconnect";
        QTest::newRow("Connect pressed again") << "button";
        QTest::newRow("File Connect while connected") << "menu-connect";
        QTest::newRow("device closes") << "peer";
        QTest::newRow("socket error") << "error";
    }
    // Ends the connection in the middle of a poll, when there is most to clean up: the poll timer
    // runs and 10 ms have passed for a tick. The last branch takes every road not named above it
    // as a socket error, so a new row needs its own branch.
    void everyRoadBackToIdle() {
        QFETCH(QString, road);
        SessionRig r;
        r.ready();
        r.ui<QPushButton>("Button5")->click();  // polling
        r.advance(10);
        if (road == "disconnect") r.ui<QAction>("Disconnect1")->trigger();
        else if (road == "button") r.ui<QPushButton>("SpeedButton12")->click();
        else if (road == "menu-connect") r.ui<QAction>("FileConnectItem")->trigger();
        else if (road == "peer") r.socket().peerClose();
        else r.socket().fail(10054);
        expectIdle(r);
        QVERIFY(r.ui<QGroupBox>("GroupBox5")->isVisibleTo(r.form.get()));  // the panels stay
        QCOMPARE(r.form->outerHeight(), 678);
        const auto boxes = r.boxes();
        // Only the socket error tells the user anything; the device closing the connection is as
        // quiet as a disconnect by hand.
        if (road == "error") {
            QCOMPARE(boxes.size(), size_t(1));
            QCOMPARE(boxes[0].text, QStringLiteral("Unable to connect to: 192.168.0.50"));
            QCOMPARE(boxes[0].kind, QStringLiteral("plain"));
            // The handler must set the error code it is given to 0, which tells the socket that
            // the error has been dealt with.
            QCOMPARE(r.socket().errorCodeAfterHandler, 0);
        } else {
            QVERIFY(boxes.empty());
        }
        // Nothing more happens afterwards: no poll, no timeout.
        const auto sent = r.socket().sendCalls;
        // 3000 ms is longer than both the 1000 ms allowed for a command and the 2000 ms for
        // RegisterSession, so a timer left running would show itself here.
        r.advance(3000);
        QCOMPARE(r.socket().sendCalls, sent);
        QVERIFY(r.boxes().empty());
    }

    // The error message uses the address saved at the click. The last octet is changed to 77
    // before the failure, yet the message still names .50, the address that was really tried.
    void failedConnectShowsTheAddressTakenAtConnect() {
        SessionRig r;
        r.ui<QPushButton>("SpeedButton12")->click();
        r.ui<TRIPEdit>("RIPEdit4")->setOctetText(3, "77");  // edited after Connect
        r.socket().fail(10061);
        expectIdle(r);
        const auto boxes = r.boxes();
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].text, QStringLiteral("Unable to connect to: 192.168.0.50"));
    }

    // Unlike the error message, the connected text is read from the field when the socket reports.
    // The octet is shown as typed, so "000" stays three digits and is not reduced to 0.
    void connectedTextFollowsTheFieldAsItReadsNow() {
        SessionRig r;
        r.ui<QPushButton>("SpeedButton12")->click();
        r.ui<TRIPEdit>("RIPEdit4")->setOctetText(2, "000");
        r.socket().accept();
        QCOMPARE(r.form->statusText(), QStringLiteral("Connected to: 192.168.000.50"));
    }

    void addressRefusals_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("refused");
        QTest::newRow("224.0.0.1") << "224.0.0.1" << true;
        QTest::newRow("239.1.2.3") << "239.1.2.3" << true;
        QTest::newRow("224.0.0.0") << "224.0.0.0" << true;
        QTest::newRow("192.168.0.0") << "192.168.0.0" << true;
        QTest::newRow("192.168.0.255") << "192.168.0.255" << true;
        QTest::newRow("0.1.2.3") << "0.1.2.3" << true;
        QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
        QTest::newRow("0.0.0.0") << "0.0.0.0" << true;
        QTest::newRow("223.255.255.254") << "223.255.255.254" << false;
    }
    void addressRefusals() {
        QFETCH(QString, address);
        QFETCH(bool, refused);
        SessionRig r;
        const QStringList octets = address.split('.');
        for (int i = 0; i < 4; ++i) r.ui<TRIPEdit>("RIPEdit4")->setOctetText(i, octets[i]);
        r.ui<QPushButton>("SpeedButton12")->click();
        const auto boxes = r.boxes();
        if (refused) {
            QCOMPARE(boxes.size(), size_t(1));  // only the first failing test is reported
            QCOMPARE(boxes[0].text,
                     QStringLiteral("The IP address entered is invalid. Please check it and try again."));
            QCOMPARE(r.socket().opens, 0);
            QCOMPARE(r.ui<QPushButton>("SpeedButton12")->text(), QStringLiteral("Connect"));
        } else {
            QVERIFY(boxes.empty());
            QCOMPARE(r.socket().opens, 1);
            QCOMPARE(r.socket().host, address.toStdString());
        }
    }

    // An empty octet fails when it is turned into a number, before the range checks, so the box is
    // the conversion error and not the invalid address text. No socket is opened, and the second
    // click must connect as if the first had not happened.
    void emptiedOctetShowsTheConversionErrorAndTheWindowGoesOn() {
        SessionRig r;
        r.ui<TRIPEdit>("RIPEdit4")->setOctetText(1, "");
        r.ui<QPushButton>("SpeedButton12")->click();
        auto boxes = r.boxes();
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].kind, QStringLiteral("error"));
        QCOMPARE(boxes[0].caption, QStringLiteral("ODRIM Ethernet Configurator"));
        QCOMPARE(boxes[0].text, QStringLiteral("'' is not a valid integer value."));
        QCOMPARE(r.form->deviceAddress(), QStringLiteral("192..0.50"));
        QCOMPARE(r.socket().opens, 0);
        r.ui<TRIPEdit>("RIPEdit4")->setOctetText(1, "168");
        r.ui<QPushButton>("SpeedButton12")->click();
        QCOMPARE(r.socket().opens, 1);
        QVERIFY(r.boxes().empty());
    }

    // A reply with a nonzero status must not leave its handle behind: 5 6 7 8 is dropped and the
    // handle stays all zero. The TCP connection is kept, but the buttons that need a session stay
    // disabled.
    void registerSessionRefused() {
        SessionRig r;
        r.connect();
        r.socket().deliver(registerReply({5, 6, 7, 8}, 0x01));
        const auto boxes = r.boxes();
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].kind, QStringLiteral("system"));
        QCOMPARE(boxes[0].caption, QString());
        QCOMPARE(boxes[0].text, QStringLiteral("Register Session command fail"));
        QVERIFY(!r.ui<QPushButton>("Button1")->isEnabled());
        QCOMPARE(r.form->conversation().sessionHandle(), (enip::SessionHandle{0, 0, 0, 0}));
        QVERIFY(r.socket().connected());
        r.advance(3000);
        QVERIFY(r.boxes().empty());  // the timer was stopped by the reply
    }

    // Pins the limit to the millisecond: nothing at 1999, the box at 2000. The timer fires once,
    // so another 5000 ms bring no second box, and the connection stays open.
    void registerSessionUnanswered() {
        SessionRig r;
        r.connect();
        r.advance(1999);
        QVERIFY(r.boxes().empty());
        r.advance(1);
        const auto boxes = r.boxes();
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].kind, QStringLiteral("system"));
        QCOMPARE(boxes[0].text, QStringLiteral("Register Session command timeout"));
        QVERIFY(r.socket().connected());
        QVERIFY(!r.ui<QPushButton>("Button5")->isEnabled());
        r.advance(5000);
        QVERIFY(r.boxes().empty());
    }

    // Disconnecting does not stop the register timer. 500 ms before and 1500 ms after make up the
    // 2000 ms, so the timeout box appears although the window is already idle.
    void disconnectWhileRegisterSessionTimerRuns() {
        SessionRig r;
        r.connect();
        r.advance(500);
        r.ui<QAction>("Disconnect1")->trigger();
        expectIdle(r);
        r.advance(1500);
        const auto boxes = r.boxes();
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].text, QStringLiteral("Register Session command timeout"));
    }

    void sessionHandleReachesLaterRequestsAndSurvivesReconnect() {
        SessionRig r;
        r.connect();
        r.registerSession({0xA1, 0xB2, 0xC3, 0xD4});
        const enip::Bytes mac = r.lastSent();
        // Bytes 4 to 7 of the encapsulation header hold the session handle.
        QCOMPARE(enip::Bytes(mac.begin() + 4, mac.begin() + 8), (enip::Bytes{0xA1, 0xB2, 0xC3, 0xD4}));
        r.socket().peerClose();
        QCOMPARE(r.form->conversation().sessionHandle(), (enip::SessionHandle{0xA1, 0xB2, 0xC3, 0xD4}));
        // Reconnected, with "Device setup" enabled before registering: the old handle goes out.
        r.connect();
        // Emptied so that the frame checked next can only come from the menu action, not from the
        // reconnect.
        r.socket().sent.clear();
        r.ui<QAction>("SwitchtoModbusTCP1")->trigger();
        QCOMPARE(enip::Bytes(r.lastSent().begin() + 4, r.lastSent().begin() + 8),
                 (enip::Bytes{0xA1, 0xB2, 0xC3, 0xD4}));
    }

    // Firmware 1.6 leaves the setup menu disabled for 20 but not for 18, and the panels belong to
    // 20 alone. Reconnecting on the same form shows that panels from the earlier device are hidden
    // again and the height shrinks from 678 to 300.
    void identityRulesAndReconnectToAnotherProduct() {
        SessionRig r;
        r.connect(20, 1, 6);
        QVERIFY(!r.ui<QMenu>("Modulsetup1")->menuAction()->isEnabled());
        QVERIFY(r.ui<QGroupBox>("GroupBox6")->isVisibleTo(r.form.get()));
        QCOMPARE(r.form->outerHeight(), 678);
        r.ui<QAction>("Disconnect1")->trigger();
        r.connect(18, 1, 6);
        QVERIFY(r.ui<QMenu>("Modulsetup1")->menuAction()->isEnabled());
        for (QWidget* w : {static_cast<QWidget*>(r.ui<QGroupBox>("GroupBox6")), static_cast<QWidget*>(r.ui<QGroupBox>("GroupBox5")),
                           static_cast<QWidget*>(r.ui<QLabel>("Label10")), static_cast<QWidget*>(r.ui<QLabel>("Label11")),
                           static_cast<QWidget*>(r.ui<QLabel>("Image1"))})
            QVERIFY(!w->isVisibleTo(r.form.get()));
        QCOMPARE(r.form->outerWidth(), 718);
        QCOMPARE(r.form->outerHeight(), 300);
        r.ui<QAction>("Disconnect1")->trigger();
        // 276 is 1 * 256 + 20, so code that looked at the low byte only would take it for 20 and
        // show the panels.
        r.connect(276, 1, 7);  // low byte 20, high byte 1
        QVERIFY(!r.ui<QMenu>("Modulsetup1")->menuAction()->isEnabled());
        QVERIFY(!r.ui<QGroupBox>("GroupBox6")->isVisibleTo(r.form.get()));
    }

    // Scaled sizes are cut down, not rounded: 718 * 1.25 = 897.5 gives 897, and 678 * 1.25 = 847.5
    // gives 847.
    void largeFontSizes() {
        SessionRig r(1.25);
        QCOMPARE(r.form->outerWidth(), 897);
        QCOMPARE(r.form->outerHeight(), 375);
        r.connect(20);
        QCOMPARE(r.form->outerWidth(), 897);
        QCOMPARE(r.form->outerHeight(), 847);
    }

    void identityOnlyWhileTheTagAllowsIt() {
        SessionRig r;
        r.connect();
        // A second answer while the tag is still 0x63 is handled again.
        r.socket().deliver(identityReply(20, 2, 0, "Again"));
        QCOMPARE(r.ui<QLabel>("Label18")->text(), QStringLiteral("2.0"));
        // One RegisterSession from connect() and one from the second identity answer.
        QCOMPARE(std::count(r.socket().sent.begin(), r.socket().sent.end(), enip::buildRegisterSession()), 2);
        r.registerSession();
        // Now the MAC read is out: a ListIdentity reply is ignored.
        r.socket().deliver(identityReply(5, 3, 3, "Late"));
        QCOMPARE(r.ui<QLabel>("Label14")->text(), QStringLiteral("Again"));
    }

    // A register reply is accepted even when no request is waiting for it, and its handle replaces
    // the current one without disabling the buttons.
    void unsolicitedRegisterSessionIsTaken() {
        SessionRig r;
        r.ready();
        r.registerSession({9, 9, 9, 9});
        QCOMPARE(r.form->conversation().sessionHandle(), (enip::SessionHandle{9, 9, 9, 9}));
        QVERIFY(r.ui<QPushButton>("Button2")->isEnabled());
    }

    // TCP keeps no message borders, so replies must be cut out of the stream by their length. The
    // identity has to come first in the joined read, as it does on the wire.
    void streamTwoRepliesInOneReadAndOneSplitOverThree() {
        SessionRig r;
        r.ui<QPushButton>("SpeedButton12")->click();
        r.socket().accept();
        enip::Bytes both = identityReply(20, 1, 7, "KT40");
        const enip::Bytes reg = registerReply({1, 1, 1, 1});
        both.insert(both.end(), reg.begin(), reg.end());
        r.socket().deliver(both);
        QCOMPARE(r.ui<QLabel>("Label14")->text(), QStringLiteral("KT40"));
        QVERIFY(r.ui<QPushButton>("Button1")->isEnabled());  // the second reply was not lost
        const enip::Bytes mac = sendRRDataReply(0x8E, 0, 0, {1, 2, 3, 4, 5, 6});
        // The first cut, at 10 bytes, falls inside the 24-byte header, before the length can be
        // relied on with the rest. The second, at 45, falls in the data after it. The label must
        // stay empty until the last piece arrives.
        r.socket().deliver(enip::Bytes(mac.begin(), mac.begin() + 10));
        r.socket().deliver(enip::Bytes(mac.begin() + 10, mac.begin() + 45));
        QVERIFY(r.ui<QLabel>("Label21")->text().isEmpty());
        r.socket().deliver(enip::Bytes(mac.begin() + 45, mac.end()));
        QCOMPARE(r.ui<QLabel>("Label21")->text(), QStringLiteral("01:02:03:04:05:06"));
    }

    void absurdLengthIsABrokenConnection() {
        SessionRig r;
        r.ready();
        enip::Bytes bad(24, 0);
        bad[0] = 0x6F;
        // Bytes 2 and 3 are the data length, low byte first, so this header announces 65535 bytes.
        // The connection is dropped at once instead of waiting for them, with the same box as a
        // socket error.
        bad[2] = 0xFF;
        bad[3] = 0xFF;
        r.socket().deliver(bad);
        expectIdle(r);
        const auto boxes = r.boxes();
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].text, QStringLiteral("Unable to connect to: 192.168.0.50"));
    }

    // A reply that is too short is ignored and does not count as an answer, so the deadline set
    // when the MAC read was sent keeps running.
    void shortRepliesMatchNoRow() {
        SessionRig r;
        r.connect();
        r.registerSession();
        // MAC reply with five data bytes: no row, the command timeout follows.
        r.socket().deliver(sendRRDataReply(0x8E, 0, 0, {1, 2, 3, 4, 5}));
        QVERIFY(r.ui<QLabel>("Label21")->text().isEmpty());
        r.advance(1000);
        const auto boxes = r.boxes();
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].text, QStringLiteral("Ehernet IP command timeout."));
    }

    // Exit must close the socket exactly once and reach the idle state before the window goes
    // away.
    void exitWhileConnectedRunsTheDisconnectFirst() {
        SessionRig r;
        r.ready();
        r.ui<QAction>("Exit1")->trigger();
        QCOMPARE(r.socket().disconnects, 1);
        QCOMPARE(r.form->statusText(), QStringLiteral("Idle..."));
        QVERIFY(!r.form->isVisible());
    }

    // Help works without a connection. The fake platform records the name instead of opening it,
    // so the test needs no such file.
    void helpOpensTheDocumentByItsRelativeName() {
        SessionRig r;
        r.ui<QAction>("Odrimhelp1")->trigger();
        QCOMPARE(r.platform.recorder.shellOpens, QStringList{QStringLiteral("help.chm")});
        QVERIFY(r.boxes().empty());
    }
};

// Supplies main() with a QApplication, which the widgets need. The .moc include below is required
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(SessionTest)
#include "test_session.moc"
