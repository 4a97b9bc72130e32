#!/usr/bin/env python3
"""Connecting the real window to simulated devices, and every road back.

The configurator runs at 192.168.0.10; the encoder (product code 20) is
192.168.0.50, the address the window presets; a second device at
192.168.0.51 is restarted with whatever identity a test needs. Nothing
listens at 192.168.0.60.
"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lab as labmod  # noqa: E402
from lab import chat, ctl, text  # noqa: E402

ENCODER = "192.168.0.50"
OTHER = "192.168.0.51"
NOBODY = "192.168.0.60"

ENCODER_NAME = "KT40 Encoder Unit 7"
ENCODER_MAC = "00:A0:C4:12:34:56"
ENCODER_OPTS = ["--product-code", "20", "--revision", "1.10", "--name", ENCODER_NAME,
                "--mac", ENCODER_MAC]
OTHER_NAME = "Gateway Module X"
OTHER_OPTS = ["--product-code", "18", "--revision", "1.6", "--name", OTHER_NAME,
              "--mac", "02:00:00:0A:0B:0C"]

IP_INVALID = "The IP address entered is invalid. Please check it and try again."
OPERATION_BUTTONS = ("Button5", "Button6", "Button1", "Button2")
PANELS = ("GroupBox5", "GroupBox6", "Label10", "Label11", "Image1")
IDENTITY_LABELS = ("Label14", "Label18", "Label21")


def size(st):
    return chat(st)["width"], chat(st)["height"]


def connect(drv, addr=None, timeout=15.0):
    """Connect to addr (default: what the field holds); waits for the MAC."""
    if addr is not None:
        drv.type("RIPEdit4", addr)
    drv.click("SpeedButton12")
    return drv.wait_until(lambda s: text(s, "Label21") != "", timeout=timeout)


def ops(log):
    return [entry["op"] for entry in log]


class ConnectCase(unittest.TestCase):
    """One lab for the file; a fresh window per test."""

    @classmethod
    def setUpClass(cls):
        cls.lab = labmod.Lab(devices=2, device_options={0: ENCODER_OPTS, 1: OTHER_OPTS}).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.lab.__exit__(None, None, None)

    def setUp(self):
        self.drv = self.lab.driver()
        self.restore = []
        self.marks = [len(self.lab.sim_log(d.index)) for d in self.lab.devices]

    def new_log(self, index):
        """The device's requests since the test began."""
        return self.lab.sim_log(index)[self.marks[index]:]

    def tearDown(self):
        self.drv.close()
        for index, options in self.restore:
            self.lab.restart_sim(index, options)

    def power_cycle(self, index, options):
        """Restarts a device with other options; the usual ones come back after the test."""
        if not any(i == index for i, _ in self.restore):
            self.restore.append((index, list(self.lab.device(index).options)))
        self.lab.restart_sim(index, options)

    def assertIdle(self, st):
        self.assertEqual(text(st, "StatusBar1"), "Idle...")
        self.assertEqual(text(st, "SpeedButton12"), "Connect")
        for name in OPERATION_BUTTONS:
            self.assertFalse(ctl(st, name)["enabled"], name)
        for name in IDENTITY_LABELS:
            self.assertEqual(text(st, name), "", name)
        self.assertFalse(ctl(st, "Modulsetup1")["enabled"])

    def assertPanels(self, st, shown):
        for name in PANELS:
            self.assertEqual(ctl(st, name)["visible"], shown, name)
        self.assertEqual(size(st), (718, 678) if shown else (718, 300))


class Identification(ConnectCase):
    def test_encoder_then_other_product_and_both_ways_back_to_idle(self):
        drv = self.drv
        st = drv.state()
        self.assertEqual(text(st, "RIPEdit4"), ENCODER)
        self.assertEqual(text(st, "StatusBar1"), "")
        self.assertPanels(st, False)

        # The preset address, as the window opens.
        st = connect(drv)
        self.assertEqual(text(st, "StatusBar1"), "Connected to: " + ENCODER)
        self.assertEqual(text(st, "SpeedButton12"), "Disconnect")
        self.assertEqual(text(st, "Label14"), ENCODER_NAME)
        self.assertEqual(text(st, "Label18"), "1.10")
        self.assertEqual(text(st, "Label21"), ENCODER_MAC)
        for name in OPERATION_BUTTONS:
            self.assertTrue(ctl(st, name)["enabled"], name)
        self.assertTrue(ctl(st, "Modulsetup1")["enabled"])
        self.assertPanels(st, True)
        log = self.new_log(0)
        self.assertEqual(ops(log), ["list-identity", "register-session", "get-mac"])
        self.assertTrue(all(e["transport"] == "tcp" and e["peer"].startswith("192.168.0.10:")
                            for e in log), log)

        # File -> Disconnect: the panels and the tall window stay.
        drv.click("Disconnect1")
        st = drv.wait_until(lambda s: text(s, "StatusBar1") == "Idle...")
        self.assertIdle(st)
        self.assertPanels(st, True)

        # Product code 18: the panels go again.
        st = connect(drv, OTHER)
        self.assertEqual(text(st, "StatusBar1"), "Connected to: " + OTHER)
        self.assertEqual(text(st, "Label14"), OTHER_NAME)
        self.assertEqual(text(st, "Label18"), "1.6")
        self.assertEqual(text(st, "Label21"), "02:00:00:0A:0B:0C")
        self.assertTrue(ctl(st, "Modulsetup1")["enabled"])
        self.assertPanels(st, False)

        # File -> Connect while connected disconnects.
        self.assertEqual(text(st, "FileConnectItem"), "&Connect")
        drv.click("FileConnectItem")
        st = drv.wait_until(lambda s: text(s, "StatusBar1") == "Idle...")
        self.assertIdle(st)
        self.assertPanels(st, False)
        self.assertEqual(drv.messages()["messages"], [])
        self.assertEqual(ops(self.new_log(1)), ["list-identity", "register-session", "get-mac"])

    def test_device_setup_and_panels_follow_product_code_and_revision(self):
        # (product code, revision, "Device setup" enabled, encoder panels)
        cases = [
            (20, "1.6", False, True),
            (20, "1.7", True, True),
            (20, "2.0", True, True),
            (19, "1.7", False, False),
            (19, "1.8", True, False),
            (26, "2.0", False, False),
            (26, "1.1", True, False),
            (18, "1.6", True, False),
            (5, "1.200", False, False),
            (127, "1.1", True, False),
            (128, "3.3", False, False),
            (276, "1.7", False, False),  # low byte 20, high byte 1
        ]
        drv = self.drv
        for code, rev, menu, panels in cases:
            with self.subTest(product_code=code, revision=rev):
                self.power_cycle(1, OTHER_OPTS + ["--product-code", str(code), "--revision", rev])
                st = connect(drv, OTHER)
                self.assertEqual(text(st, "Label18"), rev)
                self.assertEqual(ctl(st, "Modulsetup1")["enabled"], menu)
                self.assertPanels(st, panels)
                drv.click("Disconnect1")
                drv.wait_until(lambda s: text(s, "StatusBar1") == "Idle...")
        self.assertEqual(drv.messages()["messages"], [])


class Refusals(ConnectCase):
    def test_nothing_listening(self):
        drv = self.drv
        drv.type("RIPEdit4", NOBODY)
        drv.click("SpeedButton12")
        boxes = drv.wait_messages(1, timeout=30)
        self.assertEqual([(b["kind"], b["text"]) for b in boxes],
                         [("plain", "Unable to connect to: " + NOBODY)])
        st = drv.state()
        self.assertIdle(st)

    def test_refused_addresses_send_nothing(self):
        # Each refused by one of the three address tests, with one box.
        addresses = ["224.0.0.1", "239.1.2.3", "224.0.0.0", "192.168.0.0", "192.168.0.255",
                     "127.0.0.1", "0.1.2.3", "0.0.0.0"]
        drv = self.drv
        with self.lab.capture("eth0", "tcp") as cap:
            for addr in addresses:
                with self.subTest(addr):
                    self.assertEqual(drv.type("RIPEdit4", addr)["text"], addr)
                    drv.click("SpeedButton12")
                    boxes = drv.wait_messages(1)
                    drv.wait(100)
                    boxes += drv.messages()["messages"]
                    self.assertEqual([(b["kind"], b["text"]) for b in boxes], [("plain", IP_INVALID)])
                    st = drv.state()
                    self.assertEqual(text(st, "SpeedButton12"), "Connect")
                    self.assertEqual(text(st, "StatusBar1"), "")
            # A connection that is made, so the capture is known to see them.
            connect(drv, ENCODER)
            cap.wait_frames(1, "tcp.flags.syn == 1 && tcp.flags.ack == 0")
            drv.click("Disconnect1")
        syns = cap.read("-Y", "tcp.flags.syn == 1 && tcp.flags.ack == 0",
                        "-T", "fields", "-e", "ip.dst").split()
        self.assertEqual(syns, [ENCODER])
        self.assertEqual(ops(self.new_log(0)), ["list-identity", "register-session", "get-mac"])
        self.assertEqual(self.new_log(1), [])

    def test_emptied_octet_is_a_conversion_error(self):
        drv = self.drv
        self.assertEqual(drv.type("RIPEdit4", "192..0.50")["text"], "192..0.50")
        drv.click("SpeedButton12")
        boxes = drv.wait_messages(1)
        self.assertEqual([(b["kind"], b["text"]) for b in boxes],
                         [("error", "'' is not a valid integer value.")])
        st = drv.state()
        self.assertEqual(text(st, "SpeedButton12"), "Connect")
        self.assertEqual(text(st, "StatusBar1"), "")
        drv.wait(200)
        self.assertEqual(self.new_log(0) + self.new_log(1), [])


class Session(ConnectCase):
    def test_device_closing_the_connection_resets_the_window(self):
        # ListIdentity, RegisterSession, MAC, a position and a velocity read.
        self.power_cycle(0, ENCODER_OPTS + ["--close-after", "5"])
        drv = self.drv
        connect(drv)
        drv.click("Button5")
        st = drv.wait_until(lambda s: text(s, "StatusBar1") == "Idle...")
        self.assertIdle(st)
        self.assertEqual(text(st, "Button5"), "Start Poll")
        self.assertPanels(st, True)
        self.assertNotEqual(text(st, "Label8"), "")
        drv.wait(300)
        self.assertEqual(drv.messages()["messages"], [])
        log = self.new_log(0)
        self.assertEqual(ops(log), ["list-identity", "register-session", "get-mac",
                                        "get-position", "get-velocity"])
        self.assertEqual(len(log), 5, log)

    def test_replies_in_two_pieces(self):
        self.power_cycle(0, ENCODER_OPTS + ["--split"])
        st = connect(self.drv)
        self.assertEqual((text(st, "Label14"), text(st, "Label18"), text(st, "Label21")),
                         (ENCODER_NAME, "1.10", ENCODER_MAC))
        self.assertEqual(self.drv.messages()["messages"], [])

    def test_two_replies_in_one_write(self):
        # A stored record unlike the window's defaults: CCW, scaling, 1000, pulses/min.
        with open(self.lab.device(0).state, "w") as f:
            f.write("params 0101e8030000071f\n")
        self.power_cycle(0, ENCODER_OPTS + ["--coalesce", "--coalesce-wait", "600"])
        drv = self.drv
        with self.lab.capture("eth0", "tcp port 44818") as cap:
            st = connect(drv)
            self.assertEqual((text(st, "Label14"), text(st, "Label18"), text(st, "Label21")),
                             (ENCODER_NAME, "1.10", ENCODER_MAC))
            # While the device holds the first poll reply back (600 ms, within
            # the command timeout), Read Parameters goes out; both replies then
            # come in one write.
            # The first tick comes 10 ms after Start Poll; the driver's own
            # wait lets it go out without a round trip through this test,
            # which under load could outlast the device's 600 ms hold.
            drv.click("Button5")
            drv.wait(60)
            drv.click("Button1")
            st = drv.wait_until(lambda s: text(s, "UnitPerSpanTB") == "1000")
            for name in ("RBDirectionCountCCW", "RBScalingScale", "RBVelocityMin"):
                self.assertTrue(ctl(st, name)["checked"], name)
            position = next(e for e in self.new_log(0) if e["op"] == "get-position")
            self.assertEqual(ops(self.new_log(0))[3:5], ["get-position", "get-params"])
            self.assertEqual(text(st, "Label8"), str(position["value"]))
            drv.click("Button5")
            drv.wait(300)
            self.assertEqual(drv.messages()["messages"], [])
            # The segment from the device that carried both.
            pair = "ip.src == %s && count(enip.command) == 2" % ENCODER
            cap.wait_frames(1, pair)
        self.lab.stop_sim(0)
        os.unlink(self.lab.device(0).state)

    def test_register_session_refused_or_unanswered(self):
        drv = self.drv
        cases = [("--refuse", "Register Session command fail"),
                 ("--silent", "Register Session command timeout")]
        for option, message in cases:
            with self.subTest(option):
                self.power_cycle(0, ENCODER_OPTS + [option, "register-session"])
                started = time.monotonic()
                drv.click("SpeedButton12")
                boxes = drv.wait_messages(1, timeout=20)
                seen = time.monotonic() - started
                self.assertEqual([(b["kind"], b["text"]) for b in boxes], [("system", message)])
                st = drv.state()
                self.assertEqual(text(st, "StatusBar1"), "Connected to: " + ENCODER)
                self.assertEqual(text(st, "Label14"), ENCODER_NAME)
                self.assertEqual(text(st, "Label21"), "")
                for name in OPERATION_BUTTONS:
                    self.assertFalse(ctl(st, name)["enabled"], name)
                if option == "--silent":
                    # The RegisterSession timer cannot run out before 2 s.
                    self.assertGreaterEqual(seen, 1.9)
                self.assertEqual(ops(self.new_log(0))[-2:], ["list-identity", "register-session"])
                drv.click("Disconnect1")
                st = drv.wait_until(lambda s: text(s, "StatusBar1") == "Idle...")
                self.assertIdle(st)


if __name__ == "__main__":
    labmod.main()
