// What each sender records and arms, and the command timeout.
#include <QPushButton>
#include <QtTest>

#include "support/session_rig.hpp"

using fake::SessionRig;
using enip::PendingRequest;

class RequestsTest : public QObject {
    Q_OBJECT
private slots:
    void sendersRecordAndArm() {
        SessionRig r;
        r.form->SpeedButton12->click();
        r.socket().accept();
        TChatForm& f = *r.form;
        const std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        struct Case {
            const char* name;
            std::function<void()> send;
            PendingRequest expected;
            bool timer1;
            std::size_t bytes;
        } cases[] = {
            {"Get", [&] { f.SendGetAttributeSingle(0x23, 1, 10); }, {0x0A, 0x23, 1, 10}, true, 48},
            // ListIdentity writes the tag only.
            {"ListIdentity", [&] { f.SendListIdentity(); }, {0x63, 0x23, 1, 10}, false, 24},
            {"Set", [&] { f.SendSetAttributeSingle(4, 102, data, 8, 3); }, {0x10, 4, 102, 3}, true, 56},
            {"Save", [&] { f.SendSave(0x23, 0); }, {0x16, 0x23, 0, 0}, false, 46},
            // RegisterSession does not touch the record.
            {"RegisterSession", [&] { f.RegSessBtnClick(); }, {0x16, 0x23, 0, 0}, false, 28},
        };
        for (auto& c : cases) {
            f.Timer1->setEnabled(false);
            const auto before = r.socket().sent.size();
            c.send();
            QVERIFY2(f.PendingRequest == c.expected, c.name);
            QVERIFY2(f.Timer1->enabled() == c.timer1, c.name);
            QCOMPARE(r.socket().sent.size(), before + 1);  // one write, whole
            QCOMPARE(r.socket().sent.back().size(), c.bytes);
        }
        QVERIFY(f.RegSessTimer->enabled());
    }

    void commandTimeoutCountsFromTheFirstArming() {
        SessionRig r;
        r.form->SendGetAttributeSingle(0xF6, 1, 3);
        r.advance(300);
        r.form->SendGetAttributeSingle(4, 102, 3);
        r.advance(699);
        QVERIFY(r.boxes().empty());
        r.advance(1);
        auto boxes = r.boxes();
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].kind, QStringLiteral("plain"));
        QCOMPARE(boxes[0].caption, QStringLiteral("ODRIM Ethernet Configurator"));
        QCOMPARE(boxes[0].text, QStringLiteral("Ehernet IP command timeout."));
        QVERIFY(!r.form->Timer1->enabled());
        r.advance(5000);
        QVERIFY(r.boxes().empty());
        // The record is not cleared by the timeout.
        QVERIFY((r.form->PendingRequest == PendingRequest{0x0A, 4, 102, 3}));
    }

    void aSaveArmsNothing() {
        SessionRig r;
        r.form->SendSave(0x23, 0);
        QVERIFY(!r.form->Timer1->enabled());
        r.advance(10000);
        QVERIFY(r.boxes().empty());
    }

    void aRequestWhileNotConnectedEndsInTheTimeout() {
        SessionRig r;
        r.form->SendGetAttributeSingle(0x23, 1, 24);
        QCOMPARE(r.socket().sendCalls, 1);
        QVERIFY(r.socket().sent.empty());
        r.advance(1000);
        QCOMPARE(r.boxes().size(), size_t(1));
    }

    void parameterWriteKeepsTheRestOfThePayload() {
        SessionRig r;
        r.ready();
        for (int i = 0; i < 4; ++i) r.form->RIPEdit1->setOctetText(i, QStringList{"192", "168", "0", "10"}[i]);
        for (int i = 0; i < 4; ++i) r.form->RIPEdit3->setOctetText(i, QStringList{"192", "168", "0", "1"}[i]);
        r.form->Button6->click();
        const auto before = r.form->RequestPayload;
        r.form->RBDirectionCountCW->setChecked(true);
        r.form->RBScalingFullRes->setChecked(true);
        r.form->RBVelocityRPM->setChecked(true);
        r.form->Button2->click();
        QCOMPARE(r.lastSent().size(), size_t(56));
        QVERIFY(std::equal(before.begin() + 8, before.end(), r.form->RequestPayload.begin() + 8));
    }
};

QTEST_MAIN(RequestsTest)
#include "test_requests.moc"
