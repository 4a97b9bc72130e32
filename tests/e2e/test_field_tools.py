#!/usr/bin/env python3
"""The field tools against simulated devices in the lab: info against
devices with every object, some attributes missing and none of the optional
ones; get and set; set-ip against a device that takes its address from DHCP,
failing with the hint and landing with --static; the Identity Reset, which
restarts the device at its configured address, and a device refusing it.
"""

import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lab as labmod  # noqa: E402
from lab import Lab, binary  # noqa: E402

FULL, SOME, NONE_OPTIONAL, NO_LINK, DHCP, NO_RESET, SHORT, NO_CONTEXT = ("192.168.0.5%d" % i for i in range(8))
OPTIONS = {
    0: ["--host-name", "kt40-line3", "--identity-status", "0x0435", "--link-speed", "1000"],
    1: ["--lack", "0xF5/6,0xF6/5,0x01/5"],
    2: ["--lack", "0xF5/6,0xF6/4,0xF6/5"],
    3: ["--lack", "0xF6"],
    4: ["--config-control", "dhcp"],
    5: ["--refuse", "reset", "--config-control", "bootp", "--refuse", "set-control:0x0E"],
    6: ["--truncate", "0xF6/5:10,0x01/7:3,0xF5/5:21,0xF6/3:5"],
    7: ["--context", "zero", "--lack", "0xF5/6"],  # echoes no sender context: paired by order
}
NEW = ["--ip", "192.168.0.77", "--mask", "255.255.255.0", "--gateway", "192.168.0.1"]

ALL_KEYS = {"vendor_id", "device_type", "product_code", "revision", "identity_status", "serial", "serial_number",
            "product_name", "interface_status", "configuration_capability", "configuration_control",
            "interface_configuration", "host_name", "interface_speed", "interface_flags", "mac",
            "interface_counters", "media_counters"}


def odrim(lab, *argv, timeout=60, **kw):
    return lab.run_cfg([binary("odrim")] + list(argv), timeout=timeout, **kw)


def ops(lab, which, since=0):
    return [e.get("op") for e in lab.sim_log(which)[since:]]


class Tools(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lab = Lab(devices=8, device_options=OPTIONS)
        try:
            cls.lab.__enter__()
        except labmod.LabUnavailable as e:
            labmod.unavailable(str(e))

    @classmethod
    def tearDownClass(cls):
        cls.lab.__exit__(None, None, None)

    def info(self, addr):
        p = odrim(self.lab, "info", addr, "--json")
        self.assertEqual(p.returncode, 0, p.stderr)
        lines = p.stdout.splitlines()
        self.assertEqual(len(lines), 1, p.stdout)
        return json.loads(lines[0])

    def test_info_table(self):
        rows = [
            # device, keys the device lacks (null, status in not_supported), the status general
            (FULL, set(), None),
            (SOME, {"host_name", "media_counters", "identity_status"}, 0x14),
            (NONE_OPTIONAL, {"host_name", "interface_counters", "media_counters"}, 0x14),
            (NO_LINK, {"interface_speed", "interface_flags", "mac", "interface_counters", "media_counters"}, 0x05),
            (NO_CONTEXT, {"host_name"}, 0x14),
        ]
        for addr, lacking, general in rows:
            with self.subTest(addr=addr):
                j = self.info(addr)
                self.assertEqual(j["result"], "ok")
                self.assertEqual(j["address"], addr)
                self.assertTrue(ALL_KEYS <= set(j), ALL_KEYS - set(j))
                self.assertEqual(set(j["not_supported"]) - {"serial_number"}, lacking)
                self.assertEqual(j["malformed"], {})
                for k in lacking:
                    self.assertIsNone(j[k], k)
                    self.assertEqual(j["not_supported"][k]["general"], general, k)
                    self.assertIsNone(j["not_supported"][k]["extended"], k)
                for k in ALL_KEYS - lacking:
                    self.assertIsNotNone(j[k], k)
                # What every device here has.
                self.assertEqual(j["product_name"], "KT40 Absolute Rotary Encoder")
                self.assertEqual((j["vendor_id"], j["device_type"], j["product_code"]), (0, 0x22, 20))
                self.assertEqual(j["revision"], "1.7")
                self.assertEqual((j["serial"], j["serial_number"]), ("12345678", 0x12345678))
                self.assertEqual(j["configuration_control"]["method"], "static")
                self.assertEqual(j["interface_configuration"]["ip"], addr)

        j = self.info(FULL)
        self.assertEqual(j["identity_status"]["word"], 0x0435)
        self.assertEqual((j["identity_status"]["owned"], j["identity_status"]["configured"]), (True, True))
        self.assertEqual(j["identity_status"]["extended_status"], 3)
        self.assertTrue(j["identity_status"]["major_recoverable_fault"])
        self.assertFalse(j["identity_status"]["minor_recoverable_fault"])
        self.assertEqual(j["host_name"], "kt40-line3")
        self.assertEqual(j["interface_speed"], 1000)
        self.assertEqual((j["interface_flags"]["link_active"], j["interface_flags"]["full_duplex"]), (True, True))
        self.assertEqual(j["mac"], "02:4B:54:40:00:01")
        self.assertGreater(j["interface_counters"]["in_octets"], 0)
        self.assertEqual(set(j["media_counters"].values()), {0})

        # Values too short for their attributes: shown as malformed, nothing read past them.
        j = self.info(SHORT)
        self.assertEqual(set(j["malformed"]), {"media_counters", "product_name", "interface_configuration", "mac"})
        self.assertEqual(j["not_supported"], {})
        for k in j["malformed"]:
            self.assertIsNone(j[k], k)
        self.assertEqual(j["malformed"]["media_counters"], "the value is malformed (10 bytes)")
        self.assertEqual(j["vendor_id"], 0)
        p = odrim(self.lab, "info", SHORT)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("  Product name: the value is malformed (3 bytes)", p.stdout)
        self.assertIn("  MAC address: the value is malformed (5 bytes)", p.stdout)

        # The text form says which are missing, and the command still succeeds.
        p = odrim(self.lab, "info", NONE_OPTIONAL)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("  Host name: not supported (0x14 attribute not supported)", p.stdout)
        self.assertIn("  Media counters: not supported (0x14 attribute not supported)", p.stdout)
        self.assertIn("  Configuration: static (0x00)", p.stdout)
        self.assertIn("  MAC address: 02:4B:54:40:00:01", p.stdout)
        self.assertEqual(p.stderr, "")

    def test_get_set_round_trip_refusal_and_bad_input(self):
        for addr in (FULL, NO_CONTEXT):
            p = odrim(self.lab, "get", addr, "0xF5", "1", "3")
            self.assertEqual((p.returncode, p.stdout), (0, "00 00 00 00\n"), p.stderr)
        p = odrim(self.lab, "set", FULL, "245", "1", "3", "10:00:00:00", "--json")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(json.loads(p.stdout), {"address": FULL, "class": 245, "instance": 1, "attribute": 3,
                                                "result": "ok", "data": "10000000", "size": 4})
        p = odrim(self.lab, "get", FULL, "0xf5", "0x1", "0x3", "--json")
        self.assertEqual(json.loads(p.stdout)["data"], "10000000")
        p = odrim(self.lab, "set", FULL, "0xF5", "1", "3", "00", "00", "00", "00")  # hex in several words
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout, "Written: class 0xF5, instance 1, attribute 3.\n")

        mark = len(self.lab.sim_log(FULL))
        p = odrim(self.lab, "set", FULL, "0xF6", "1", "3", "01 02 03 04 05 06", "--json")
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stderr, "odrim: the device refused the request: 0x0E attribute not settable\n")
        j = json.loads(p.stdout)
        self.assertEqual((j["result"], j["status"]), ("refused", {"general": 14, "extended": None,
                                                                  "text": "0x0E attribute not settable"}))
        self.assertEqual(j["reason"], "the device refused the request: 0x0E attribute not settable")
        # The connection's own steps, then the one request: nothing else.
        self.assertEqual(ops(self.lab, FULL, mark), ["list-identity", "register-session", "get-mac", "other"])

        p = odrim(self.lab, "get", FULL, "0x99", "1", "1")
        self.assertEqual(p.returncode, 1)
        self.assertIn("0x05 path destination unknown", p.stderr)

        mark = len(self.lab.sim_log(FULL))
        for argv, message in [
            (["get", FULL, "0x10000", "1", "1"], "bad class '0x10000'"),
            (["get", FULL, "1", "1"], "missing attribute"),
            (["get", FULL, "1", "1", "1", "2"], "unexpected argument '2'"),
            (["set", FULL, "1", "1", "1"], "missing data"),
            (["set", FULL, "1", "1", "1", "0G"], "bad data '0G'"),
            (["set", FULL, "1", "1", "1", "123"], "bad data '123'"),
            (["get", "127.0.0.1", "1", "1", "1"], "The IP address entered is invalid."),
        ]:
            with self.subTest(argv=argv):
                p = odrim(self.lab, *argv)
                self.assertEqual(p.returncode, 2, p.stderr)
                self.assertIn(message, p.stderr)
        self.assertEqual(len(self.lab.sim_log(FULL)), mark, "bad input sends nothing")

    def test_set_ip_on_a_dhcp_device_hints_then_lands_with_static(self):
        mark = len(self.lab.sim_log(DHCP))
        p = odrim(self.lab, "set-ip", DHCP, "--ip", "192.168.0.64", "--mask", "255.255.255.0",
                  "--gateway", "192.168.0.1")
        self.assertEqual(p.returncode, 1)
        self.assertIn("0x0C object state conflict", p.stderr)
        self.assertIn("takes its address from DHCP/BOOTP", p.stderr)
        self.assertIn("use --static", p.stderr)
        self.assertEqual(ops(self.lab, DHCP, mark)[-1], "set-ip")

        mark = len(self.lab.sim_log(DHCP))
        p = odrim(self.lab, "set-ip", DHCP, "--ip", "192.168.0.64", "--mask", "255.255.255.0",
                  "--gateway", "192.168.0.1", "--static")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout.splitlines()[0], "Configuration Control was DHCP: now static.")
        self.assertIn("IP configuration written successfully.", p.stdout)
        log = self.lab.sim_log(DHCP)[mark:]
        self.assertEqual([e["op"] for e in log][3:], ["other", "set-control", "set-ip"])
        self.assertEqual(log[4]["data"], "00000000")
        self.assertEqual(log[5]["status"], 0)

        # Static already: nothing written but the configuration.
        mark = len(self.lab.sim_log(DHCP))
        p = odrim(self.lab, "set-ip", DHCP, "--ip", "192.168.0.64", "--mask", "255.255.255.0",
                  "--gateway", "192.168.0.1", "--static", "--json")
        self.assertEqual(p.returncode, 0, p.stderr)
        j = json.loads(p.stdout)
        self.assertEqual((j["made_static"], j["configuration_method"], j["result"]), (False, "static", "ok"))
        self.assertNotIn("set-control", ops(self.lab, DHCP, mark))

    def test_static_refused_writes_nothing_more(self):
        mark = len(self.lab.sim_log(NO_RESET))
        p = odrim(self.lab, "set-ip", NO_RESET, "--static", *NEW)
        self.assertEqual(p.returncode, 1)
        self.assertIn("refused Configuration Control = static: 0x0E attribute not settable", p.stderr)
        self.assertNotIn("set-ip", ops(self.lab, NO_RESET, mark))

    def test_reset_refused_says_to_cycle_the_power(self):
        mark = len(self.lab.sim_log(NO_RESET))
        p = odrim(self.lab, "reset", NO_RESET, "--json")
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stderr, "odrim: the device refused the reset: 0x08 service not supported; "
                         "its power must be cycled instead\n")
        j = json.loads(p.stdout)
        self.assertEqual((j["result"], j["status"]["general"], j["type"]), ("refused", 8, 0))
        self.assertEqual(ops(self.lab, NO_RESET, mark)[-1], "reset")
        # Not restarted: it still answers on the same run of the simulator.
        self.assertNotIn("restarting", self.lab.sim_output(NO_RESET))

    def test_factory_reset_without_a_terminal_needs_yes(self):
        mark = len(self.lab.sim_log(NO_RESET))
        p = odrim(self.lab, "reset", NO_RESET, "--factory", stdin=subprocess.DEVNULL)
        self.assertEqual(p.returncode, 2)
        self.assertIn("give --yes", p.stderr)
        self.assertEqual(len(self.lab.sim_log(NO_RESET)), mark, "nothing sent")


class Restart(unittest.TestCase):
    """The reset restarts the device, which answers at its configured address."""

    def test_reset_takes_the_written_address_and_factory_reset_the_first(self):
        with Lab(devices=1, device_options={0: ["--reset-delay", "800"]}) as lab:
            dev = lab.device(0)
            p = odrim(lab, "set-ip", FULL, *NEW)
            self.assertEqual(p.returncode, 0, p.stderr)
            # The lab gives the device's interface the new address too, as its network would.
            lab_ip = lambda *a: subprocess.run(lab.prefix(dev.ns) + ["ip"] + list(a), check=True, timeout=30)
            lab_ip("addr", "add", "192.168.0.77/24", "dev", "eth0")

            t0 = time.monotonic()
            p = odrim(lab, "reset", FULL, "--wait")
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(p.stdout, "The device accepted the reset and restarts. It answers at "
                             + FULL + " again.\n")
            self.assertGreater(time.monotonic() - t0, 0.8)  # it waited for the restart
            out = lab.sim_output(0).splitlines()
            self.assertIn("restarting", out)
            self.assertEqual(out[-2:], ["restarted", "address 192.168.0.77"])

            p = odrim(lab, "identify", "192.168.0.77", "--json")
            self.assertEqual(p.returncode, 0, p.stderr)
            p = odrim(lab, "get", "192.168.0.77", "0xF5", "1", "5", "--json")
            self.assertEqual(json.loads(p.stdout)["data"][:8], "4D00A8C0")  # 192.168.0.77

            # The factory settings: back at the factory address.
            p = odrim(lab, "reset", "192.168.0.77", "--factory", "--yes", "--json", stdin=subprocess.DEVNULL)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(json.loads(p.stdout), {"address": "192.168.0.77", "type": 1, "result": "ok"})
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and lab.sim_output(0).splitlines()[-1:] != ["address " + FULL]:
                time.sleep(0.1)
            self.assertEqual(lab.sim_output(0).splitlines()[-1], "address " + FULL)
            p = odrim(lab, "get", FULL, "0xF5", "1", "5", "--json")
            self.assertEqual(json.loads(p.stdout)["data"][:8], "3200A8C0", p.stderr)  # 192.168.0.50


if __name__ == "__main__":
    labmod.main()
