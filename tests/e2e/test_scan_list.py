#!/usr/bin/env python3
"""The Scan command against simulated encoders on two subnets, and the pick.

The configurator's host has 192.168.0.10 on eth0 and 10.20.0.10 on eth1; one
device sits on the first subnet and two on the second. Each device tells a
different name, revision, serial number and MAC, so every cell of a row and
every identity shown after a pick says which device it came from.
"""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lab as labmod  # noqa: E402

# (lab address, encoder-sim options, the row the scan must show, MAC shown after a pick)
DEVICES = [
    # Reports 192.168.0.77 inside its Identity item: the row must carry the
    # address the datagram came from.
    ("192.168.0.50",
     ["--ip", "192.168.0.77", "--name", "KT40 Absolute Rotary Encoder", "--revision", "1.10",
      "--serial", "0A0B0C0D", "--mac", "02:4B:54:40:00:0A"],
     ["192.168.0.50", "KT40 Absolute Rotary Encoder", "1.10", "0A0B0C0D"], "02:4B:54:40:00:0A"),
    # Markup in a product name is text; and this one answers every request
    # 100 times.
    ("10.20.0.50",
     ["--name", "<b>x</b>", "--revision", "2.200", "--serial", "12345678",
      "--mac", "02:4B:54:40:00:0B", "--hostile", "udp-flood"],
     ["10.20.0.50", "<b>x</b>", "2.200", "12345678"], "02:4B:54:40:00:0B"),
    ("10.20.0.51",
     ["--name", "Encoder Two", "--revision", "3.0", "--serial", "DEADBEEF",
      "--mac", "02:4B:54:40:00:0C"],
     ["10.20.0.51", "Encoder Two", "3.0", "DEADBEEF"], "02:4B:54:40:00:0C"),
]
WAIT = 20.0


def scan(st):
    return st["windows"]["ScanForm"]


def rows(st):
    return scan(st)["controls"]["ListView"]["rows"]


def chat(st, name):
    return st["windows"]["ChatForm"]["controls"][name]


def status(st):
    return chat(st, "StatusBar1")["text"]


class ScanList(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lab = labmod.Lab(devices=1, subnet2=2, state=False,
                             device_options={i: d[1] for i, d in enumerate(DEVICES)}).__enter__()
        cls.addrs = [d.addr for d in cls.lab.devices]
        assert cls.addrs == [d[0] for d in DEVICES], cls.addrs

    @classmethod
    def tearDownClass(cls):
        cls.lab.__exit__(None, None, None)

    def setUp(self):
        # The lab is shared: each test reads only the log lines after its start.
        self.base = [len(self.lab.sim_log(i)) for i in range(len(DEVICES))]
        self.drv = self.lab.driver()

    def tearDown(self):
        self.drv.close()

    # ------------------------------------------------------------ helpers
    def log(self, index):
        return self.lab.sim_log(index)[self.base[index]:]

    def requests(self, index):
        return [e for e in self.log(index) if e["transport"] == "udp" and e["op"] == "list-identity"]

    def tcp(self, index):
        return [e for e in self.log(index) if e["transport"] == "tcp"]

    def established(self, index):
        """TCP connections to port 44818 the device holds open (ss in its namespace)."""
        d = self.lab.devices[index]
        p = subprocess.run(self.lab.prefix(d.ns) + ["ss", "-Htn", "state", "established",
                                                    "( sport = :44818 )"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=30)
        self.assertEqual(p.returncode, 0, p.stderr)
        return len(p.stdout.splitlines())

    def wait_established(self, index, n):
        deadline = time.monotonic() + WAIT
        while self.established(index) != n:
            if time.monotonic() > deadline:
                self.fail("device %d holds %d connections, expected %d"
                          % (index, self.established(index), n))
            self.drv.wait(100)

    def open_scan(self):
        """Scan; returns the state once every device is listed."""
        self.drv.click("Button7")
        return self.drv.wait_until(lambda s: len(rows(s)) >= len(DEVICES), timeout=WAIT)

    def row_of(self, st, addr):
        return [r[0] for r in rows(st)].index(addr)

    def connect(self, index):
        """Connects through the main window to a device; waits for its MAC."""
        self.drv.type("RIPEdit4", self.addrs[index])
        self.drv.click("SpeedButton12")
        return self.wait_identified(index)

    def wait_identified(self, index):
        addr, _, row, mac = DEVICES[index]
        st = self.drv.wait_until(lambda s: chat(s, "Label21")["text"] == mac, timeout=WAIT)
        self.assertEqual(status(st), "Connected to: " + addr)
        self.assertEqual(chat(st, "RIPEdit4")["text"], addr)
        self.assertEqual(chat(st, "Label14")["text"], row[1])
        self.assertEqual(chat(st, "SpeedButton12")["text"], "Disconnect")
        return st

    # ------------------------------------------------------------ tests
    def test_lists_each_device_of_both_subnets_once_and_scans_again(self):
        st = self.open_scan()
        sf = scan(st)
        self.assertTrue(sf["visible"])
        self.assertEqual(sf["caption"], "Scan ODRIM Ethernet Configurator")
        self.assertEqual((sf["width"], sf["height"]), (380, 250))
        # Every flood answer has long arrived once the search has ended (the
        # tick after the first answer); the hundred answers gave one row.
        self.drv.wait(3500)
        st = self.drv.state()
        self.assertCountEqual(rows(st), [d[2] for d in DEVICES])
        self.assertEqual(scan(st)["controls"]["ListView"]["selected"], -1)
        for i in range(len(DEVICES)):
            self.assertEqual(len(self.requests(i)), 1, "device %d: one pass, one request" % i)
            # The request came from the configurator's address on that subnet.
            self.assertTrue(self.requests(i)[0]["peer"].startswith(
                "192.168.0.10:" if i == 0 else "10.20.0.10:"), self.requests(i))

        # Scan again: one more request to each device, the same rows once more.
        self.drv.click("ScanForm.Button1")
        self.drv.wait_until(lambda s: all(len(self.requests(i)) == 2 for i in range(len(DEVICES)))
                            and len(rows(s)) == len(DEVICES), timeout=WAIT)
        self.drv.wait(3500)
        st = self.drv.state()
        self.assertCountEqual(rows(st), [d[2] for d in DEVICES])
        self.drv.click("ScanForm.Button2")
        st = self.drv.state()
        self.assertFalse(scan(st)["visible"])
        # Nothing was picked: the status as at start, no TCP request anywhere.
        self.assertEqual(status(st), "")
        for i in range(len(DEVICES)):
            self.assertEqual(self.tcp(i), [])
        self.assertEqual(self.drv.messages()["messages"], [])

    def test_exit_with_a_row_selected_leaves_the_device_for_the_chosen_one(self):
        self.connect(0)
        self.wait_established(0, 1)
        st = self.open_scan()
        self.drv.select("ScanForm.ListView", self.row_of(st, self.addrs[2]))
        self.assertEqual(scan(self.drv.state())["controls"]["ListView"]["selected"],
                         self.row_of(st, self.addrs[2]))
        self.drv.click("ScanForm.Button2")
        st = self.wait_identified(2)
        self.assertFalse(scan(st)["visible"])
        self.wait_established(0, 0)
        self.wait_established(2, 1)
        self.assertEqual(self.drv.messages()["messages"], [])

    def test_double_click_on_a_selected_row_closes_and_connects(self):
        st = self.open_scan()
        self.drv.select("ScanForm.ListView", self.row_of(st, self.addrs[1]))
        self.drv.dblclick("ScanForm.ListView")
        st = self.wait_identified(1)
        self.assertFalse(scan(st)["visible"])
        self.wait_established(1, 1)
        # Shown as text, markup and all.
        self.assertEqual(chat(st, "Label14")["text"], "<b>x</b>")
        self.assertEqual(self.drv.messages()["messages"], [])

    def test_closing_with_no_row_selected_keeps_the_connection(self):
        before = self.connect(0)
        self.wait_established(0, 1)
        self.open_scan()
        # A double-click on empty space with nothing selected does nothing.
        self.drv.dblclick("ScanForm.ListView")
        st = self.drv.state()
        self.assertTrue(scan(st)["visible"])
        self.assertEqual(scan(st)["controls"]["ListView"]["selected"], -1)
        # Exit with nothing selected.
        self.drv.click("ScanForm.Button2")
        self.drv.wait(500)
        st = self.drv.state()
        self.assertFalse(scan(st)["visible"])
        for name in ("StatusBar1", "RIPEdit4", "Label14", "Label18", "Label21", "SpeedButton12"):
            self.assertEqual(chat(st, name)["text"], chat(before, name)["text"], name)
        self.wait_established(0, 1)
        for i in (1, 2):
            self.assertEqual(self.tcp(i), [])
        self.assertEqual(self.drv.messages()["messages"], [])


if __name__ == "__main__":
    labmod.main()
