#!/usr/bin/env python3
"""Set IP Address and the protocol switch through the real window.

Devices: 192.168.0.50 an encoder that accepts everything, 192.168.0.51 a
product (code 18, revision 1.6) that refuses both writes, 192.168.0.52 a
product (code 19, revision 1.7) without the protocol switch. A second lab
writes a new address, power-cycles the device, and finds it there.
"""

import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lab as labmod  # noqa: E402
from lab import chat, ctl, text  # noqa: E402

ENCODER, REFUSER, PLAIN = "192.168.0.50", "192.168.0.51", "192.168.0.52"
NAME = "KT40 Encoder Unit 7"
ENCODER_OPTS = ["--product-code", "20", "--revision", "1.10", "--name", NAME]
REFUSER_OPTS = ["--product-code", "18", "--revision", "1.6", "--refuse", "set-ip,switch"]
PLAIN_OPTS = ["--product-code", "19", "--revision", "1.7"]

IP_OK = ("IP configuration written successfully. You must cycle the power to the device "
         "in order for the changes to take effect.")
IP_REFUSED = ("Commanad Set IP configuration failed. Possible reason: Firmware revision "
              "doesn't support this operation. ")
IP_INVALID = "The IP address entered is invalid. Please check it and try again."
MASK_INVALID = "The subnet mask entered is invalid. Please check it and try again."
MODBUS_OK = "The module configured  successfully as Modbus/TCP device."
ENIP_OK = "The module configured  successfully as EtherNet/IP device."
MODBUS_FAIL = "Fail to configure the module as Modbus/TCP device."
ENIP_FAIL = "Fail to configure the module as EtherNet/IP device."

NEW = ("192.168.0.77", "255.255.255.0", "192.168.0.1")
# 192.168.0.77 / 255.255.255.0 / 192.168.0.1, little-endian, then ten zero bytes.
NEW_RECORD = "4d00a8c0" "00ffffff" "0100a8c0" + "00" * 10
MODBUS_RECORD = "00000000" "aaaaaaaa" + "00" * 14
ENIP_RECORD = "00000000" "bbbbbbbb" + "00" * 14


def gateway_message(gw):
    return ("The Gateway Value " + gw + " is invalid. Please enter a valid value and try again. "
            "Use the address of your scanner if your system does not have a defined Default Gateway.")


def connect(drv, addr):
    drv.type("RIPEdit4", addr)
    drv.click("SpeedButton12")
    return drv.wait_until(lambda s: text(s, "Label21") != "", timeout=15)


def enter(drv, ip, mask, gw):
    for name, value in (("RIPEdit1", ip), ("RIPEdit2", mask), ("RIPEdit3", gw)):
        drv.type(name, value)


def one_box(drv, click):
    """Clicks, and returns the text of the one plain box that follows."""
    drv.click(click)
    boxes = drv.wait_messages(1)
    drv.wait(100)
    boxes += drv.messages()["messages"]
    assert [b["kind"] for b in boxes] == ["plain"], boxes
    return boxes[0]["text"]


class IpCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lab = labmod.Lab(devices=3, device_options={
            0: ENCODER_OPTS, 1: REFUSER_OPTS, 2: PLAIN_OPTS}).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.lab.__exit__(None, None, None)

    def setUp(self):
        self.drv = self.lab.driver()
        self.marks = [len(self.lab.sim_log(d.index)) for d in self.lab.devices]

    def tearDown(self):
        self.drv.close()

    def writes(self, index):
        """(op, data hex, status) of every Set the device got during the test."""
        return [(e["op"], e["data"], e["status"])
                for e in self.lab.sim_log(index)[self.marks[index]:] if e["kind"] == "Set"]

    def assertStillConnected(self, addr):
        st = self.drv.state()
        self.assertEqual(text(st, "StatusBar1"), "Connected to: " + addr)
        self.assertTrue(ctl(st, "Button6")["enabled"])
        return st


class SetIpAddress(IpCase):
    def test_writes_the_record_and_reports_success(self):
        drv = self.drv
        connect(drv, ENCODER)
        enter(drv, *NEW)
        self.assertEqual(one_box(drv, "Button6"), IP_OK)
        self.assertEqual(self.writes(0), [("set-ip", NEW_RECORD, 0)])
        self.assertIn("pending address 192.168.0.77", self.lab.sim_output(0))
        # Nothing changes on this side.
        st = self.assertStillConnected(ENCODER)
        self.assertEqual(tuple(text(st, n) for n in ("RIPEdit1", "RIPEdit2", "RIPEdit3")), NEW)
        self.assertEqual(text(st, "RIPEdit4"), ENCODER)

    def test_refused_write(self):
        drv = self.drv
        connect(drv, REFUSER)
        enter(drv, *NEW)
        message = one_box(drv, "Button6")
        self.assertEqual(message, IP_REFUSED)
        self.assertTrue(message.endswith(". "))
        self.assertEqual(self.writes(1), [("set-ip", NEW_RECORD, 8)])
        self.assertStillConnected(REFUSER)

    def test_values_refused_by_the_checks_send_nothing(self):
        cases = [
            (("192.168.0.77", "255.255.255.0", "0.0.0.0"), gateway_message("0.0.0.0")),
            (("230.1.1.1", "255.255.255.0", "0.0.0.0"), gateway_message("0.0.0.0")),
            (("224.0.0.1", "255.255.255.0", "224.0.0.2"), IP_INVALID),
            (("192.168.0.77", "255.0.255.0", "192.168.0.1"), MASK_INVALID),
            (("192.168.0.77", "0.0.0.0", "192.168.0.1"), MASK_INVALID),
            (("192.168.0.77", "255.255.255.255", "192.168.0.1"), IP_INVALID),
            (("10.0.0.0", "255.0.0.0", "10.0.0.1"), IP_INVALID),
            (("127.0.0.5", "255.255.255.0", "127.0.0.1"), IP_INVALID),
            (("192.168.0.10", "255.255.255.0", "192.168.1.1"), gateway_message("192.168.1.1")),
            (("192.168.0.10", "255.255.255.0", "192.168.0.10"), gateway_message("192.168.0.10")),
            (("192.168.0.10", "255.255.255.0", "192.168.0.255"), gateway_message("192.168.0.255")),
        ]
        drv = self.drv
        connect(drv, ENCODER)
        for values, message in cases:
            with self.subTest(values):
                enter(drv, *values)
                self.assertEqual(one_box(drv, "Button6"), message)
        self.assertEqual(self.writes(0), [])
        st = self.assertStillConnected(ENCODER)
        self.assertEqual(text(st, "RIPEdit3"), "192.168.0.255")


class ProtocolSwitch(IpCase):
    def test_switches_then_set_ip_is_reported_as_ip_again(self):
        drv = self.drv
        st = connect(drv, ENCODER)
        self.assertTrue(ctl(st, "Modulsetup1")["enabled"])
        self.assertEqual(one_box(drv, "SwitchtoModbusTCP1"), MODBUS_OK)
        self.assertEqual(one_box(drv, "SwitchtoEtherNetIP1"), ENIP_OK)
        enter(drv, *NEW)
        self.assertEqual(one_box(drv, "Button6"), IP_OK)
        self.assertEqual(self.writes(0), [("switch", MODBUS_RECORD, 0), ("switch", ENIP_RECORD, 0),
                                          ("set-ip", NEW_RECORD, 0)])
        out = self.lab.sim_output(0)
        self.assertLess(out.index("protocol modbus-tcp"), out.index("protocol ethernet-ip"))
        self.assertStillConnected(ENCODER)

    def test_refused_switches_then_refused_set_ip(self):
        drv = self.drv
        st = connect(drv, REFUSER)
        self.assertTrue(ctl(st, "Modulsetup1")["enabled"])
        self.assertEqual(one_box(drv, "SwitchtoModbusTCP1"), MODBUS_FAIL)
        self.assertEqual(one_box(drv, "SwitchtoEtherNetIP1"), ENIP_FAIL)
        enter(drv, *NEW)
        self.assertEqual(one_box(drv, "Button6"), IP_REFUSED)
        self.assertEqual(self.writes(1), [("switch", MODBUS_RECORD, 8), ("switch", ENIP_RECORD, 8),
                                          ("set-ip", NEW_RECORD, 8)])
        self.assertStillConnected(REFUSER)

    def test_no_switch_without_the_capability_but_set_ip_still_works(self):
        drv = self.drv
        st = connect(drv, PLAIN)
        self.assertFalse(ctl(st, "Modulsetup1")["enabled"])
        for item in ("SwitchtoModbusTCP1", "SwitchtoEtherNetIP1"):
            answer = drv.send("click " + item)
            self.assertFalse(answer.get("ok", True), answer)
        enter(drv, *NEW)
        self.assertEqual(one_box(drv, "Button6"), IP_OK)
        self.assertEqual(self.writes(2), [("set-ip", NEW_RECORD, 0)])


class PowerCycle(unittest.TestCase):
    """The written address is where the device comes up after a restart."""

    def test_new_address_after_power_cycle_and_the_capture_decodes(self):
        with labmod.Lab(devices=1, device_options={0: ENCODER_OPTS}) as lab:
            dev = lab.device(0)
            drv = lab.driver()
            with lab.capture("eth0", "tcp port 44818") as cap:
                connect(drv, ENCODER)
                enter(drv, *NEW)
                self.assertEqual(one_box(drv, "Button6"), IP_OK)
                # ListIdentity, RegisterSession, MAC, Set: requests and replies.
                cap.wait_frames(8)
            self.check_capture(cap)

            # Power cycle: the window sees the device go, without a box.
            lab.restart_sim(0)
            drv.wait_until(lambda s: text(s, "StatusBar1") == "Idle...")
            self.assertIn("address 192.168.0.77", lab.sim_output(0).splitlines()[-3:])
            self.assertEqual(drv.messages()["messages"], [])
            # The device's interface moves to its new address (the old one goes
            # first: removing a primary address takes its secondaries along).
            for argv in (["ip", "addr", "del", ENCODER + "/24", "dev", "eth0"],
                         ["ip", "addr", "add", "192.168.0.77/24", "dev", "eth0"]):
                labmod.subprocess.run(lab.prefix(dev.ns) + argv, check=True, timeout=30)

            mark = len(lab.sim_log(0))
            st = connect(drv, "192.168.0.77")
            self.assertEqual(text(st, "StatusBar1"), "Connected to: 192.168.0.77")
            self.assertEqual(text(st, "Label14"), NAME)
            self.assertEqual(text(st, "Label18"), "1.10")
            self.assertEqual([e["op"] for e in lab.sim_log(0)[mark:]],
                             ["list-identity", "register-session", "get-mac"])
            drv.click("Disconnect1")

            # Nobody is left at the old address (the configurator's neighbour
            # entry for it is dropped, so the attempt fails at once on ARP).
            lab.run_cfg(["ip", "neigh", "flush", "dev", "eth0"])
            drv.type("RIPEdit4", ENCODER)
            drv.click("SpeedButton12")
            boxes = drv.wait_messages(1, timeout=30)
            self.assertEqual([b["text"] for b in boxes], ["Unable to connect to: " + ENCODER])
            self.assertEqual(len(lab.sim_log(0)), mark + 3)

    def check_capture(self, cap):
        detail = cap.read("-V")
        self.assertIn("Common Industrial Protocol", detail)
        self.assertNotIn("Malformed", detail)
        expert = cap.read("-q", "-z", "expert")
        bad = [line for line in expert.splitlines() if re.search(r"\b(Warning|Error)\b", line)]
        self.assertEqual(bad, [], expert)
        request = "ip.src == 192.168.0.10 && cip.sc == 0x10"
        sets = cap.read("-Y", request, "-T", "fields",
                        "-e", "cip.class", "-e", "cip.instance", "-e", "cip.attribute").split("\n")
        self.assertEqual([[int(f, 0) for f in s.split("\t")] for s in sets if s], [[0xF5, 1, 5]], sets)
        # The record decodes as an Interface Configuration with our values.
        decoded = cap.read("-Y", request, "-V")
        for line in ("Set Attribute Single (Request)",
                     "Request Path: TCP/IP Interface, Instance: 0x01, Attribute: 5 (Interface Configuration)",
                     "IP Address: 192.168.0.77", "Subnet Mask: 255.255.255.0", "Gateway: 192.168.0.1"):
            self.assertIn(line, decoded)
        commands = cap.read("-Y", "ip.src == 192.168.0.10 && enip", "-T", "fields",
                            "-e", "enip.command").split()
        self.assertEqual(commands, ["0x0063", "0x0065", "0x006f", "0x006f"])


if __name__ == "__main__":
    labmod.main()
