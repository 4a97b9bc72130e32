#!/usr/bin/env python3
"""Every reply finds its own request: the real window and odrim against
devices that double, delay, reorder or refuse replies, or echo no context.

Each simulated device has one fault. A window polls each for a minute while
`odrim poll` polls the same device beside it; every value the window shows
and every row odrim prints must be one the device sent for that very
attribute (the simulator's log). Velocity is a constant no position takes
(RPM), so a value under the wrong label is caught. The simulator's log also
says which replies a fault touched, so each test shows its fault happened.
"""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lab as labmod  # noqa: E402
from lab import binary  # noqa: E402
from test_parameters_polling import (  # noqa: E402
    FORM_WRITTEN, INITIAL, MAC, POSITION, RPM, VELOCITY, Session, controls, replies)

TIMEOUT = "Ehernet IP command timeout."
WRITTEN_OK = "Parameter configuration written successfully."
IP_OK = ("IP configuration written successfully. You must cycle the power to the device "
         "in order for the changes to take effect.")
MODBUS_OK = "The module configured  successfully as Modbus/TCP device."
SWITCHABLE = ["--product-code", "20", "--revision", "1.10"]
RECORD_AS_NUMBER = int.from_bytes(bytes.fromhex(INITIAL)[:4], "little")
MINUTE = float(os.environ.get("ODRIM_PAIRING_SECONDS", "60"))

# One device per fault, from 192.168.0.50 up.
FAULTS = [
    ("doubled position replies", ["--duplicate", "get-position", "--latency", "15"]),
    ("parameter record answered after later polls", ["--swap", "get-params"]),
    ("no context echoed", ["--context", "zero", "--latency", "5"]),
    ("bytes never sent as the context", ["--context", "garble", "--latency", "5"]),
    ("velocity refused", ["--refuse", "get-velocity:0x14"]),
    ("parameter record 300 ms late", ["--delay-reply", "get-params:300:all", "--latency", "2"]),
]


def addr(i):
    return "192.168.0.%d" % (50 + i)


class Labels:
    """Every text the two labels of one window showed."""

    def __init__(self, session):
        self.s = session
        self.positions, self.velocities = set(), set()

    def sample(self):
        c = self.s.c()
        self.positions.add(int(c["Label8"]["text"]))
        self.velocities.add(int(c["Label9"]["text"]))
        return c


class ExactPairing(unittest.TestCase):
    def assert_true_values(self, name, log, positions, velocities, need_velocity=True):
        sent_pos, sent_vel = set(replies(log, POSITION)), set(replies(log, VELOCITY))
        shown_pos, shown_vel = positions - {0}, velocities - {0}
        self.assertTrue(shown_pos, "%s: no position came" % name)
        if need_velocity:
            self.assertTrue(shown_vel, "%s: no velocity came" % name)
        self.assertEqual(shown_pos - sent_pos, set(), "%s: values the device never sent as position" % name)
        self.assertEqual(shown_vel - sent_vel, set(), "%s: values the device never sent as velocity" % name)
        self.assertNotIn(RECORD_AS_NUMBER, positions | velocities, name)

    def test_a_minute_of_polling_under_each_fault(self):
        options = {i: opts for i, (_, opts) in enumerate(FAULTS)}
        with labmod.Lab(devices=len(FAULTS), sim_options=["--rpm", RPM], device_options=options) as lab:
            windows = []
            for i in range(len(FAULTS)):
                s = Session(lab)
                s.drv.type("RIPEdit4", addr(i))
                s.connect()
                windows.append((s, Labels(s)))
            clis = [lab.popen_cfg([binary("odrim"), "poll", addr(i), "--duration", str(MINUTE), "--csv"],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                  env=dict(os.environ, ODRIM_POLL_STATS="1"))
                    for i in range(len(FAULTS))]
            for s, _ in windows:
                s.drv.click("Button5")
            end = time.monotonic() + MINUTE
            next_read = time.monotonic()
            while time.monotonic() < end:
                read = time.monotonic() >= next_read
                for i, (s, labels) in enumerate(windows):
                    labels.sample()
                    # The reordering devices: Read Parameters while polling, every second.
                    if read and FAULTS[i][0].startswith("parameter record"):
                        s.drv.click("Button1")
                if read:
                    next_read += 1.0
                time.sleep(0.05)
            for s, labels in windows:
                labels.sample()
                s.drv.click("Button5")
            outputs = [p.communicate(timeout=60) for p in clis]

            for i, ((name, _), (s, labels), p, (out, err)) in enumerate(zip(FAULTS, windows, clis, outputs)):
                with self.subTest(fault=name):
                    log = lab.sim_log(i)
                    refused = name == "velocity refused"
                    # The window: true values, and no box at all (no timeout).
                    self.assertEqual(s.texts(), [], name)
                    self.assert_true_values("window, " + name, log, labels.positions, labels.velocities,
                                            need_velocity=not refused)
                    self.assertGreater(len(labels.positions), 50, "window, %s: Position: hardly changed" % name)
                    # odrim: every row true, exit 0.
                    self.assertEqual(p.returncode, 0, (name, err))
                    rows = [line.split(",") for line in out.splitlines()[1:]]
                    pos = {int(r[3]) for r in rows if r[2] == "position"}
                    vel = {int(r[3]) for r in rows if r[2] == "velocity"}
                    self.assert_true_values("odrim, " + name, log, pos, vel, need_velocity=not refused)
                    self.assertGreater(len(rows), 10 * MINUTE, (name, err))
                    # The fault really happened.
                    if name.startswith("doubled"):
                        self.assertGreater(sum(1 for e in log if e.get("fault") == "duplicate"), 100)
                        self.assertIn("stray replies dropped", err)
                        self.assertNotIn(" 0 stray replies", err)
                    if name.startswith("parameter record"):
                        self.assertGreater(sum(1 for e in log if e.get("fault") in ("swapped", "delayed")), MINUTE / 2)
                    if refused:
                        self.assertEqual(vel, set())
                        self.assertEqual(labels.velocities, {0})

    def test_a_reply_3300ms_late_is_its_own_after_start_poll(self):
        # The fifth position reply comes 3.3 s late: the timeout, then Start
        # Poll at once; the late reply must not be taken for a newer request.
        with labmod.Lab(devices=1, sim_options=["--rpm", RPM, "--delay-reply", "get-position:3300:5"]) as lab:
            s = Session(lab).connect()
            labels = Labels(s)
            s.drv.click("Button5")
            s.drv.wait_until(lambda st: TIMEOUT in s.texts(), timeout=10)
            s.drv.click("Button5")
            end = time.monotonic() + 8
            while time.monotonic() < end:
                labels.sample()
                time.sleep(0.03)
            s.drv.click("Button5")
            log = s.log()
            self.assertEqual([e["op"] for e in log if e.get("fault") == "delayed"], ["get-position"])
            self.assert_true_values("late reply", log, labels.positions, labels.velocities)
            self.assertEqual(s.texts(), [TIMEOUT])

    def test_a_late_ip_reply_then_an_unanswered_switch_ends_in_the_timeout(self):
        with labmod.Lab(devices=1, sim_options=SWITCHABLE + ["--delay-reply", "set-ip:3500",
                                                             "--silent", "switch"]) as lab:
            s = Session(lab).connect()
            for name, value in zip(("RIPEdit1", "RIPEdit2", "RIPEdit3"),
                                   ("192.168.0.77", "255.255.255.0", "192.168.0.1")):
                s.drv.type(name, value)
            s.drv.click("Button6")
            s.drv.wait(1500)
            s.drv.click("SwitchtoModbusTCP1")
            s.drv.wait_until(lambda st: IP_OK in s.texts(), timeout=10)
            s.drv.wait(1500)
            self.assertEqual(s.texts(), [TIMEOUT, TIMEOUT, IP_OK])
            self.assertNotIn(MODBUS_OK, s.texts())

    def test_polling_keeps_its_pace_while_boxes_are_held_open(self):
        # A device answering in 30 ms; each box stays open 2.5 s with the
        # loop running. The poll requests go on at their pace behind it.
        with labmod.Lab(devices=1, sim_options=["--rpm", RPM, "--latency", "30"]) as lab:
            s = Session(lab).connect()
            s.drv.ok("boxes hold 2500")
            labels = Labels(s)
            s.drv.click("Button5")
            s.drv.wait(1000)
            for radio in FORM_WRITTEN:
                s.drv.click(radio)
            s.drv.type("UnitPerSpanTB", "1000")
            s.drv.click("Button2")
            # The box opens once the Save is answered; sample behind it.
            s.drv.wait_until(lambda st: WRITTEN_OK in s.texts(), timeout=10)
            opened = time.monotonic()
            behind = set()
            while time.monotonic() - opened < 2.3:
                behind.add(controls(s.drv.state())["Label8"]["text"])
                s.drv.wait(50)
            s.drv.wait(500)
            s.drv.click("Button5")
            log = s.log()
            save = next(e for e in log if e["kind"] == "Save")
            polls = [e["t"] for e in log if e.get("path") in (POSITION, VELOCITY)]
            before = [t for t in polls if save["t"] - 0.9 <= t < save["t"]]
            during = [t for t in polls if save["t"] <= t < save["t"] + 2.4]
            gaps = [b - a for a, b in zip(during, during[1:])]
            self.assertGreater(len(behind), 10, "Position: stood still behind the box")
            # As many requests a second behind the box as before it, and the
            # poll at its pace: gaps over 50 ms only where the machine itself
            # stalls now and then (a poll held behind the box stops for the
            # box's whole life, hundreds of milliseconds at once).
            self.assertGreater(len(during) / 2.4, 0.8 * len(before) / 0.9, (len(before), len(during)))
            self.assertLessEqual(sum(1 for g in gaps if g > 0.05), max(2, len(gaps) // 50), sorted(gaps)[-5:])
            self.assertLess(max(gaps), 0.25, "the poll stopped behind the box")
            self.assert_true_values("boxes held", log, labels.positions | {int(v) for v in behind},
                                    labels.velocities, need_velocity=False)


if __name__ == "__main__":
    labmod.main()
