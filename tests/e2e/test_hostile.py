#!/usr/bin/env python3
"""A broken or hostile device must not crash, hang or fool the configurator.

For each hostile mode of encoder-sim the real windows (odrim-driver) connect,
or scan for udp-flood, and during the attack:
- the driver stays alive and answers `state` promptly (round trips measured,
  printed, and bounded generously: this is a loaded-machine check for a hang,
  not a benchmark);
- no error escapes a handler (no standard error box);
- the window ends on the right road (error road, disconnect road, or still
  connected with what arrived);
- nothing is shown that the device did not send: every identification,
  position and velocity text is checked against the bytes the device sent,
  as a capture in the configurator's namespace saw them.
"""

import os
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lab as labmod  # noqa: E402

NAME = "KT40 Absolute Rotary Encoder"
MAC = "02:4B:54:40:00:01"
# A hang shows as seconds; a loaded 2-core machine stays well below this.
RTT_BOUND = 0.5
IDENT = ("Label14", "Label18", "Label21")


def controls(st):
    return st["windows"]["ChatForm"]["controls"]


def texts(st, names=("StatusBar1", "SpeedButton12") + IDENT + ("Label8", "Label9", "UnitPerSpanTB")):
    c = controls(st)
    return {n: c[n]["text"] for n in names}


def device_stream(cap):
    """The bytes the device sent over TCP, in order, as captured."""
    out = cap.read("-Y", "tcp.srcport == 44818 && tcp.len > 0", "-T", "fields", "-e", "tcp.payload")
    return b"".join(bytes.fromhex(line.replace(":", "")) for line in out.split())


def assert_shown_was_sent(test, shown, before, stream):
    """Every text the device fills holds bytes the device sent."""
    name = shown["Label14"]
    if name:
        test.assertIn(name.encode("latin-1"), stream, "product name not sent by the device")
    rev = shown["Label18"]
    if rev:
        major, minor = (int(x) for x in rev.split("."))
        test.assertIn(bytes([major, minor]), stream, "revision not sent by the device")
    mac = shown["Label21"]
    if mac:
        test.assertIn(bytes.fromhex(mac.replace(":", "")), stream, "MAC not sent by the device")
    for label in ("Label8", "Label9"):
        if shown[label] != before[label]:
            test.assertIn(struct.pack("<i", int(shown[label])), stream, label + " not sent by the device")
    if shown["UnitPerSpanTB"] != before["UnitPerSpanTB"]:
        test.assertIn(struct.pack("<I", int(shown["UnitPerSpanTB"]))[:3], stream, "units not sent")


class Attack:
    """One hostile device, one driver, the measurements of one attack."""

    def __init__(self, test, lab, mode, extra=()):
        self.test = test
        self.lab = lab
        self.mode = mode
        lab.restart_sim(0, ["--hostile", mode, "--seed", "7"] + list(extra))
        self.drv = lab.driver()
        self.before = texts(self.drv.state())
        self.rtts = []
        self.boxes = []

    def state(self):
        t = time.monotonic()
        st = self.drv.state()
        self.rtts.append(time.monotonic() - t)
        return st

    def watch(self, seconds, until=None):
        """Samples state for `seconds` (or until until(state)); the last state."""
        deadline = time.monotonic() + seconds
        st = self.state()
        while time.monotonic() < deadline and not (until and until(st)):
            self.drv.wait(50)
            st = self.state()
        return st

    def messages(self):
        """Every box shown so far in this attack."""
        self.boxes += self.drv.messages()["messages"]
        return self.boxes

    def finish(self):
        """Checks and reports what every attack must keep."""
        self.messages()
        self.test.assertIsNone(self.drv.proc.poll(), "driver died:\n" + self.drv.stderr())
        errors = [m for m in self.boxes if m["kind"] == "error"]
        self.test.assertEqual(errors, [], "an error escaped a handler")
        worst = max(self.rtts)
        median = sorted(self.rtts)[len(self.rtts) // 2]
        sys.stderr.write("hostile %-16s state round trip: %d samples, median %.1f ms, max %.1f ms\n"
                         % (self.mode, len(self.rtts), median * 1000, worst * 1000))
        self.test.assertLess(worst, RTT_BOUND, "the window stopped answering during " + self.mode)
        self.test.assertEqual(self.drv.quit(), 0, self.drv.stderr())


class HostileDevice(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lab = labmod.Lab(devices=1, state=False, start_sims=False).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.lab.__exit__(None, None, None)

    def connect_and_watch(self, mode, seconds, until=None, extra=()):
        """Connects to the hostile device; returns (attack, last state, device bytes)."""
        with self.lab.capture("eth0", "tcp port 44818") as cap:
            a = Attack(self, self.lab, mode, extra)
            a.drv.click("SpeedButton12")
            st = a.watch(seconds, until)
            if until:
                self.assertTrue(until(st), "%s: not reached: %s" % (mode, texts(st)))
            a.watch(0.5)  # a little longer: nothing more may change for the worse
            st = a.state()
            cap.wait_frames(1, "tcp.srcport == 44818 && tcp.len > 0")
            time.sleep(0.5)  # dumpcap hands frames over in blocks
        stream = device_stream(cap)
        assert_shown_was_sent(self, texts(st), a.before, stream)
        return a, st, stream

    def assert_idle(self, st):
        t = texts(st)
        self.assertEqual((t["StatusBar1"], t["SpeedButton12"]), ("Idle...", "Connect"))
        self.assertEqual([t[n] for n in IDENT], ["", "", ""])
        c = controls(st)
        for b in ("Button1", "Button2", "Button5", "Button6"):
            self.assertFalse(c[b]["enabled"], b)

    def test_broken_length_takes_the_error_road(self):
        # absurd-length: Length 0xFFFF. random-bytes with this seed gives a
        # Length above 4096 too; both are a broken connection.
        for mode in ("absurd-length", "random-bytes"):
            with self.subTest(mode):
                a, st, _ = self.connect_and_watch(
                    mode, 10, until=lambda s: texts(s)["SpeedButton12"] == "Connect")
                self.assert_idle(st)
                self.assertEqual([m["text"] for m in a.messages()],
                                 ["Unable to connect to: " + self.lab.devices[0].addr])
                a.finish()

    def test_reset_mid_frame_returns_to_idle_without_the_half_frame(self):
        a, st, stream = self.connect_and_watch(
            "reset-mid-frame", 10, until=lambda s: texts(s)["SpeedButton12"] == "Connect")
        self.assert_idle(st)
        self.assertLess(len(stream), 63, "more than half a ListIdentity reply arrived")
        # A reset is the disconnect road or the error road, nothing else.
        shown = [m["text"] for m in a.messages()]
        self.assertIn(shown, ([], ["Unable to connect to: " + self.lab.devices[0].addr]))
        a.finish()

    def test_name_length_past_the_frame_shows_what_arrived(self):
        a, st, stream = self.connect_and_watch(
            "bad-name-length", 10, until=lambda s: texts(s)["Label21"] == MAC)
        # The name runs to the end of the frame: the name and the state byte
        # (3) that closes the item, and not a byte more.
        self.assertEqual(texts(st)["Label14"], NAME + "\x03")
        self.assertEqual(texts(st)["Label18"], "1.7")
        self.assertTrue(controls(st)["Button1"]["enabled"])
        a.finish()

    def test_drip_fed_replies_are_assembled(self):
        # One byte every 50 ms: identity ~4.6 s, session ~1.4 s, MAC ~2.5 s
        # (past the command timeout, so that message may come first).
        a, st, _ = self.connect_and_watch(
            "drip", 25, until=lambda s: texts(s)["Label21"] == MAC)
        t = texts(st)
        self.assertEqual((t["Label14"], t["Label18"]), (NAME, "1.7"))
        self.assertEqual(t["StatusBar1"], "Connected to: " + self.lab.devices[0].addr)
        others = [m["text"] for m in a.messages() + a.boxes if m["text"] != "Ehernet IP command timeout."]
        self.assertEqual(others, [])
        a.finish()

    def test_flood_of_unsolicited_frames(self):
        a, st, stream = self.connect_and_watch("flood", 4)
        t = texts(st)
        self.assertEqual(t["StatusBar1"], "Connected to: " + self.lab.devices[0].addr)
        self.assertEqual((t["Label14"], t["Label18"]), (NAME, "1.7"))
        self.assertIn(t["Label21"], ("", MAC))
        self.assertGreater(len(stream), 10000, "the flood did not reach the window")
        # Disconnect still works in the middle of it.
        a.drv.click("SpeedButton12")
        st = a.watch(5, until=lambda s: texts(s)["SpeedButton12"] == "Connect")
        self.assert_idle(st)
        a.finish()

    def test_udp_flood_during_scan(self):
        # Every broadcast is answered 100 times. With a name length of 255 the
        # datagrams end before the name they announce, and the scan drops them.
        addr = self.lab.devices[0].addr
        cases = [
            ("valid", [], [[addr, NAME, "1.7", "12345678"]]),
            ("name length 255", ["--hostile", "bad-name-length"], []),
        ]
        for case, extra, want in cases:
            with self.subTest(case):
                a = Attack(self, self.lab, "udp-flood", extra)
                a.drv.click("Button7")
                rows = lambda s: s["windows"]["ScanForm"]["controls"]["ListView"]["rows"]
                a.watch(4, until=rows)
                for _ in range(10):  # ten more passes: a thousand datagrams
                    a.drv.click("ScanForm.Button1")
                    a.watch(0.2)
                st = a.watch(1.0 if not want else 5, until=rows if want else None)
                self.assertEqual(rows(st), want)
                a.drv.select("ScanForm.ListView", -1)
                a.drv.click("ScanForm.Button2")
                st = a.watch(5, until=lambda s: not s["windows"]["ScanForm"]["visible"])
                self.assertFalse(st["windows"]["ScanForm"]["visible"])
                self.assertEqual(texts(st)["SpeedButton12"], "Connect")  # no row picked: no connection
                udp = [e for e in self.lab.sim_log(0) if e["transport"] == "udp"]
                self.assertGreaterEqual(len(udp), 11)
                a.finish()


class ManyFloodingDevices(unittest.TestCase):
    """Datagrams from many addresses at a high rate while the scan window is
    open: 30 devices, each answering every broadcast 100 times."""

    DEVICES = 30

    def test_scan_lists_each_once_and_keeps_answering(self):
        with labmod.Lab(devices=self.DEVICES, state=False, sim_options=["--hostile", "udp-flood"]) as lab:
            with lab.driver() as drv:
                rtts = []

                def state():
                    t = time.monotonic()
                    st = drv.state()
                    rtts.append(time.monotonic() - t)
                    return st

                rows = lambda s: s["windows"]["ScanForm"]["controls"]["ListView"]["rows"]
                drv.click("Button7")
                deadline = time.monotonic() + 20
                st = state()
                while len(rows(st)) < self.DEVICES and time.monotonic() < deadline:
                    drv.wait(50)
                    st = state()
                for _ in range(3):  # more passes: about 9000 more datagrams
                    drv.click("ScanForm.Button1")
                    end = time.monotonic() + 1.5
                    while time.monotonic() < end:
                        drv.wait(50)
                        st = state()
                # A flood beyond what the host can take in loses answers in the
                # kernel (a loaded machine, a sanitizer build); what is listed
                # must still be right: real devices, each once, as they sent it.
                addrs = [r[0] for r in rows(st)]
                self.assertTrue(addrs, "no device listed")
                self.assertEqual(len(addrs), len(set(addrs)), addrs)
                self.assertLessEqual(set(addrs), {d.addr for d in lab.devices})
                self.assertTrue(all(r[1:] == [NAME, "1.7", "12345678"] for r in rows(st)), rows(st))
                sys.stderr.write("hostile udp-flood x%d: %d devices listed\n" % (self.DEVICES, len(addrs)))
                sys.stderr.write("hostile udp-flood x%d state round trip: %d samples, median %.1f ms, max %.1f ms\n"
                                 % (self.DEVICES, len(rtts), sorted(rtts)[len(rtts) // 2] * 1000, max(rtts) * 1000))
                self.assertLess(max(rtts), RTT_BOUND, "the window stopped answering during the flood")
                drv.select("ScanForm.ListView", -1)
                drv.click("ScanForm.Button2")
                self.assertEqual([m for m in drv.messages()["messages"] if m["kind"] == "error"], [])
                self.assertEqual(drv.quit(), 0, drv.stderr())


if __name__ == "__main__":
    labmod.main()
