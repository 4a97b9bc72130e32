#!/usr/bin/env python3
"""Encoder parameters and live polling: the real windows against encoder-sim.

The driver runs the program in the configurator's namespace and connects to
the simulated encoder at 192.168.0.50. What the device really received and
answered comes from the simulator's log (one JSON line per request), so every
value the window shows is checked against a reply the device sent for that
very attribute.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lab as labmod  # noqa: E402

TITLE = "ODRIM Ethernet Configurator"
MAC = "02:4B:54:40:00:01"
# A shaft speed whose velocity (in RPM) no position value is likely to equal.
RPM = "37"
WRITTEN = "0101e80300000f1f"      # CCW, scale, 1000 units per span, RPM
INITIAL = "000000100000" + "0f1f"  # the simulator's factory record
POSITION, VELOCITY = [35, 1, 10], [35, 1, 24]

FORM_WRITTEN = ("RBDirectionCountCCW", "RBScalingScale", "RBVelocityRPM")
FORM_OTHER = ("RBDirectionCountCW", "RBScalingFullRes", "RBVelocitySec")
RADIO_GROUPS = (("RBDirectionCountCW", "RBDirectionCountCCW"),
                ("RBScalingFullRes", "RBScalingScale"),
                ("RBVelocitySec", "RBVelocityMSec", "RBVelocityMin", "RBVelocityRPM"))


def controls(state):
    return state["windows"]["ChatForm"]["controls"]


class Session:
    """One driver connected to device 0, with the boxes it has shown so far."""

    def __init__(self, lab):
        self.lab = lab
        self.drv = lab.driver()
        self.shown = []

    def connect(self):
        self.drv.click("SpeedButton12")
        # Connected, session registered and the MAC read answered: nothing is
        # outstanding when the test starts.
        self.drv.wait_until(lambda s: controls(s)["Label21"]["text"] == MAC
                            and controls(s)["Button5"]["enabled"], timeout=15)
        return self

    def c(self):
        return controls(self.drv.state())

    def messages(self):
        """Every box shown so far, oldest first, as (kind, text)."""
        for m in self.drv.messages()["messages"]:
            self.shown.append((m["kind"], m["text"]))
            if m["kind"] == "plain":
                assert m["caption"] == TITLE, m
        return list(self.shown)

    def texts(self):
        return [t for _, t in self.messages()]

    def wait_message(self, text, timeout=10.0):
        self.drv.wait_until(lambda s: text in self.texts(), timeout=timeout)

    def set_form(self, radios, units):
        for name in radios:
            self.drv.click(name)
        self.drv.type("UnitPerSpanTB", units)

    def form(self):
        c = self.c()
        checked = tuple(n for group in RADIO_GROUPS for n in group if c[n]["checked"])
        return checked, c["UnitPerSpanTB"]["text"]

    def log(self):
        # sim_log() reads a missing file as empty; here that would pass checks
        # that look for the absence of something.
        path = self.lab.device(0).log
        if not os.path.exists(path):
            raise AssertionError("simulator log %s is gone; lab directory holds %s"
                                 % (path, os.listdir(self.lab.dir)))
        return self.lab.sim_log(0)


def polls(log):
    return [e for e in log if e.get("path") in (POSITION, VELOCITY)]


def replies(log, path):
    """The values the device sent for one attribute, answered requests only."""
    return [e["value"] for e in log if e.get("path") == path and e["status"] == 0]


class PollWatch:
    """Samples the two labels while the poll runs."""

    def __init__(self, session):
        self.s = session
        self.positions, self.velocities = [], []

    def sample(self, ms, every=100):
        for _ in range(max(1, ms // every)):
            self.s.drv.wait(every)
            c = self.s.c()
            self.positions.append(int(c["Label8"]["text"]))
            self.velocities.append(int(c["Label9"]["text"]))


class Checks(unittest.TestCase):
    def assert_shown_values_were_sent(self, watch, log):
        pos, vel = set(replies(log, POSITION)), set(replies(log, VELOCITY))
        shown_pos = set(watch.positions) - {0}   # "0" until the first reply
        shown_vel = set(watch.velocities) - {0}
        self.assertTrue(shown_pos and shown_vel, "the labels never changed")
        self.assertEqual(shown_pos - pos, set(), "position label showed values the device never sent as position")
        self.assertEqual(shown_vel - vel, set(), "velocity label showed values the device never sent as velocity")
        # A value that only ever came as a velocity must not be in Label8.
        self.assertEqual(shown_pos & (vel - pos), set())
        self.assertEqual(shown_vel & (pos - vel), set())

    def assert_alternating(self, log):
        attrs = [e["path"][2] for e in polls(log)]
        self.assertGreater(len(attrs), 4)
        self.assertEqual(attrs[0], 10, "the first poll request asks for the position")
        self.assertEqual(attrs, [10 if i % 2 == 0 else 24 for i in range(len(attrs))])

    def assert_final_labels_are_last_replies(self, s):
        # Once the poll is stopped the last answers still arrive and are shown.
        def settled(st):
            log = s.log()
            return (controls(st)["Label8"]["text"] == str(replies(log, POSITION)[-1])
                    and controls(st)["Label9"]["text"] == str(replies(log, VELOCITY)[-1]))
        s.drv.wait_until(settled, timeout=5)


class Parameters(Checks):
    def test_write_then_read_round_trips_through_the_device(self):
        with labmod.Lab(devices=1) as lab:
            s = Session(lab).connect()
            before = len(s.log())
            s.set_form(FORM_WRITTEN, "1000")
            s.drv.click("Button2")
            s.wait_message("Parameter configuration written successfully.")
            s.drv.wait_until(lambda st: len(s.log()) >= before + 2)
            new = s.log()[before:]
            self.assertEqual([(e["kind"], e["path"], e["data"], e["status"]) for e in new],
                             [("Set", [4, 102, 3], WRITTEN, 0), ("Save", [35, 0], "", 0)])
            s.drv.wait(300)
            self.assertEqual(s.texts(), ["Parameter configuration written successfully."])

            s.set_form(FORM_OTHER, "7")
            self.assertEqual(s.form(), (FORM_OTHER, "7"))
            s.drv.click("Button1")
            s.drv.wait_until(lambda st: s.form() == (FORM_WRITTEN, "1000"), timeout=10)
            get = [e for e in s.log() if e["kind"] == "Get" and e["path"] == [4, 102, 3]]
            self.assertEqual([e["reply"] for e in get], [WRITTEN])
            self.assertEqual(len(s.texts()), 1, s.shown)

    def test_refused_set_and_refused_save(self):
        # (simulator option, the one message, whether a Save reaches the device)
        cases = [("set-params", "Commanad Set configuration failed.", False),
                 ("save", "Commanad Save configuration failed.", True)]
        for refuse, message, saved in cases:
            with self.subTest(refuse=refuse), labmod.Lab(devices=1, sim_options=["--refuse", refuse]) as lab:
                s = Session(lab).connect()
                s.set_form(FORM_WRITTEN, "1000")
                s.drv.click("Button2")
                s.wait_message(message)
                # Past the 1000 ms command timeout: nothing else may follow.
                s.drv.wait(1500)
                self.assertEqual(s.texts(), [message])
                writes = [(e["kind"], e["status"]) for e in s.log() if e["kind"] in ("Set", "Save")]
                self.assertEqual(writes, [("Set", 0), ("Save", 8)] if saved else [("Set", 9)])

    def test_form_checks_send_nothing(self):
        # Steps in order: the form keeps its selections from one to the next.
        steps = [((), "1", ("plain", "Select parameters.")),
                 (("RBDirectionCountCCW", "RBScalingScale"), "1", ("plain", "Select parameters.")),
                 (("RBVelocityRPM",), "abc", ("error", "'abc' is not a valid integer value.")),
                 ((), "", ("error", "'' is not a valid integer value."))]
        with labmod.Lab(devices=1) as lab:
            s = Session(lab).connect()
            s.drv.wait(200)
            before = len(s.log())
            for radios, units, box in steps:
                with self.subTest(radios=radios, units=units):
                    s.set_form(radios, units)
                    s.shown.clear()
                    s.drv.click("Button2")
                    s.drv.wait_until(lambda st: s.messages(), timeout=10)
                    s.drv.wait(200)
                    self.assertEqual(s.messages(), [box])
            s.drv.wait(300)
            self.assertEqual(s.log()[before:], [], "a refused form sent something")


class Polling(Checks):
    def test_poll_shows_what_the_device_sent(self):
        for latency in (0, 25):
            with self.subTest(latency=latency), labmod.Lab(
                    devices=1, sim_options=["--latency", str(latency), "--rpm", RPM]) as lab:
                s = Session(lab).connect()
                s.drv.click("Button5")
                self.assertEqual(s.c()["Button5"]["text"], "Stop Poll")
                watch = PollWatch(s)
                watch.sample(3000)
                s.drv.click("Button5")
                self.assertEqual(s.c()["Button5"]["text"], "Start Poll")
                self.assert_final_labels_are_last_replies(s)
                log = s.log()
                self.assert_shown_values_were_sent(watch, log)
                self.assert_alternating(log)
                self.assertEqual(s.texts(), [])
                if latency:
                    # Coarse: one request per round trip, not the 10 ms tick.
                    p = polls(log)
                    rate = (len(p) - 1) / (p[-1]["t"] - p[0]["t"])
                    self.assertGreaterEqual(rate, 30, "requests per second at %d ms" % latency)
                    self.assertLess(rate, 1000.0 / latency)

    def test_write_during_poll(self):
        with labmod.Lab(devices=1, sim_options=["--latency", "5", "--rpm", RPM]) as lab:
            s = Session(lab).connect()
            s.set_form(FORM_WRITTEN, "1000")
            s.drv.click("Button5")
            watch = PollWatch(s)
            watch.sample(500)
            s.drv.click("Button2")
            s.wait_message("Parameter configuration written successfully.")
            watch.sample(1000)
            s.drv.click("Button5")
            self.assert_final_labels_are_last_replies(s)
            log = s.log()
            self.assertEqual(s.texts(), ["Parameter configuration written successfully."])
            writes = [(e["kind"], e["data"], e["status"]) for e in log if e["kind"] in ("Set", "Save")]
            self.assertEqual(writes, [("Set", WRITTEN, 0), ("Save", "", 0)])
            self.assert_shown_values_were_sent(watch, log)
            self.assert_alternating(log)
            # The device counts the other way now: the label followed it.
            self.assertEqual(s.c()["Label9"]["text"], "-" + RPM)

    def test_read_parameters_during_poll(self):
        with labmod.Lab(devices=1, sim_options=["--latency", "5", "--rpm", RPM]) as lab:
            s = Session(lab).connect()
            s.set_form(FORM_WRITTEN, "5")
            s.drv.click("Button5")
            watch = PollWatch(s)
            watch.sample(500)
            s.drv.click("Button1")
            s.drv.wait_until(lambda st: s.form() == (FORM_INITIAL, "4096"), timeout=10)
            watch.sample(500)
            s.drv.click("Button5")
            self.assert_final_labels_are_last_replies(s)
            log = s.log()
            get = [e["reply"] for e in log if e.get("path") == [4, 102, 3]]
            self.assertEqual(get, [INITIAL])
            self.assert_shown_values_were_sent(watch, log)
            # The record's first four bytes as a number never reached a label.
            self.assertNotIn(int.from_bytes(bytes.fromhex(INITIAL)[:4], "little"),
                             watch.positions + watch.velocities)
            self.assert_alternating(log)
            self.assertEqual(s.texts(), [])

    def test_silent_device_times_out_once(self):
        # Connecting takes three requests; --silent-after 40 leaves 37 polls.
        for options in (["--silent-after", "40"], ["--silent", "get-position,get-velocity"]):
            with self.subTest(options=options), labmod.Lab(devices=1, sim_options=options) as lab:
                s = Session(lab).connect()
                s.drv.click("Button5")
                s.wait_message("Ehernet IP command timeout.", timeout=15)
                self.assertEqual(s.c()["Button5"]["text"], "Start Poll")
                s.drv.wait(1500)
                self.assertEqual(s.texts(), ["Ehernet IP command timeout."])
                self.assertEqual(s.c()["Button5"]["text"], "Start Poll")
                p = polls(s.log())
                # The poll waits for the unanswered request instead of piling
                # up more; the timeout then stops it.
                unanswered = [e for e in p if e["status"] is None]
                self.assertIn(len(unanswered), (1, 2), [(e["t"], e["op"], e["status"]) for e in s.log()])
                self.assertEqual(p[-len(unanswered):], unanswered)


FORM_INITIAL = ("RBDirectionCountCW", "RBScalingFullRes", "RBVelocityRPM")


if __name__ == "__main__":
    labmod.main()
