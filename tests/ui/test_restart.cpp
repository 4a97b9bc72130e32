// Device setup → "Restart device": asked first, sent only on OK, answered by
// a box; offered exactly where Device setup is.
#include <QAction>
#include <QMenu>
#include <QtTest>

#include "support/session_rig.hpp"

using fake::SessionRig;
using namespace testreplies;

namespace {
// Checks the restart action from the menu to the final box: when it is enabled, the question it
// asks, the frame it sends and the text shown for each kind of reply. Slots ending in _data fill a
// table, and QtTest runs the slot of the same name once per row. The answer to the question has to
// be set on the recorder before the action is triggered, because the box is answered during the
// trigger.
const QString kQuestion = QStringLiteral(
    "Restart the device? The connection ends, and the device comes back with the IP configuration it was given.");

// Recognises an EtherNet/IP frame carrying a CIP Reset: 24 header bytes and 16 bytes of command
// data and item headers put the service code, 0x05, at offset 40. The path at 42 to 45 names class
// 1, instance 1, the Identity object. The size is tested first so that every index is in range.
// The type byte at 46 is left to the caller.
bool isReset(const enip::Bytes& f) {
    return f.size() == 47 && f[40] == 0x05 && f[42] == 0x20 && f[43] == 0x01 && f[44] == 0x24 && f[45] == 0x01;
}
}  // namespace

class RestartTest : public QObject {
    Q_OBJECT
private slots:
    void offeredWhereDeviceSetupIs_data() {
        QTest::addColumn<int>("productCode");
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<bool>("offered");
        // The first two rows sit on either side of the change for product 20. Product 26 is
        // offered at 1.1 already, so the revision needed depends on the product.
        QTest::newRow("encoder 1.7") << 20 << 1 << 7 << true;
        QTest::newRow("encoder 1.6") << 20 << 1 << 6 << false;
        QTest::newRow("product 26, 1.1") << 26 << 1 << 1 << true;
        QTest::newRow("product 12") << 12 << 3 << 0 << false;
    }
    void offeredWhereDeviceSetupIs() {
        QFETCH(int, productCode);
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(bool, offered);
        SessionRig r;
        auto* menu = r.ui<QMenu>("Modulsetup1");
        auto* restart = r.ui<QAction>("RestartDevice1");
        QCOMPARE(restart->text(), QStringLiteral("Restart device"));
        QVERIFY(menu->actions().contains(restart));
        QVERIFY(!menu->menuAction()->isEnabled());  // idle
        r.connect(static_cast<std::uint16_t>(productCode), static_cast<std::uint8_t>(major),
                  static_cast<std::uint8_t>(minor));
        QCOMPARE(menu->menuAction()->isEnabled(), offered);
        // Losing the connection disables the menu whatever the device was.
        r.socket().peerClose();
        QVERIFY(!menu->menuAction()->isEnabled());
    }

    void cancelSendsNothingAndOkSendsTheReset_data() {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // The test returns early on cancel, so this row's status and message are not used.
        QTest::newRow("cancel") << false << 0 << QString();
        QTest::newRow("accepted") << true << 0 << QStringLiteral("The device restarts.");
        QTest::newRow("refused")
            << true << 0x08 << QStringLiteral("The device refused the restart. You must cycle the power to the device instead.");
    }
    void cancelSendsNothingAndOkSendsTheReset() {
        QFETCH(bool, ok);
        QFETCH(int, status);
        QFETCH(QString, message);
        SessionRig r;
        r.ready();
        r.platform.recorder.confirmAnswer = ok;
        r.ui<QAction>("RestartDevice1")->trigger();
        auto boxes = r.boxes();
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].kind, QStringLiteral("confirm"));
        QCOMPARE(boxes[0].caption, QStringLiteral("ODRIM Ethernet Configurator"));
        QCOMPARE(boxes[0].text, kQuestion);
        if (!ok) {
            // ready() leaves the sent list empty, so the count of one in the OK case is the reset
            // alone.
            QVERIFY(r.socket().sent.empty());
            r.advance(5000);  // and nothing waits for a reply
            QVERIFY(r.boxes().empty());
            return;
        }
        QCOMPARE(r.socket().sent.size(), size_t(1));
        QVERIFY(isReset(r.lastSent()));
        QCOMPARE(int(r.lastSent()[46]), 0);  // type 0: restart, the settings kept
        // 0x85 is the reset service 0x05 with the reply bit set. The reply is built from the frame
        // just sent, so it can only be made after the trigger.
        r.socket().deliver(fake::echoing(r.lastSent(), sendRRDataReply(0x85, static_cast<std::uint8_t>(status), 0)));
        boxes = r.boxes();
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].text, message);
        r.advance(5000);
        QVERIFY(r.boxes().empty());  // answered: no command timeout after it
    }

    void anUnansweredResetEndsInTheCommandTimeout() {
        SessionRig r;
        r.ready();
        r.ui<QAction>("RestartDevice1")->trigger();
        // Takes the confirmation out of the record, so that the single box found later is the
        // timeout. confirmAnswer is not set here: the test relies on the rig answering OK by
        // default.
        r.boxes();
        r.advance(1000);
        auto boxes = r.boxes();
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].text, QStringLiteral("Ehernet IP command timeout."));
    }
};

QTEST_MAIN(RestartTest)
#include "test_restart.moc"
