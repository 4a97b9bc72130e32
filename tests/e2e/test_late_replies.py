#!/usr/bin/env python3
"""Replies that come late, never, or refused: the real window against encoder-sim.

A reply that comes after its command timeout is still its own: it may be
shown, but never as the answer to a newer request. Every box shown is checked
in order, once each, and every value shown in Label8 (position) and Label9
(velocity) is checked against what the device sent for that attribute (the
simulator's log).

Timing margins are the device's: the simulator's --latency counts from the
request's arrival, so scheduler delay only makes a reply later. A 1200 ms
reply is 200 ms past the timeout; the 960 ms case is checked on the wire
(tshark in the configurator's namespace) so that a reply the load itself made
late is not held against the program.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lab as labmod  # noqa: E402
from test_parameters_polling import (  # noqa: E402
    FORM_INITIAL, FORM_WRITTEN, INITIAL, MAC, POSITION, RPM, VELOCITY, Checks, Session, controls, replies)

TIMEOUT = "Ehernet IP command timeout."
WRITTEN_OK = "Parameter configuration written successfully."
IP_OK = ("IP configuration written successfully. You must cycle the power to the device "
         "in order for the changes to take effect.")
MODBUS_OK = "The module configured  successfully as Modbus/TCP device."
NEW_IP = ("192.168.0.77", "255.255.255.0", "192.168.0.1")
# The switch needs a product and revision that have it.
SWITCHABLE = ["--product-code", "20", "--revision", "1.10"]
# The parameter record's first four bytes read as a number.
RECORD_AS_NUMBER = int.from_bytes(bytes.fromhex(INITIAL)[:4], "little")


class Watch:
    """Samples the labels and collects the boxes while the test waits."""

    def __init__(self, session):
        self.s = session
        self.positions, self.velocities = [], []

    def sample(self):
        c = self.s.c()
        self.positions.append(int(c["Label8"]["text"]))
        self.velocities.append(int(c["Label9"]["text"]))
        return c

    def until(self, cond, timeout=10.0, every=40):
        """Samples until cond(controls) holds; fails after timeout seconds."""
        waited = 0
        while True:
            c = self.sample()
            if cond(c):
                return c
            if waited > timeout * 1000:
                raise AssertionError("condition not met within %ss; boxes %r; labels %s / %s"
                                     % (timeout, self.s.shown, c["Label8"]["text"], c["Label9"]["text"]))
            self.s.drv.wait(every)
            waited += every

    def for_ms(self, ms, every=40):
        for _ in range(max(1, ms // every)):
            self.s.drv.wait(every)
            self.sample()
            self.s.messages()

    def boxes(self, n, timeout=10.0):
        """Waits until n boxes have been shown in all; returns their texts."""
        self.until(lambda c: len(self.s.texts()) >= n, timeout)
        return self.s.texts()


def connect(s, watch):
    s.drv.click("SpeedButton12")
    watch.until(lambda c: c["Label21"]["text"] == MAC and c["Button5"]["enabled"], timeout=15)


class LateChecks(Checks):
    def assert_labels_true(self, watch, log, need=("position", "velocity")):
        """No label ever showed a value the device did not send for its attribute."""
        pos, vel = set(replies(log, POSITION)), set(replies(log, VELOCITY))
        shown_pos, shown_vel = set(watch.positions) - {0}, set(watch.velocities) - {0}
        if "position" in need:
            self.assertTrue(shown_pos, "no position was shown")
        if "velocity" in need:
            self.assertTrue(shown_vel, "no velocity was shown")
        self.assertEqual(shown_pos - pos, set(), "Label8 showed values never sent as the position")
        self.assertEqual(shown_vel - vel, set(), "Label9 showed values never sent as the velocity")
        self.assertNotIn(RECORD_AS_NUMBER, watch.positions + watch.velocities)

    def assert_quiet(self, s, watch, expected, ms=1500):
        """Nothing more than `expected` is shown for ms."""
        watch.for_ms(ms)
        self.assertEqual(s.texts(), expected)


class LateReplies(LateChecks):
    """Case 1: the device answers every request after 1200 ms."""

    def late_lab(self, extra=()):
        return labmod.Lab(devices=1, sim_options=["--latency", "1200", "--rpm", RPM] + list(extra))

    def connect_late(self, s, watch):
        # The MAC read is the first Get: it times out, its late reply is shown.
        connect(s, watch)
        self.assertEqual(s.texts(), [TIMEOUT])

    def test_poll_restarted_after_each_timeout_keeps_the_labels_true(self):
        with self.late_lab() as lab:
            s = Session(lab)
            watch = Watch(s)
            s.drv.click("SpeedButton12")
            self.assertEqual(watch.boxes(1, timeout=15), [TIMEOUT])
            # The timeout, then Start Poll at once, five times over: each
            # poll request times out in its turn, each late reply lands in
            # its own label.
            rounds = 5
            for n in range(1, rounds + 1):
                s.drv.click("Button5")
                self.assertEqual(watch.boxes(n + 1), [TIMEOUT] * (n + 1))
                self.assertEqual(s.c()["Button5"]["text"], "Start Poll")
            watch.until(lambda c: c["Label21"]["text"] == MAC)
            self.assert_quiet(s, watch, [TIMEOUT] * (rounds + 1), ms=2000)
            log = s.log()
            self.assert_labels_true(watch, log)
            # Requests in turn, one poll request at a time: position,
            # velocity, ... Each reply is paired by its sender context, so
            # the next one goes out at Start Poll without waiting for the
            # late reply; it never waits less than its own timeout.
            polls = [e for e in log if e.get("path") in (POSITION, VELOCITY)]
            self.assertEqual([e["path"][2] for e in polls], [10, 24, 10, 24, 10])
            for a, b in zip(polls, polls[1:]):
                self.assertGreaterEqual(b["t"] - a["t"], 0.95, "a poll request went out within its predecessor's timeout")
            # The last late reply reached its label.
            self.assertEqual(s.c()["Label8"]["text"], str(replies(log, POSITION)[-1]))
            self.assertEqual(s.c()["Label9"]["text"], str(replies(log, VELOCITY)[-1]))

    def test_late_parameter_record_then_poll(self):
        with self.late_lab() as lab:
            s = Session(lab)
            watch = Watch(s)
            self.connect_late(s, watch)
            s.set_form(FORM_WRITTEN, "5")
            s.drv.click("Button1")
            self.assertEqual(watch.boxes(2), [TIMEOUT, TIMEOUT])
            s.drv.click("Button5")
            # The record's late reply fills the form; the position read that
            # waited for it then times out in its turn.
            self.assertEqual(watch.boxes(3), [TIMEOUT] * 3)
            watch.until(lambda c: c["Label8"]["text"] != "0")
            self.assertEqual(s.form(), (FORM_INITIAL, "4096"))
            self.assert_quiet(s, watch, [TIMEOUT] * 3)
            log = s.log()
            self.assert_labels_true(watch, log, need=("position",))
            self.assertEqual(s.c()["Label8"]["text"], str(replies(log, POSITION)[-1]))
            self.assertEqual([e["reply"] for e in log if e.get("path") == [4, 102, 3]], [INITIAL])

    def test_late_ip_reply_is_not_the_switch_success(self):
        with self.late_lab(SWITCHABLE) as lab:
            s = Session(lab)
            watch = Watch(s)
            self.connect_late(s, watch)
            for name, value in zip(("RIPEdit1", "RIPEdit2", "RIPEdit3"), NEW_IP):
                s.drv.type(name, value)
            s.drv.click("Button6")
            self.assertEqual(watch.boxes(2), [TIMEOUT, TIMEOUT])
            s.drv.wait(80)
            s.drv.click("SwitchtoModbusTCP1")
            # The IP reply is the IP's; the switch, sent after it, times out
            # and its own late reply is its success.
            expected = [TIMEOUT, TIMEOUT, IP_OK, TIMEOUT, MODBUS_OK]
            self.assertEqual(watch.boxes(len(expected)), expected)
            self.assert_quiet(s, watch, expected, ms=2000)
            # Paired by sender context, the switch need not wait for the IP
            # reply: it goes out when clicked, and neither reply is taken
            # for the other's.
            writes = [e for e in s.log() if e["kind"] == "Set"]
            self.assertEqual([(e["op"], e["status"]) for e in writes], [("set-ip", 0), ("switch", 0)])
            self.assertNotEqual(writes[0]["context"], writes[1]["context"])
            self.assertIn("pending address 192.168.0.77", lab.sim_output(0))


class WithinTheTimeout(LateChecks):
    """Case 2: a device answering in 960 ms is never timed out."""

    CONNECTS = 6
    LATENCY_MS = 960
    # A reply the wire shows this late was made late by the machine's load,
    # not by the device; such a connect proves nothing either way.
    WIRE_LIMIT_S = 0.985

    def wire_gaps(self, cap):
        """Seconds from each Get or Set to the next SendRRData reply, on the wire."""
        rows = cap.read("-Y", "enip.command == 0x006f", "-T", "fields", "-e", "frame.time_relative",
                        "-e", "tcp.dstport", "-E", "separator=,").split()
        gaps, sent = [], None
        for row in rows:
            t, dport = row.split(",")
            if dport == "44818":
                sent = float(t)
            elif sent is not None:
                gaps.append(float(t) - sent)
                sent = None
        return gaps

    def test_connects_and_poll_at_960_ms(self):
        with labmod.Lab(devices=1, sim_options=["--latency", str(self.LATENCY_MS), "--rpm", RPM]) as lab, \
                lab.capture() as cap:
            s = Session(lab)
            watch = Watch(s)
            for _ in range(self.CONNECTS):
                connect(s, watch)
                watch.for_ms(200)
                s.drv.click("Disconnect1")
                watch.until(lambda c: c["StatusBar1"]["text"] == "Idle...")
            connect(s, watch)
            s.drv.click("Button5")
            watch.for_ms(5000)
            s.drv.click("Button5")
            watch.for_ms(1200)
            log = s.log()
            gaps = self.wire_gaps(cap)
            self.assertGreaterEqual(len(gaps), self.CONNECTS + 1 + 4, gaps)
            self.assertGreaterEqual(min(gaps), self.LATENCY_MS / 1000.0, gaps)
            slow = [g for g in gaps if g >= self.WIRE_LIMIT_S]
            fast = len(gaps) - len(slow)
            # The claim stands only if the load left most replies in time.
            self.assertGreaterEqual(fast, len(gaps) - 2, "the machine delayed replies: %r" % gaps)
            if not slow:
                self.assertEqual(s.texts(), [], "a reply in %d ms was taken for a timeout; wire gaps %r"
                                 % (self.LATENCY_MS, gaps))
            else:
                self.assertLessEqual(len(s.texts()), len(slow), (s.texts(), gaps))
            self.assert_labels_true(watch, log)


class Unanswered(LateChecks):
    """Case 3: a Set or a Get that is never answered ends in one timeout, every time."""

    RUNS = 4

    def test_unanswered_set_during_poll(self):
        with labmod.Lab(devices=1, sim_options=["--silent", "set-params", "--latency", "5",
                                                "--rpm", RPM]) as lab:
            s = Session(lab).connect()
            watch = Watch(s)
            s.set_form(FORM_WRITTEN, "1000")
            for run in range(1, self.RUNS + 1):
                with self.subTest(run=run):
                    s.drv.click("Button5")
                    watch.for_ms(300)
                    s.drv.click("Button2")
                    self.assertEqual(watch.boxes(run), [TIMEOUT] * run)
                    self.assertEqual(s.c()["Button5"]["text"], "Start Poll")
                    # Past the late wait: the Set is forgotten, nothing more.
                    self.assert_quiet(s, watch, [TIMEOUT] * run, ms=2500)
            log = s.log()
            self.assertEqual([(e["kind"], e["status"]) for e in log if e["kind"] in ("Set", "Save")],
                             [("Set", None)] * self.RUNS)
            self.assert_labels_true(watch, log)

    def test_velocity_never_answered(self):
        with labmod.Lab(devices=1, sim_options=["--silent", "get-velocity", "--rpm", RPM]) as lab:
            s = Session(lab).connect()
            watch = Watch(s)
            for run in range(1, self.RUNS + 1):
                with self.subTest(run=run):
                    mark = len(s.log())
                    s.drv.click("Button5")
                    self.assertEqual(watch.boxes(run), [TIMEOUT] * run)
                    self.assertEqual(s.c()["Button5"]["text"], "Start Poll")
                    self.assert_quiet(s, watch, [TIMEOUT] * run, ms=2500)
                    # One position, the velocity that never came, and no
                    # polling at the pace of the timeouts after it.
                    self.assertEqual([(e["path"], e["status"]) for e in s.log()[mark:]],
                                     [(POSITION, 0), (VELOCITY, None)])
            self.assert_labels_true(watch, s.log(), need=("position",))
            self.assertEqual(set(watch.velocities), {0})


class Refused(LateChecks):
    """Case 4: a refused read is reported by the timeout, with or without polling."""

    def test_refused_parameter_read(self):
        for polling in (False, True):
            with self.subTest(polling=polling), labmod.Lab(
                    devices=1, sim_options=["--refuse", "get-params", "--latency", "5", "--rpm", RPM]) as lab:
                s = Session(lab).connect()
                watch = Watch(s)
                s.set_form(FORM_WRITTEN, "5")
                if polling:
                    s.drv.click("Button5")
                    watch.for_ms(300)
                s.drv.click("Button1")
                self.assertEqual(watch.boxes(1), [TIMEOUT])
                self.assertEqual(s.c()["Button5"]["text"], "Start Poll")
                self.assert_quiet(s, watch, [TIMEOUT], ms=2500)
                # The refusal filled nothing in.
                self.assertEqual(s.form(), (FORM_WRITTEN, "5"))
                log = s.log()
                self.assertEqual([e["status"] for e in log if e.get("path") == [4, 102, 3]], [8])
                if polling:
                    self.assert_labels_true(watch, log)


if __name__ == "__main__":
    labmod.main()
