#!/usr/bin/env python3
"""The Trend window and its recording: the real windows against encoder-sim.

The simulated shaft turns at a known speed; the recorded file must hold
every position and velocity the simulator logged as sent, in the order it
sent them, and nothing else.
"""

import csv
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lab as labmod  # noqa: E402

RPM = 37
POSITION, VELOCITY = [35, 1, 10], [35, 1, 24]
MAC = "02:4B:54:40:00:01"


def controls(state):
    return state["windows"]["ChatForm"]["controls"]


def sent_polls(log):
    """('p' or 'v', value) of every answered poll request, in order."""
    out = []
    for e in log:
        if e.get("status") == 0 and e.get("path") in (POSITION, VELOCITY):
            out.append(("p" if e["path"] == POSITION else "v", e["value"]))
    return out


def recorded(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    return rows[0], rows[1:]


class Trend(unittest.TestCase):
    def start(self, lab):
        # Settings (the window's place) go to the lab, not the user's home.
        drv = lab.driver(env={"XDG_CONFIG_HOME": os.path.join(lab.dir, "config")})
        drv.click("SpeedButton12")
        drv.wait_until(lambda s: controls(s)["Label21"]["text"] == MAC and controls(s)["Button5"]["enabled"],
                       timeout=15)
        return drv

    def trend(self, drv):
        return drv.ok("trend")["trend"]

    def test_recording_holds_every_reply_the_device_sent(self):
        with labmod.Lab(devices=1, sim_options=["--rpm", str(RPM)]) as lab:
            drv = self.start(lab)
            self.assertIsNone(self.trend(drv))
            drv.click("Trend1")
            drv.wait_until(lambda s: self.trend(drv)["visible"])
            # The factory record's velocity format is RPM; the window knows
            # it once the parameters are read.
            drv.click("Button1")
            drv.wait_until(lambda s: controls(s)["RBVelocityRPM"]["checked"], timeout=10)
            self.assertEqual(self.trend(drv)["velocityAxis"], "Velocity (RPM)")

            path = os.path.join(lab.dir, "trend.csv")
            drv.ok("record " + path)
            self.assertTrue(self.trend(drv)["recording"])
            drv.click("Button5")
            drv.wait(1500)
            drv.click("Button5")       # a stop: the lines break here
            drv.wait(600)
            drv.click("Button5")
            drv.wait(1000)
            drv.click("Button5")
            # The last answers still come after the stop.
            drv.wait_until(lambda s: len(recorded(path)[1]) == len(sent_polls(lab.sim_log(0))), timeout=5)
            drv.wait(300)
            drv.ok("record")

            header, rows = recorded(path)
            self.assertEqual(header, ["time", "position", "velocity"])
            sent = sent_polls(lab.sim_log(0))
            self.assertGreater(len(sent), 40)
            got = [("p", int(r[1])) if r[1] else ("v", int(r[2])) for r in rows]
            self.assertEqual(got, sent, "the recording differs from what the device sent")
            for r in rows:
                self.assertEqual(len(r), 3)
                self.assertTrue((r[1] == "") != (r[2] == ""), r)
            times = [float(r[0]) for r in rows]
            self.assertEqual(times, sorted(times))
            self.assertGreaterEqual(times[0], 0)
            self.assertTrue(all(len(r[0].split(".")[1]) == 3 for r in rows))
            # The shaft turns clockwise at RPM: the velocity says so, and
            # the time between the first and last reply is about the polling.
            self.assertEqual({v for k, v in sent if k == "v"}, {RPM})
            self.assertLess(abs((times[-1] - times[0]) - 3.1), 0.6)

            t = self.trend(drv)
            self.assertEqual(t["positions"], sum(1 for k, _ in sent if k == "p"))
            self.assertEqual(t["velocities"], sum(1 for k, _ in sent if k == "v"))
            self.assertEqual(t["lines"], 2)
            self.assertFalse(t["recording"])

            # A new connection starts an empty plot.
            drv.click("SpeedButton12")
            drv.wait_until(lambda s: controls(s)["SpeedButton12"]["text"] == "Connect")
            self.assertEqual(self.trend(drv)["positions"], t["positions"])
            drv.click("SpeedButton12")
            drv.wait_until(lambda s: controls(s)["Button5"]["enabled"], timeout=15)
            t = self.trend(drv)
            self.assertEqual((t["positions"], t["velocities"], t["drawnPositions"]), (0, 0, 0))
            self.assertEqual(drv.messages()["messages"], [])

    def test_recording_survives_a_killed_program(self):
        with labmod.Lab(devices=1, sim_options=["--rpm", str(RPM)]) as lab:
            drv = self.start(lab)
            drv.click("Trend1")
            path = os.path.join(lab.dir, "killed.csv")
            drv.wait_until(lambda s: self.trend(drv)["visible"])
            drv.ok("record " + path)
            drv.click("Button5")
            drv.wait(1000)
            drv.kill()
            # Whatever the device answered and the program took in is there;
            # at most the reply in flight at the kill is missing.
            header, rows = recorded(path)
            self.assertEqual(header, ["time", "position", "velocity"])
            sent = sent_polls(lab.sim_log(0))
            got = [("p", int(r[1])) if r[1] else ("v", int(r[2])) for r in rows]
            self.assertGreater(len(got), 20)
            self.assertEqual(got, sent[:len(got)])
            self.assertLessEqual(len(sent) - len(got), 1)


if __name__ == "__main__":
    labmod.main()
