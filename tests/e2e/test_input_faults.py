#!/usr/bin/env python3
"""Out-of-range input through the real window: refused with a message, and
nothing reaches the device.

An address octet above 255 once went out as its low 8 bits (383.0.0.5 as
127.0.0.5, a gateway octet 999 as 231), and units per span outside three
bytes as their lowest 24 bits (16777216 as 0, -5 as 16777211). The
simulator's log holds every request the device got; each test ends with a
good value that does go out, so an empty stretch of log means nothing was
sent, not that nothing was logged.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lab as labmod  # noqa: E402
from lab import text  # noqa: E402

ENCODER = "192.168.0.50"
ENCODER_OPTS = ["--product-code", "20", "--revision", "1.10"]
MAC = "02:4B:54:40:00:01"

IP_OK = ("IP configuration written successfully. You must cycle the power to the device "
         "in order for the changes to take effect.")
IP_INVALID = "The IP address entered is invalid. Please check it and try again."
MASK_INVALID = "The subnet mask entered is invalid. Please check it and try again."
UNITS_RANGE = "Measuring units per Span must be between 0 and 16777215."
WRITTEN_OK = "Parameter configuration written successfully."

NEW = ("192.168.0.77", "255.255.255.0", "192.168.0.1")
NEW_RECORD = "4d00a8c0" "00ffffff" "0100a8c0" + "00" * 10
PARAMS_1000 = "0101e80300000f1f"  # CCW, scale, 1000 units per span, RPM


def gateway_message(gw):
    return ("The Gateway Value " + gw + " is invalid. Please enter a valid value and try again. "
            "Use the address of your scanner if your system does not have a defined Default Gateway.")


class InputFaults(labmod.SharedLabCase):
    LAB = dict(devices=1, device_options={0: ENCODER_OPTS})

    def log(self):
        path = self.lab.device(0).log
        if not os.path.exists(path):
            raise AssertionError("simulator log %s is gone" % path)
        return self.lab.sim_log(0)

    def connect(self):
        self.drv.type("RIPEdit4", ENCODER)
        self.drv.click("SpeedButton12")
        # Session registered and the MAC read answered: nothing outstanding.
        self.drv.wait_until(lambda s: text(s, "Label21") == MAC, timeout=15)

    def boxes_after(self, click):
        """Clicks; the (kind, text) of every box that follows."""
        self.drv.click(click)
        boxes = self.drv.wait_messages(1)
        self.drv.wait(200)  # a second box, or a request, would be out by now
        boxes += self.drv.messages()["messages"]
        return [(b["kind"], b["text"]) for b in boxes]

    def test_set_ip_with_an_octet_above_255_sends_nothing(self):
        cases = [
            (("383.0.0.5", "255.255.255.0", "383.0.0.1"), IP_INVALID),        # was 127.0.0.5 / 127.0.0.1
            (("256.1.2.3", "255.255.255.0", "256.1.2.1"), IP_INVALID),        # was 0.1.2.3
            (("192.168.0.10", "255.255.255.0", "192.168.0.999"),
             gateway_message("192.168.0.999")),                                # was 192.168.0.231
            (("192.168.0.10", "511.255.255.0", "192.168.0.1"), MASK_INVALID),  # was 255.255.255.0
        ]
        self.connect()
        mark = len(self.log())
        for values, message in cases:
            with self.subTest(values):
                for name, value in zip(("RIPEdit1", "RIPEdit2", "RIPEdit3"), values):
                    self.drv.type(name, value)
                self.assertEqual(self.boxes_after("Button6"), [("plain", message)])
                st = self.drv.state()
                self.assertEqual(tuple(text(st, n) for n in ("RIPEdit1", "RIPEdit2", "RIPEdit3")), values)
                self.assertEqual(self.log()[mark:], [])
        self.assertEqual(text(self.drv.state(), "StatusBar1"), "Connected to: " + ENCODER)

        for name, value in zip(("RIPEdit1", "RIPEdit2", "RIPEdit3"), NEW):
            self.drv.type(name, value)
        self.assertEqual(self.boxes_after("Button6"), [("plain", IP_OK)])
        self.assertEqual([(e["op"], e["data"], e["status"]) for e in self.log()[mark:]],
                         [("set-ip", NEW_RECORD, 0)])

    def test_connect_to_an_octet_above_255_sends_nothing(self):
        mark = len(self.log())
        # TCP and UDP: a connection attempt, or a name lookup of the text
        # (the interface's own IGMP reports are no doing of the program).
        with self.lab.capture("eth0", "tcp or udp") as cap:
            self.drv.type("RIPEdit4", "300.168.0.50")
            self.assertEqual(self.boxes_after("SpeedButton12"), [("plain", IP_INVALID)])
            st = self.drv.state()
            self.assertEqual(text(st, "SpeedButton12"), "Connect")
            self.assertEqual(text(st, "RIPEdit4"), "300.168.0.50")
            self.drv.wait(300)
            self.assertEqual(self.log()[mark:], [])
            outside_marker = "(tcp || udp) && !(udp.dstport == %d)" % labmod.MARKER_PORT
            self.assertEqual(cap.count(outside_marker), 0, cap.read("-Y", outside_marker))

            # The address it was taken for once, 44.168.0.50, is not where
            # it goes either; the real one connects, and the capture sees it.
            self.connect()
            cap.wait_frames(1, display_filter="tcp.dstport == 44818")
        self.assertEqual([e["op"] for e in self.log()[mark:]],
                         ["list-identity", "register-session", "get-mac"])
        self.assertEqual(cap.read("-Y", "ip.dst == 44.168.0.50"), "")

    def test_units_outside_three_bytes_send_nothing(self):
        self.connect()
        for name in ("RBDirectionCountCCW", "RBScalingScale", "RBVelocityRPM"):
            self.drv.click(name)
        mark = len(self.log())
        cases = [("16777216", "plain", UNITS_RANGE),       # was written as 0
                 ("16777217", "plain", UNITS_RANGE),       # was written as 1
                 ("-5", "plain", UNITS_RANGE),             # was written as 16777211
                 ("abc", "error", "'abc' is not a valid integer value.")]
        for units, kind, message in cases:
            with self.subTest(units):
                self.assertEqual(self.drv.type("UnitPerSpanTB", units)["text"], units)
                self.assertEqual(self.boxes_after("Button2"), [(kind, message)])
                self.assertEqual(text(self.drv.state(), "UnitPerSpanTB"), units)
                self.assertEqual(self.log()[mark:], [])

        self.drv.type("UnitPerSpanTB", "1000")
        self.assertEqual(self.boxes_after("Button2"), [("plain", WRITTEN_OK)])
        self.assertEqual([(e["kind"], e["data"], e["status"]) for e in self.log()[mark:]],
                         [("Set", PARAMS_1000, 0), ("Save", "", 0)])


if __name__ == "__main__":
    labmod.main()
