// Set IP Address and the protocol switch through the window.
#include <QAction>
#include <QPushButton>
#include <QtTest>

#include "support/session_rig.hpp"

using fake::SessionRig;
using namespace testreplies;

namespace {
// Splits at the dots and writes the parts as plain text, with no range check here, so "383" or
// "001" reaches the field as typed. Empty parts are kept: "192..0.10" gives "192", "", "0", "10".
// With fewer than four parts, value(i) yields an empty string and that octet is cleared.
void typeAddress(TRIPEdit* f, const QString& dotted) {
    const QStringList o = dotted.split('.');
    for (int i = 0; i < 4; ++i) f->setOctetText(i, o.value(i));
}
// Drops the first 48 bytes of a sent frame and returns the rest, so the 70-byte frame of the
// address write leaves 22 bytes. The frame must hold at least 48 bytes, or the start iterator
// would lie past the end.
enip::Bytes dataOf(const enip::Bytes& f) { return enip::Bytes(f.begin() + 48, f.end()); }
}  // namespace

// Every test drives a SessionRig of its own: it sets fields or triggers an action, feeds replies
// into the fake socket where one is needed, and then compares the collected message boxes with the
// wanted texts. Because the rig is local to the test, no field text, connection or pending request
// carries over from one data row to the next.
class IpConfigTest : public QObject {
    Q_OBJECT
private slots:
    // Apart from the faulty value, the rows mostly hold good ones, so the message shows which
    // check refused the input. Texts are compared whole, down to spacing and punctuation.
    void checksThroughTheWindow_data() {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("gw");
        QTest::addColumn<QString>("message");
        QTest::newRow("gateway zero")
            << "192.168.0.10" << "255.255.255.0" << "0.0.0.0"
            << "The Gateway Value 0.0.0.0 is invalid. Please enter a valid value and try again. Use the address of "
               "your scanner if your system does not have a defined Default Gateway.";
        QTest::newRow("gateway typed with leading zeros")
            << "192.168.0.10" << "255.255.255.0" << "192.168.001.010"
            << "The Gateway Value 192.168.1.10 is invalid. Please enter a valid value and try again. Use the "
               "address of your scanner if your system does not have a defined Default Gateway.";
        // A zero octet followed by 255 leaves a gap in the one bits of the mask.
        QTest::newRow("mask") << "192.168.0.10" << "255.0.255.0" << "192.168.0.1"
                              << "The subnet mask entered is invalid. Please check it and try again.";
        QTest::newRow("address") << "127.0.0.5" << "255.255.255.0" << "127.0.0.1"
                                 << "The IP address entered is invalid. Please check it and try again.";
        // An empty octet fails when it is turned into a number, and the message quotes the text
        // that failed, here nothing between the quotes.
        QTest::newRow("emptied octet") << "192..0.10" << "255.255.255.0" << "192.168.0.1"
                                       << "'' is not a valid integer value.";
        // Octets above 255, each of which once went out as another address.
        QTest::newRow("383 not taken for 127")
            << "383.0.0.5" << "255.255.255.0" << "383.0.0.1"
            << "The IP address entered is invalid. Please check it and try again.";
        // The low 8 bits of 256 are 0. The gateway is on another network too, yet the address
        // message is wanted, so the address must be judged before the gateway.
        QTest::newRow("256 not taken for 0") << "256.1.2.3" << "255.255.255.0" << "192.168.0.1"
                                             << "The IP address entered is invalid. Please check it and try again.";
        QTest::newRow("gateway octet 999")
            << "192.168.0.10" << "255.255.255.0" << "192.168.0.999"
            << "The Gateway Value 192.168.0.999 is invalid. Please enter a valid value and try again. Use the "
               "address of your scanner if your system does not have a defined Default Gateway.";
        // 511 cut to 8 bits is 255, which would turn this into the good mask 255.255.255.0.
        QTest::newRow("mask octet 511") << "192.168.0.10" << "511.255.255.0" << "192.168.0.1"
                                        << "The subnet mask entered is invalid. Please check it and try again.";
    }
    void checksThroughTheWindow() {
        QFETCH(QString, ip);
        QFETCH(QString, mask);
        QFETCH(QString, gw);
        QFETCH(QString, message);
        SessionRig r;
        // Has to come before the click: Button6 starts disabled in the stored layout, and click()
        // does nothing on a disabled button.
        r.ready();
        typeAddress(r.ui<TRIPEdit>("RIPEdit1"), ip);
        typeAddress(r.ui<TRIPEdit>("RIPEdit2"), mask);
        typeAddress(r.ui<TRIPEdit>("RIPEdit3"), gw);
        r.ui<QPushButton>("Button6")->click();
        auto boxes = r.boxes();
        // Just one box: the first failed check must end the attempt, without a second message from
        // a later check.
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].text, message);
        // The refusal has to happen before a request is built and sent, so the fake socket must
        // have recorded nothing since the rig became ready.
        QVERIFY(r.socket().sent.empty());
        QCOMPARE(r.ui<TRIPEdit>("RIPEdit1")->ReadIPString(), ip);  // the fields keep what was typed
    }

    // The Device IP Address field: an octet above 255 is refused before
    // anything is opened, not connected to as its low 8 bits.
    void connectRefusesAnOctetAbove255_data() {
        // The bad octet moves through all four positions. Two rows would alias to the stored
        // device address if cut to 8 bits: 424 becomes 168 and 306 becomes 50, both giving
        // 192.168.0.50.
        QTest::addColumn<QString>("address");
        QTest::newRow("first") << "300.168.0.50";
        QTest::newRow("second") << "192.424.0.50";
        QTest::newRow("third") << "192.168.256.50";
        QTest::newRow("last") << "192.168.0.306";
    }
    void connectRefusesAnOctetAbove255() {
        QFETCH(QString, address);
        // No ready() here, since the test is about the step that would open the connection.
        SessionRig r;
        typeAddress(r.ui<TRIPEdit>("RIPEdit4"), address);
        r.ui<QPushButton>("SpeedButton12")->click();
        const auto boxes = r.boxes();
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].kind, QStringLiteral("plain"));
        QCOMPARE(boxes[0].text, QStringLiteral("The IP address entered is invalid. Please check it and try again."));
        // The count of opens proves that no connection was even tried; the unchanged caption then
        // shows the window did not go into a connecting state.
        QCOMPARE(r.socket().opens, 0);
        QCOMPARE(r.ui<QPushButton>("SpeedButton12")->text(), QStringLiteral("Connect"));
        QCOMPARE(r.ui<TRIPEdit>("RIPEdit4")->ReadIPString(), address);
    }

    // Sends the same write twice, answered first with success and then with an error, to see both
    // messages from one session.
    void writesTheRecordAndReportsTheAnswer() {
        SessionRig r;
        r.ready();
        typeAddress(r.ui<TRIPEdit>("RIPEdit1"), "192.168.0.10");
        typeAddress(r.ui<TRIPEdit>("RIPEdit3"), "192.168.0.1");
        r.ui<QPushButton>("Button6")->click();
        // 48 bytes before the data plus the 22-byte record.
        QCOMPARE(r.lastSent().size(), size_t(70));
        QCOMPARE(dataOf(r.lastSent()), (enip::Bytes{0x0A, 0x00, 0xA8, 0xC0, 0x00, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0xA8,
                                                    0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        // A deadline must be running while the answer is outstanding.
        QVERIFY(r.form->conversation().commandDeadline().has_value());
        r.socket().deliver(sendRRDataReply(0x90, 0, 0));
        auto boxes = r.boxes();
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].text, QStringLiteral("IP configuration written successfully. You must cycle the power to "
                                               "the device in order for the changes to take effect."));
        // The fields still hold their values, so a second click sends the record again. The second
        // argument of the reply is now 0x08 instead of 0, which has to be reported as a failure.
        r.ui<QPushButton>("Button6")->click();
        r.socket().deliver(sendRRDataReply(0x90, 0x08, 0));
        boxes = r.boxes();
        // One box again, although the first was reported before: boxes() hands out only what has
        // come up since the previous call.
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].text, QStringLiteral("Commanad Set IP configuration failed. Possible reason: Firmware "
                                               "revision doesn't support this operation. "));
        QVERIFY(boxes[0].text.endsWith(' '));
        // A refused write must not end the session.
        QCOMPARE(r.form->statusText(), QStringLiteral("Connected to: 192.168.0.50"));
    }

    // Both protocols crossed with both outcomes. The double blank in the success texts is part of
    // what is compared.
    void protocolSwitch_data() {
        QTest::addColumn<bool>("modbus");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("message");
        QTest::newRow("modbus ok") << true << true << "The module configured  successfully as Modbus/TCP device.";
        QTest::newRow("enip ok") << false << true << "The module configured  successfully as EtherNet/IP device.";
        QTest::newRow("modbus refused") << true << false << "Fail to configure the module as Modbus/TCP device.";
        QTest::newRow("enip refused") << false << false << "Fail to configure the module as EtherNet/IP device.";
    }
    void protocolSwitch() {
        QFETCH(bool, modbus);
        QFETCH(bool, accepted);
        QFETCH(QString, message);
        SessionRig r;
        r.ready();
        // trigger() goes straight to the item's action, past the menu that holds it. The items are
        // enabled even while the menu is disabled, so the menu's own state needs a check of its
        // own.
        QVERIFY(r.ui<QMenu>("Modulsetup1")->menuAction()->isEnabled());
        (modbus ? r.ui<QAction>("SwitchtoModbusTCP1") : r.ui<QAction>("SwitchtoEtherNetIP1"))->trigger();
        const std::uint8_t m = modbus ? 0xAA : 0xBB;
        enip::Bytes want(22, 0);
        // Bytes 4 to 7 carry the marker and the other 18 stay zero. For Modbus that is 00 00 00 00
        // AA AA AA AA, followed by 14 zero bytes.
        for (int i = 4; i < 8; ++i) want[static_cast<std::size_t>(i)] = m;
        QCOMPARE(dataOf(r.lastSent()), want);
        r.socket().deliver(sendRRDataReply(0x90, accepted ? 0 : 0x08, 0));
        auto boxes = r.boxes();
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].text, message);
        QVERIFY(r.socket().connected());  // nothing else changes
    }

    // Both replies are built from the same arguments, so only the request last sent can tell which
    // message belongs to an answer. A switch remembered for too long would report the address
    // write as a protocol change.
    void setIpAfterASwitchIsReportedAsIpConfiguration() {
        SessionRig r;
        r.ready();
        r.ui<QAction>("SwitchtoModbusTCP1")->trigger();
        r.socket().deliver(sendRRDataReply(0x90, 0, 0));
        // Takes away the box of the switch, so that the count below covers the address write
        // alone.
        r.boxes();
        typeAddress(r.ui<TRIPEdit>("RIPEdit1"), "192.168.0.10");
        typeAddress(r.ui<TRIPEdit>("RIPEdit3"), "192.168.0.1");
        r.ui<QPushButton>("Button6")->click();
        r.socket().deliver(sendRRDataReply(0x90, 0, 0));
        auto boxes = r.boxes();
        QCOMPARE(boxes.size(), size_t(1));
        QVERIFY(boxes[0].text.startsWith("IP configuration written successfully."));
    }

    // The parameter write goes out while the switch is still unanswered. It overwrites one of the
    // marker bytes 4 to 7, but the reply that comes next must still be reported as the switch.
    void switchAnsweredAfterAParameterWriteKeepsItsOwnMarker() {
        SessionRig r;
        r.ready();
        r.ui<QAction>("SwitchtoEtherNetIP1")->trigger();
        // No radio button is checked at start-up, so one is chosen in each of the three boxes
        // before the write.
        r.ui<QRadioButton>("RBDirectionCountCW")->setChecked(true);
        r.ui<QRadioButton>("RBScalingFullRes")->setChecked(true);
        r.ui<QRadioButton>("RBVelocityRPM")->setChecked(true);
        r.ui<QPushButton>("Button2")->click();  // overwrites byte 7 of the payload with 0x1F
        r.socket().deliver(sendRRDataReply(0x90, 0, 0));
        auto boxes = r.boxes();
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].text, QStringLiteral("The module configured  successfully as EtherNet/IP device."));
    }

    // The reply is judged by the marker of the switch it answers, not by what
    // the payload holds now (0x1F after a parameter write, which would read
    // as EtherNet/IP).
    void switchRepliesKeepTheirMarkerPastALaterWrite_data() {
        // The accepted EtherNet/IP switch is missing because the test above covers it.
        QTest::addColumn<bool>("modbus");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("message");
        QTest::newRow("modbus ok") << true << true << "The module configured  successfully as Modbus/TCP device.";
        QTest::newRow("modbus refused") << true << false << "Fail to configure the module as Modbus/TCP device.";
        QTest::newRow("enip refused") << false << false << "Fail to configure the module as EtherNet/IP device.";
    }
    void switchRepliesKeepTheirMarkerPastALaterWrite() {
        QFETCH(bool, modbus);
        QFETCH(bool, accepted);
        QFETCH(QString, message);
        SessionRig r;
        r.ready();
        (modbus ? r.ui<QAction>("SwitchtoModbusTCP1") : r.ui<QAction>("SwitchtoEtherNetIP1"))->trigger();
        r.ui<QRadioButton>("RBDirectionCountCW")->setChecked(true);
        r.ui<QRadioButton>("RBScalingFullRes")->setChecked(true);
        r.ui<QRadioButton>("RBVelocityRPM")->setChecked(true);
        r.ui<QPushButton>("Button2")->click();
        // Makes sure the write really replaced the marker (0xAA or 0xBB) before the reply arrives;
        // otherwise the test could pass without the case it is meant for.
        QCOMPARE(r.form->conversation().requestPayload()[7], std::uint8_t(0x1F));
        r.socket().deliver(sendRRDataReply(0x90, accepted ? 0 : 0x08, 0));
        auto boxes = r.boxes();
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].text, message);
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(IpConfigTest)
#include "test_ipconfig.moc"
