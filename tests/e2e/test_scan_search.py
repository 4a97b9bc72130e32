#!/usr/bin/env python3
"""The scan's search while no device answers, and datagrams of our own.

Both devices (192.168.0.50, 10.20.0.50) run encoder-sim with ListIdentity
silenced: their logs show each broadcast request that reached them, with the
configurator's source port, and nothing answers. Answers are then sent by a
small UDP sender inside a device's namespace, straight to the scan socket's
port, so the datagram's source is that device's address.
"""

import os
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lab as labmod  # noqa: E402

WAIT = 20.0
PERIOD = 2.5
# Coarse: a loaded machine delays a tick, it never brings one forward much.
LOW, HIGH = 2.0, 3.6

SENDER = ("import socket, sys\n"
          "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
          "for h in sys.argv[3:]:\n"
          "    s.sendto(bytes.fromhex(h), (sys.argv[1], int(sys.argv[2])))\n")


def identity_reply(name=b"KT40 Absolute Rotary Encoder", revision=(1, 10), serial="0A0B0C0D",
                   command=b"\x63\x00", item_type=b"\x0C\x00", socket_addr="192.168.0.99"):
    """A ListIdentity reply with one Identity item; the header's command and
    the item type as given."""
    item = (struct.pack("<H", 1) + struct.pack(">HH", 2, 44818)
            + bytes(int(x) for x in socket_addr.split(".")) + bytes(8)
            + struct.pack("<HHH", 0, 0x22, 20) + bytes(revision) + struct.pack("<H", 0)
            + bytes.fromhex(serial) + bytes([len(name)]) + name + bytes([3]))
    body = struct.pack("<H", 1) + item_type + struct.pack("<H", len(item)) + item
    return command + struct.pack("<H", len(body)) + bytes(20) + body


# Each fails the acceptance test at a different byte.
REJECTED = [
    ("item type 0x0D", identity_reply(item_type=b"\x0D\x00")),
    ("item type high byte", identity_reply(item_type=b"\x0C\x01")),
    ("command 0x64", identity_reply(command=b"\x64\x00")),
    ("command high byte", identity_reply(command=b"\x63\x01")),
]


def rows(st):
    return st["windows"]["ScanForm"]["controls"]["ListView"]["rows"]


class ScanSearch(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lab = labmod.Lab(devices=1, subnet2=1, state=False,
                             sim_options=["--silent", "list-identity"]).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.lab.__exit__(None, None, None)

    def setUp(self):
        self.base = [len(self.lab.sim_log(i)) for i in range(len(self.lab.devices))]
        self.drv = self.lab.driver()

    def tearDown(self):
        self.drv.close()

    def requests(self, index):
        got = [e for e in self.lab.sim_log(index)[self.base[index]:]
               if e["transport"] == "udp" and e["op"] == "list-identity"]
        for e in got:
            self.assertIsNone(e["status"], "a silenced device answered: %s" % e)
        return got

    def wait_requests(self, index, n, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while len(self.requests(index)) < n:
            if time.monotonic() > deadline:
                self.fail("device %d saw %d requests, expected %d"
                          % (index, len(self.requests(index)), n))
            self.drv.wait(100)
        return self.requests(index)

    def send_from(self, index, port, *datagrams):
        """Datagrams from device `index`'s namespace to the configurator's
        address on that subnet, at the scan socket's port."""
        d = self.lab.devices[index]
        dst = "192.168.0.10" if d.addr.startswith("192.168.0.") else "10.20.0.10"
        p = subprocess.run(self.lab.prefix(d.ns) + [sys.executable or "python3", "-c", SENDER,
                                                    dst, str(port)] + [g.hex() for g in datagrams],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=30)
        self.assertEqual(p.returncode, 0, p.stderr)

    def scan_port(self, index=0):
        peer = self.wait_requests(index, 1)[0]["peer"]
        return int(peer.rsplit(":", 1)[1])

    # ------------------------------------------------------------ tests
    def test_without_answers_the_request_repeats_every_2500_ms_also_after_closing(self):
        self.drv.click("Button7")
        self.wait_requests(0, 3)
        st = self.drv.state()
        self.assertTrue(st["windows"]["ScanForm"]["visible"])
        self.assertEqual(rows(st), [])
        self.drv.click("ScanForm.Button2")
        st = self.drv.state()
        self.assertFalse(st["windows"]["ScanForm"]["visible"])
        closed_at = len(self.requests(0))
        seen = self.wait_requests(0, closed_at + 2)
        other = self.wait_requests(1, len(seen))
        for index, reqs in ((0, seen), (1, other)):
            with self.subTest(device=self.lab.devices[index].addr):
                times = [e["t"] for e in reqs]
                gaps = [round(b - a, 3) for a, b in zip(times, times[1:])]
                self.assertTrue(all(LOW <= g <= HIGH for g in gaps), gaps)
                # One socket for the whole search: every request from the same port.
                self.assertEqual(len({e["peer"] for e in reqs}), 1, reqs)
        self.assertEqual(self.requests(0)[0]["peer"].split(":")[0], "192.168.0.10")
        self.assertEqual(self.requests(1)[0]["peer"].split(":")[0], "10.20.0.10")
        # The main window was not touched by the hidden search.
        st = self.drv.state()
        self.assertEqual(st["windows"]["ChatForm"]["controls"]["StatusBar1"]["text"], "")
        self.assertEqual(self.drv.messages()["messages"], [])

    def test_rejected_datagrams_neither_list_nor_end_the_search_a_reply_does(self):
        self.drv.click("Button7")
        port = self.scan_port(0)
        sent_after = len(self.requests(0))
        self.send_from(0, port, *[d for _, d in REJECTED])
        self.drv.wait(300)
        self.assertEqual(rows(self.drv.state()), [])
        # The search goes on: two more passes.
        self.wait_requests(0, sent_after + 2)
        self.assertEqual(rows(self.drv.state()), [])

        # The same socket takes a good reply, sent twice: one row, from the
        # datagram's source address (not the item's socket address).
        self.send_from(0, port, identity_reply(name=b"Own Sender", revision=(2, 200),
                                               serial="12345678"),
                       identity_reply(name=b"Second Copy", serial="FFFFFFFF"))
        st = self.drv.wait_until(lambda s: rows(s) != [], timeout=WAIT)
        self.drv.wait(300)
        self.assertEqual(rows(self.drv.state()), [["192.168.0.50", "Own Sender", "2.200", "12345678"]])
        # The tick after the answer ends the search: no more requests.
        answered_at = len(self.requests(0))
        self.drv.wait(int(PERIOD * 1000 * 2.5))
        self.assertEqual(len(self.requests(0)), answered_at)
        ended_at = len(self.requests(0))
        # A reply after the search has ended is not listed.
        self.send_from(1, port, identity_reply(name=b"Late"))
        self.drv.wait(int(PERIOD * 1000 * 1.5))
        st = self.drv.state()
        self.assertEqual(rows(st), [["192.168.0.50", "Own Sender", "2.200", "12345678"]])
        self.assertEqual(len(self.requests(0)), ended_at)
        self.assertTrue(st["windows"]["ScanForm"]["visible"])
        self.assertEqual(self.drv.messages()["messages"], [])


if __name__ == "__main__":
    labmod.main()
