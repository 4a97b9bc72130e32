// Live values, the parameter conversation, and keeping every reply with its
// request while both run at once.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include "enip/objects.hpp"
#include "support/session_rig.hpp"

using fake::Path;
using fake::pathOf;
using fake::SessionRig;
using fake::valueReply;
using namespace testreplies;

namespace {
// Puts a service code in front of a class, instance and attribute, giving the value the tests
// compare with what pathOf reads out of a sent frame.
Path path(int service, const enip::ObjectPath& o) { return {service, o.cls, o.instance, o.attribute}; }
// 0x0E is the CIP service that gets a single attribute and 0x10 the one that sets it. A reply
// carries the request's code with the top bit set, so the tests answer these with 0x8E and 0x90.
const Path kPosition = path(0x0E, enip::position_sensor::kPosition);
const Path kVelocity = path(0x0E, enip::position_sensor::kVelocity);
const Path kParamGet = path(0x0E, enip::assembly::kParameters);
const Path kParamSet = path(0x10, enip::assembly::kParameters);
// The Save is addressed to an instance and names no attribute, hence the -1, which pathOf must
// also give for such a frame. Its reply code is 0x96.
const Path kSave{0x16, enip::position_sensor::kClass, enip::position_sensor::kSaveInstance, -1};

// Reduces a list of frames to their paths, keeping the order, so that one comparison checks both
// what was sent and in which sequence.
std::vector<Path> paths(const std::vector<enip::Bytes>& frames) {
    std::vector<Path> out;
    for (const auto& f : frames) out.push_back(pathOf(f));
    return out;
}

// Makes a choice in each of the three groups a write insists on and enters valid units, so that a
// click on Button2 passes the checks and sends the Set. A test that wants other units must
// overwrite them after this call.
void selectAll(TChatForm& f) {
    fake::control<QRadioButton>(f, "RBDirectionCountCCW")->setChecked(true);
    fake::control<QRadioButton>(f, "RBScalingScale")->setChecked(true);
    fake::control<QRadioButton>(f, "RBVelocityRPM")->setChecked(true);
    fake::control<QLineEdit>(f, "UnitPerSpanTB")->setText("1000");
}
}  // namespace

// Each session test builds its own SessionRig, calls ready(), and then plays user and device in
// turn: clicks, advance() for the clock in milliseconds, deliver() for replies. The socket's list
// of sent frames is empty after ready(), so counts and indexes start at the test's first request.
// boxes() hands over the message boxes gathered so far and empties the list, so a test that needs
// them twice keeps the result in a variable.
class PollingParametersTest : public QObject {
    Q_OBJECT
private slots:
    // Stopping keeps the place in the alternation. One tick asks for the position, and after stop
    // and start the next tick asks for the velocity instead of beginning with the position again.
    void alternationAcrossStartStopStart() {
        SessionRig r;
        r.ready();
        r.ui<QPushButton>("Button5")->click();
        QCOMPARE(r.ui<QPushButton>("Button5")->text(), QStringLiteral("Stop Poll"));
        QVERIFY(r.socket().sent.empty());  // the click itself sends nothing
        r.advance(10);
        QCOMPARE(pathOf(r.lastSent()), kPosition);
        r.socket().deliver(valueReply(12345));
        QCOMPARE(r.ui<QLabel>("Label8")->text(), QStringLiteral("12345"));
        r.ui<QPushButton>("Button5")->click();  // stop after one tick
        QCOMPARE(r.ui<QPushButton>("Button5")->text(), QStringLiteral("Start Poll"));
        // Ten poll periods pass while stopped; the count of one shows that none of them sent a
        // request.
        r.advance(100);
        QCOMPARE(r.socket().sent.size(), size_t(1));
        r.ui<QPushButton>("Button5")->click();
        r.advance(10);
        QCOMPARE(pathOf(r.lastSent()), kVelocity);  // the count goes on
        r.socket().deliver(valueReply(-1));
        QCOMPARE(r.ui<QLabel>("Label9")->text(), QStringLiteral("-1"));
        r.advance(10);
        QCOMPARE(pathOf(r.lastSent()), kPosition);
    }

    // Ticks that fall due while a request is out are merged into one pending request rather than
    // queued, so a slow device is not met by a burst once it answers.
    void aTickSendsNothingWhileAnAnswerIsAwaited() {
        SessionRig r;
        r.ready();
        r.ui<QPushButton>("Button5")->click();
        r.advance(10);
        // The first tick came at 10 ms, so moving on to 45 ms covers the ticks at 20, 30 and 40.
        r.advance(35);  // three ticks with the first answer still out
        QCOMPARE(r.socket().sent.size(), size_t(1));
        r.socket().deliver(valueReply(7));
        // The held tick goes out with the answer, asking for the other value.
        QCOMPARE(r.socket().sent.size(), size_t(2));
        QCOMPARE(pathOf(r.lastSent()), kVelocity);
        r.socket().deliver(valueReply(8));
        QCOMPARE(r.ui<QLabel>("Label8")->text(), QStringLiteral("7"));
        QCOMPARE(r.ui<QLabel>("Label9")->text(), QStringLiteral("8"));
        // The tick count drives the alternation and grows with requests sent, not with timer
        // periods: four periods have passed but it stands at 2. Counting held ticks too would make
        // the sequence skip values.
        QCOMPARE(r.form->conversation().pollTickCount(), 2);
    }

    // Each value goes into its label as its reply is handled: nothing is held
    // back for a paint period, and the last one stays.
    void everyValueGoesIntoItsLabelAsItComes() {
        // The loop gives odd rounds to the position and even ones to the velocity. Round 1
        // delivers 1001 to Label8, round 2 delivers -2 to Label9, and the last position, from
        // round 99, is 1099.
        SessionRig r;
        r.ready();
        std::vector<std::int32_t> heard;
        // Counts how often the form announces a position. The 50 velocity replies must not raise
        // this signal, so 50 entries are expected for 100 replies.
        QObject::connect(r.form.get(), &TChatForm::positionRead, [&](std::int64_t, std::int32_t v) { heard.push_back(v); });
        r.ui<QPushButton>("Button5")->click();
        std::int32_t last = 0;
        int positions = 0, velocities = 0;
        for (int i = 1; i <= 100; ++i) {  // one second at 100 requests a second
            r.advance(10);
            // The kind of value is taken from the request that really went out, not from the round
            // number, so the reply fits the request; the totals after the loop then prove the even
            // split.
            const bool position = pathOf(r.lastSent()) == kPosition;
            const std::int32_t v = position ? 1000 + i : -i;
            r.socket().deliver(valueReply(v));
            QCOMPARE(r.ui<QLabel>(position ? "Label8" : "Label9")->text(), QString::number(v));
            if (position) last = v;
            ++(position ? positions : velocities);
        }
        QCOMPARE(positions, 50);
        QCOMPARE(velocities, 50);
        QCOMPARE(heard.size(), size_t(50));
        // Stopping must leave the last position in the label and not reset it.
        r.ui<QPushButton>("Button5")->click();
        QCOMPARE(r.ui<QLabel>("Label8")->text(), QString::number(last));
    }

    // A device that says nothing leads to one message, and the poll stops itself: the button
    // returns to its start text and the timer is off, so no further box can follow.
    void silentDeviceGivesOneTimeout() {
        SessionRig r;
        r.ready();
        r.ui<QPushButton>("Button5")->click();
        r.advance(10);
        // The request left at 10 ms, so 1009 ms is the last moment without a message and 1010 ms
        // brings it. The ticks held in between must not push the deadline back.
        r.advance(999);  // the timeout counts from the first unanswered request
        QVERIFY(r.boxes().empty());
        r.advance(1);
        auto boxes = r.boxes();
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].text, QStringLiteral("Ehernet IP command timeout."));
        QCOMPARE(r.ui<QPushButton>("Button5")->text(), QStringLiteral("Start Poll"));
        QVERIFY(!r.pollTimer().enabled());
        r.advance(5000);
        QVERIFY(r.boxes().empty());
        QCOMPARE(r.socket().sent.size(), size_t(1));
        // Start again: the poll resumes.
        r.ui<QPushButton>("Button5")->click();
        r.advance(10);
        QCOMPARE(r.socket().sent.size(), size_t(2));
    }

    // An error reply does not count as an answer for the timeout. The label keeps its 0, and the
    // deadline set by the request at 10 ms still expires at 1010 ms, although the device did
    // reply.
    void refusedPollRequestEndsInTheTimeout() {
        SessionRig r;
        r.ready();
        r.ui<QPushButton>("Button5")->click();
        r.advance(10);
        r.socket().deliver(sendRRDataReply(0x8E, 0x14, 0));
        QCOMPARE(r.ui<QLabel>("Label8")->text(), QStringLiteral("0"));
        r.advance(1000);
        QCOMPARE(r.boxes().size(), size_t(1));
    }

    // Walks a write through a running poll: the Set leaves beside the open position request, the
    // Save leaves on the Set's reply, and the message waits for the Save's reply. Ticks are held
    // through both steps, so no poll request gets between Set and Save.
    void writeDuringPollingEndsWithItsMessageAndNothingIsMisrouted() {
        SessionRig r;
        r.ready();
        r.ui<QPushButton>("Button5")->click();
        r.advance(10);  // position request out
        selectAll(*r.form);
        r.ui<QPushButton>("Button2")->click();  // goes out at once
        QCOMPARE(paths(r.socket().sent), (std::vector<Path>{kPosition, kParamSet}));
        const enip::Bytes& set = r.lastSent();
        // The parameter record begins at byte 48 of the frame. The units 1000 are 0x3E8, sent
        // lowest byte first as E8 03 00 from the record's third byte.
        QCOMPARE(enip::Bytes(set.begin() + 48, set.end()), (enip::Bytes{0x01, 0x01, 0xE8, 0x03, 0x00, 0x00, 0x0F, 0x1F}));
        // Two requests are open here, the position first and the Set second. This reply must be
        // matched to the older one; otherwise 555 would be taken as the Set's answer.
        r.socket().deliver(valueReply(555));  // answers the poll
        QCOMPARE(r.ui<QLabel>("Label8")->text(), QStringLiteral("555"));
        r.advance(30);  // ticks held: the Set is out
        QCOMPARE(r.socket().sent.size(), size_t(2));
        r.socket().deliver(sendRRDataReply(0x90, 0, 0));
        QCOMPARE(pathOf(r.lastSent()), kSave);
        r.advance(30);  // still held while the Save is out
        QCOMPARE(r.socket().sent.size(), size_t(3));
        r.socket().deliver(sendRRDataReply(0x96, 0, 0));
        // The Save's reply does two things at once: it brings up the message and lets the held
        // tick out, which is why a velocity request is already the last frame sent.
        auto boxes = r.boxes();
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].text, QStringLiteral("Parameter configuration written successfully."));
        // Polling resumes with the next value in the alternation.
        QCOMPARE(pathOf(r.lastSent()), kVelocity);
        r.socket().deliver(valueReply(-9));
        QCOMPARE(r.ui<QLabel>("Label9")->text(), QStringLiteral("-9"));
        QVERIFY(r.boxes().empty());
    }

    // With a position request and a parameter read both open, each reply must reach its own
    // handler, although both carry the code 0x8E. Label9 staying at 0 shows that the record was
    // not taken for the next poll value.
    void readDuringPollingIsNeverShownAsAValue() {
        SessionRig r;
        r.ready();
        r.ui<QPushButton>("Button5")->click();
        r.advance(10);
        r.ui<QPushButton>("Button1")->click();
        r.socket().deliver(valueReply(42));
        // The record reads back as direction 1 (counter-clockwise), units 10 00 00, which is 16,
        // and the pair 05 1F, which selects RBVelocityMSec.
        r.socket().deliver(sendRRDataReply(0x8E, 0, 0, {1, 0, 0x10, 0, 0, 0, 0x05, 0x1F}));
        QCOMPARE(r.ui<QLabel>("Label8")->text(), QStringLiteral("42"));
        QCOMPARE(r.ui<QLabel>("Label9")->text(), QStringLiteral("0"));
        QVERIFY(r.ui<QRadioButton>("RBDirectionCountCCW")->isChecked());
        QVERIFY(r.ui<QRadioButton>("RBVelocityMSec")->isChecked());
        QCOMPARE(r.ui<QLineEdit>("UnitPerSpanTB")->text(), QStringLiteral("16"));
    }

    // A Save whose reply is missing holds the ticks for a limited time. Polling is still held
    // after 1500 ms and has resumed by 2100 ms, so the wait ends somewhere between the two.
    void unansweredSaveDoesNotStallPollingForever() {
        SessionRig r;
        r.ready();
        selectAll(*r.form);
        r.ui<QPushButton>("Button2")->click();
        r.socket().deliver(sendRRDataReply(0x90, 0, 0));
        QCOMPARE(pathOf(r.lastSent()), kSave);
        r.ui<QPushButton>("Button5")->click();
        r.advance(1500);
        QCOMPARE(r.socket().sent.size(), size_t(2));  // held while the Save may still come
        r.advance(600);
        QCOMPARE(pathOf(r.lastSent()), kPosition);
        QVERIFY(r.boxes().empty());  // no message of its own
    }

    // The answered poll must not take the read's deadline with it. The read goes out at 15 ms, and
    // the clock ends at 1115 ms, past the one second it is allowed.
    void timeoutStillReportedWhenAPollReplyStopsTheTimer() {
        SessionRig r;
        r.ready();
        r.ui<QPushButton>("Button5")->click();
        r.advance(10);
        r.advance(5);
        r.ui<QPushButton>("Button1")->click();  // read parameters, never answered
        r.socket().deliver(valueReply(1));
        QVERIFY(r.form->conversation().commandDeadline().has_value());  // the read is still out
        r.advance(1100);
        auto boxes = r.boxes();
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].text, QStringLiteral("Ehernet IP command timeout."));
    }

    // The order of the checks decides which message appears when several things are wrong: first
    // the three choices, then whether the text is an integer, then its range. The "plain" and
    // "error" kinds tell the program's own messages from the conversion error.
    void writeChecksInOrder_data() {
        QTest::addColumn<int>("selected");  // how many groups have a choice
        QTest::addColumn<QString>("units");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("none selected") << 0 << "1" << "plain" << "Select parameters.";
        QTest::newRow("no scaling") << 1 << "1" << "plain" << "Select parameters.";
        QTest::newRow("no velocity") << 2 << "1" << "plain" << "Select parameters.";
        // From here on all three groups have a choice, so the text of the units is reached and is
        // the sole reason for the refusal.
        QTest::newRow("abc") << 3 << "abc" << "error" << "'abc' is not a valid integer value.";
        QTest::newRow("empty") << 3 << "" << "error" << "'' is not a valid integer value.";
        QTest::newRow("bad text before a missing choice") << 0 << "abc" << "plain" << "Select parameters.";
        // The units fill three bytes; a value they cannot hold is refused, not
        // cut down to its lowest 24 bits.
        const QString range = QStringLiteral("Measuring units per Span must be between 0 and 16777215.");
        // The smallest value that needs a fourth byte: 16777216 is 2 to the power of 24. Cut to 24
        // bits it would read as 0.
        QTest::newRow("16777216") << 3 << "16777216" << "plain" << range;
        QTest::newRow("16777217 not written as 1") << 3 << "16777217" << "plain" << range;
        QTest::newRow("-1") << 3 << "-1" << "plain" << range;
        QTest::newRow("-5 not written as 16777211") << 3 << "-5" << "plain" << range;
        // Eight hex digits fill 32 bits and are read as a signed number, so this text converts
        // without an error and then fails the range check as -1.
        QTest::newRow("$FFFFFFFF is -1") << 3 << "$FFFFFFFF" << "plain" << range;
        QTest::newRow("0x1000000") << 3 << "0x1000000" << "plain" << range;
        QTest::newRow("2147483647") << 3 << "2147483647" << "plain" << range;
        QTest::newRow("out of range before a missing choice") << 2 << "-5" << "plain" << "Select parameters.";
        // 99999999999 does not fit in 32 bits, so it fails at the conversion and the range check
        // is not reached.
        QTest::newRow("no integer is still the conversion error")
            << 3 << "99999999999" << "error" << "'99999999999' is not a valid integer value.";
    }
    void writeChecksInOrder() {
        QFETCH(int, selected);
        QFETCH(QString, units);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        SessionRig r;
        r.ready();
        // The choices build on each other: a count of 2 sets direction and scaling and leaves
        // velocity open, so each row below 3 lacks at least the velocity.
        if (selected > 0) r.ui<QRadioButton>("RBDirectionCountCW")->setChecked(true);
        if (selected > 1) r.ui<QRadioButton>("RBScalingFullRes")->setChecked(true);
        if (selected > 2) r.ui<QRadioButton>("RBVelocitySec")->setChecked(true);
        r.ui<QLineEdit>("UnitPerSpanTB")->setText(units);
        r.ui<QPushButton>("Button2")->click();
        auto boxes = r.boxes();
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].kind, kind);
        QCOMPARE(boxes[0].text, message);
        // A refused write must stop before the network: no Set may have left.
        QVERIFY(r.socket().sent.empty());
    }

    // The accepted range ends at 0 and 16777215, and the text may be decimal, hexadecimal with $
    // or 0x, or start with a space. The byte arrays are given their length because a zero byte
    // would otherwise end the string early.
    void unitsAsSent_data() {
        QTest::addColumn<QString>("units");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("16777215") << "16777215" << QByteArray("\xFF\xFF\xFF", 3);
        QTest::newRow("$FFFFFF") << "$FFFFFF" << QByteArray("\xFF\xFF\xFF", 3);
        QTest::newRow("0") << "0" << QByteArray("\0\0\0", 3);
        QTest::newRow("-0") << "-0" << QByteArray("\0\0\0", 3);
        // 65536 is 0x010000, so its single set bit lands in the third byte; a wrong byte order
        // would show here.
        QTest::newRow("65536") << "65536" << QByteArray("\0\0\x01", 3);
        QTest::newRow("0x10") << "0x10" << QByteArray("\x10\0\0", 3);
        QTest::newRow("$10") << "$10" << QByteArray("\x10\0\0", 3);
        QTest::newRow(" 1000") << " 1000" << QByteArray("\xE8\x03\0", 3);
    }
    void unitsAsSent() {
        QFETCH(QString, units);
        QFETCH(QByteArray, bytes);
        SessionRig r;
        r.ready();
        selectAll(*r.form);
        r.ui<QLineEdit>("UnitPerSpanTB")->setText(units);
        r.ui<QPushButton>("Button2")->click();
        QVERIFY(r.boxes().empty());
        QCOMPARE(r.socket().sent.size(), size_t(1));
        const auto& f = r.lastSent();
        // The units follow the record's first two bytes, so they start at byte 50 of the frame.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(f.data()) + 50, 3), bytes);
    }

    // A refusal ends the write at the step where it happens. A refused Set leads to no Save, and a
    // refused Save gives its own message in place of the success one.
    void refusedSetAndSave() {
        SessionRig r;
        r.ready();
        selectAll(*r.form);
        r.ui<QPushButton>("Button2")->click();
        r.socket().deliver(sendRRDataReply(0x90, 0x09, 0));
        auto boxes = r.boxes();
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].text, QStringLiteral("Commanad Set configuration failed."));
        QCOMPARE(r.socket().sent.size(), size_t(1));  // no Save
        // Two seconds are well past the command timeout, so a deadline left running after the
        // refusal would show up as a second box.
        r.advance(2000);
        QVERIFY(r.boxes().empty());  // and no timeout afterwards

        // The same form must accept another write after a refused one; this time the Set succeeds
        // and the Save fails.
        r.ui<QPushButton>("Button2")->click();
        r.socket().deliver(sendRRDataReply(0x90, 0, 0));
        r.socket().deliver(sendRRDataReply(0x96, 0x08, 0));
        boxes = r.boxes();
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].text, QStringLiteral("Commanad Save configuration failed."));
    }

    // Handling a reply may open a box, and the box runs the event loop, so another reply can
    // arrive before the first handler returns. Each request must be matched before its handler
    // runs; otherwise the nested velocity reply would be paired with the wrong request.
    void repliesReadDuringAMessageBoxKeepTheirRequests() {
        SessionRig r;
        r.ready();
        r.ui<QPushButton>("Button5")->click();
        r.advance(10);  // the position request
        r.ui<QAction>("SwitchtoModbusTCP1")->trigger();
        r.advance(10);  // a tick held behind both
        // The box of the switch's reply runs the loop; the velocity reply
        // arrives inside it, after the position reply of the same read.
        bool once = false;
        r.platform.recorder.onBox = [&] {
            // Lets the hook deliver its reply once, even if another box were to open.
            if (once) return;
            once = true;
            r.socket().deliver(valueReply(-24));
        };
        // Both replies arrive in one read: the position value, then the switch's acknowledgement.
        // The held tick must send the velocity request before the box opens, or the -24 delivered
        // inside it would have no request to answer.
        enip::Bytes batch = valueReply(10);
        const enip::Bytes sw = sendRRDataReply(0x90, 0, 0);
        batch.insert(batch.end(), sw.begin(), sw.end());
        r.socket().deliver(batch);
        QCOMPARE(r.ui<QLabel>("Label8")->text(), QStringLiteral("10"));
        QCOMPARE(r.ui<QLabel>("Label9")->text(), QStringLiteral("-24"));
        QCOMPARE(r.boxes().size(), size_t(1));
        QVERIFY(once);
    }

    // Ticks and replies go on while a reply's box is open, and the labels
    // keep changing behind it: nothing waits for the handler to return.
    void pollingGoesOnWhileABoxIsOpen_data() {
        // Runs both outcomes of a write against a device that echoes the request's context and one
        // that does not. Without the echo, a reply has to find its request by other means, and
        // polling must go on just the same.
        QTest::addColumn<bool>("echo");
        QTest::addColumn<QString>("box");
        for (bool echo : {true, false}) {
            const char* device = echo ? "echoing device" : "no context echoed";
            QTest::newRow(qPrintable(QStringLiteral("%1, parameters written").arg(QLatin1String(device))))
                << echo << QStringLiteral("Parameter configuration written successfully.");
            QTest::newRow(qPrintable(QStringLiteral("%1, parameter set refused").arg(QLatin1String(device))))
                << echo << QStringLiteral("Commanad Set configuration failed.");
        }
    }
    void pollingGoesOnWhileABoxIsOpen() {
        QFETCH(bool, echo);
        QFETCH(QString, box);
        SessionRig r;
        r.ready();
        // The expected message also sets the device's behaviour: a row expecting the failure text
        // makes it refuse the Set, so no Save follows.
        const bool refuse = box.startsWith(QLatin1String("Commanad"));
        auto answer = [&](const enip::Bytes& request, enip::Bytes reply) {
            r.socket().deliver(echo ? fake::echoing(request, std::move(reply)) : std::move(reply));
        };
        // The device answers each request at once, a poll value naming the request it answers.
        std::size_t answered = 0;
        // Works through the sent frames from where it last stopped. The size is read again on each
        // pass because a delivered reply can send the next request, as the Set's reply does with
        // the Save.
        auto answerAll = [&] {
            while (answered < r.socket().sent.size()) {
                // The index moves on before the delivery, since a box opened there calls this
                // function again; a later increment would answer the same request twice.
                const std::size_t n = answered++;  // a box may open inside the delivery
                // The frame is copied because requests sent during the delivery can make the
                // vector move its contents, which would leave a reference dangling.
                const enip::Bytes req = r.socket().sent[n];
                const Path p = pathOf(req);
                // The reply carries the request's index in the list of sent frames, negated for
                // the velocity. A position request at index 6 is answered with 6, so the label's
                // text leads back to its request.
                if (p == kPosition || p == kVelocity)
                    answer(req, valueReply(static_cast<std::int32_t>(n) * (p == kPosition ? 1 : -1)));
                else if (p == kParamSet) answer(req, sendRRDataReply(0x90, refuse ? 0x09 : 0, 0));
                else if (p == kSave) answer(req, sendRRDataReply(0x96, 0, 0));
            }
        };
        std::vector<std::int64_t> pollSent;  // when each poll request went out while the box was open
        QStringList shownBehind;
        bool inBox = false;
        r.platform.recorder.onBox = [&] {
            // Keeps a box opened inside the loop below from starting a second loop of 2.5 seconds
            // within the first.
            if (inBox) return;
            inBox = true;
            for (int ms = 0; ms < 2500; ++ms) {
                // Frames added by this one millisecond step are those from this index on. They are
                // stamped before answerAll runs, so a request released by a reply is left out and
                // would show as a gap.
                const std::size_t before = r.socket().sent.size();
                r.advance(1);
                for (std::size_t i = before; i < r.socket().sent.size(); ++i)
                    if (pathOf(r.socket().sent[i]) == kPosition || pathOf(r.socket().sent[i]) == kVelocity)
                        pollSent.push_back(r.platform.clock.now);
                answerAll();
                shownBehind << r.ui<QLabel>("Label8")->text();
            }
            inBox = false;
        };
        r.ui<QPushButton>("Button5")->click();
        // Ticks fall due at 10, 20 and 30 ms but a single position request is out; answering it
        // releases the held velocity request, which answerAll then answers as well. The write thus
        // starts with no poll request open.
        r.advance(30);
        answerAll();
        selectAll(*r.form);
        r.ui<QPushButton>("Button2")->click();
        answerAll();
        const auto boxes = r.boxes();
        // One box in all: neither the poll nor the write may have run into its timeout during the
        // 2.5 seconds.
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].text, box);
        // A 10 ms pace all through the box's 2.5 s.
        QVERIFY2(pollSent.size() >= 240, qPrintable(QString::number(pollSent.size())));
        std::int64_t gap = 0;
        for (std::size_t i = 1; i < pollSent.size(); ++i) gap = std::max(gap, pollSent[i] - pollSent[i - 1]);
        QVERIFY2(gap <= 10, qPrintable(QString::number(gap)));
        // The label is sampled each millisecond, so every value appears many times. At one
        // position every 20 ms, 2500 ms give about 125 different values, against the 100 required.
        shownBehind.removeDuplicates();
        QVERIFY(shownBehind.size() > 100);
        // Every value shown names a position request.
        for (const QString& v : shownBehind) QCOMPARE(pathOf(r.socket().sent[v.toULongLong()]), kPosition);
    }

    // A record is taken whole or not at all. The units would be valid as 16, yet the field keeps
    // its 1 because another byte fails.
    void readRecordThatFailsTheChecksChangesNothing() {
        SessionRig r;
        r.ready();
        r.ui<QPushButton>("Button1")->click();
        // The first byte, 2, is the one at fault; the closing 0F 1F is the pair a write sends for
        // RBVelocityRPM.
        r.socket().deliver(sendRRDataReply(0x8E, 0, 0, {2, 0, 0x10, 0, 0, 0, 0x0F, 0x1F}));
        QVERIFY(!r.ui<QRadioButton>("RBDirectionCountCW")->isChecked());
        QVERIFY(!r.ui<QRadioButton>("RBDirectionCountCCW")->isChecked());
        QCOMPARE(r.ui<QLineEdit>("UnitPerSpanTB")->text(), QStringLiteral("1"));
        QVERIFY(r.boxes().empty());
        // The bad record still counts as the reply to the read, so no deadline stays behind to
        // raise a timeout later.
        QVERIFY(!r.form->conversation().commandDeadline().has_value());
    }
};

// The moc output is included after this line because the Q_OBJECT class is defined in a .cpp file,
// and its meta-object code needs to see that definition.
QTEST_MAIN(PollingParametersTest)
#include "test_polling_parameters.moc"
