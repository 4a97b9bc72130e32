#!/usr/bin/env python3
"""How the connection ends or fails, as the wire shows it.

The configurator runs at 192.168.0.10 with an encoder at 192.168.0.50; a
second device at 192.168.0.51 has its simulator off (the host answers a SYN
with a reset); nothing at all is at 192.168.0.60 (ARP goes unanswered).

- A reset by the device while connected is an error: "Unable to connect to: "
  and the address, then idle. An orderly close by the device is a
  disconnection: idle, no message.
- One Connect is one connection attempt: one SYN to a host that refuses, one
  address resolution for a host that is not there, and the message once
  that one attempt has failed.
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lab as labmod  # noqa: E402
from lab import ctl, text  # noqa: E402

ENCODER = "192.168.0.50"
SWITCHED_OFF = "192.168.0.51"
NOBODY = "192.168.0.60"
# ListIdentity, RegisterSession, MAC, then a position and a velocity read.
REQUESTS_BEFORE_END = 5
# One failed resolution is three unanswered ARP requests a second apart.
ABSENT_HOST_BOUND = 3.5


class SocketFaults(labmod.SharedLabCase):
    LAB = dict(devices=2, state=False)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.lab.stop_sim(1)

    def assertIdle(self, st):
        self.assertEqual((text(st, "StatusBar1"), text(st, "SpeedButton12")), ("Idle...", "Connect"))
        for name in ("Label14", "Label18", "Label21"):
            self.assertEqual(text(st, name), "", name)
        for name in ("Button1", "Button2", "Button5", "Button6"):
            self.assertFalse(ctl(st, name)["enabled"], name)
        self.assertEqual(text(st, "Button5"), "Start Poll")

    @staticmethod
    def segments(cap):
        """(side, kind, payload length) of each TCP segment, in capture order;
        kind is "FIN", "RST" or "data"."""
        out = cap.read("-Y", "tcp", "-T", "fields", "-e", "tcp.srcport",
                       "-e", "tcp.flags.fin", "-e", "tcp.flags.reset", "-e", "tcp.len")
        on = ("1", "True")
        segs = []
        for line in out.splitlines():
            port, fin, rst, length = line.split("\t")
            kind = "RST" if rst in on else "FIN" if fin in on else "data"
            segs.append(("device" if port == "44818" else "tool", kind, int(length or 0)))
        return segs

    @staticmethod
    def crossed_request(segs):
        """Whether the tool's last request came after the device's last reply:
        one the device never answered."""
        last = {side: i for i, (side, kind, n) in enumerate(segs) if kind == "data" and n > 0}
        return last.get("tool", -1) > last.get("device", -1)

    def test_device_ending_the_connection_while_polling(self):
        # (option, message, (FIN, RST) segments from the device)
        cases = [
            ("--reset-after", ["Unable to connect to: " + ENCODER], (0, 1)),
            ("--close-after", [], (1, 0)),
        ]
        for option, message, ending in cases:
            with self.subTest(option):
                self.lab.restart_sim(0, [option, str(REQUESTS_BEFORE_END)])
                mark = len(self.lab.sim_log(0))
                drv = self.lab.driver()
                with self.lab.capture("eth0", "tcp port 44818") as cap:
                    drv.click("SpeedButton12")
                    drv.wait_until(lambda s: text(s, "Label21") != "")
                    drv.click("Button5")  # Start Poll
                    st = drv.wait_until(lambda s: text(s, "SpeedButton12") == "Connect")
                    boxes = drv.wait_messages(len(message), timeout=10) if message else []
                    drv.wait(300)  # nothing more may come
                    boxes += drv.messages()["messages"]
                    st = drv.state()
                    cap.wait_frames(1, "tcp.srcport == 44818 && (tcp.flags.fin == 1 || tcp.flags.reset == 1)")
                    time.sleep(0.5)  # dumpcap hands frames over in blocks
                self.assertEqual([b["text"] for b in boxes], message)
                self.assertEqual({b["kind"] for b in boxes}, {"plain"} if message else set())
                self.assertIdle(st)
                log = self.lab.sim_log(0)[mark:]
                self.assertEqual([e["op"] for e in log][:3], ["list-identity", "register-session", "get-mac"])
                self.assertEqual(len(log), REQUESTS_BEFORE_END, log)
                # How the device ended it, and only that way.
                segs = self.segments(cap)
                ends = [kind for side, kind, _ in segs if side == "device" and kind != "data"]
                fin, rst = ends.count("FIN"), ends.count("RST")
                if ending == (1, 0) and ends == ["FIN", "RST"]:
                    # A poll sent as the FIN was on its way reaches a closed
                    # socket, and the device's stack answers it with a reset.
                    self.assertTrue(self.crossed_request(segs), segs)
                    rst = 0
                self.assertEqual((fin, rst), ending, segs)
                self.assertEqual(ends[0], "FIN" if ending[0] else "RST", segs)
                sys.stderr.write("%s %d: boxes %r; device sent %s after %d requests\n"
                                 % (option, REQUESTS_BEFORE_END, [b["text"] for b in boxes], ends, len(log)))
                self.assertEqual(drv.quit(), 0, drv.stderr())

    def test_one_connect_is_one_attempt(self):
        drv = self.drv
        # Refused: the host is there, its port is closed.
        with self.lab.capture("eth0", "tcp port 44818") as cap:
            drv.type("RIPEdit4", SWITCHED_OFF)
            drv.click("SpeedButton12")
            boxes = drv.wait_messages(1)
            drv.wait(1000)  # a second try would follow at once
            boxes += drv.messages()["messages"]
            cap.wait_frames(1, "tcp.flags.reset == 1")
            time.sleep(0.5)
        self.assertEqual([b["text"] for b in boxes], ["Unable to connect to: " + SWITCHED_OFF])
        syns = cap.count("ip.dst == %s && tcp.flags.syn == 1" % SWITCHED_OFF)
        self.assertEqual(syns, 1, cap.read())
        self.assertIdle(drv.state())

        # Absent: nobody answers the address resolution.
        probes = int(self.lab.run_cfg(["cat", "/proc/sys/net/ipv4/neigh/eth0/mcast_solicit"]).stdout)
        with self.lab.capture("eth0", "arp or tcp") as cap:
            drv.type("RIPEdit4", NOBODY)
            start = time.monotonic()
            drv.click("SpeedButton12")
            boxes = drv.wait_messages(1, timeout=30)
            took = time.monotonic() - start
            drv.wait(1500)  # a second resolution would be under way by now
            boxes += drv.messages()["messages"]
            st = drv.state()
            time.sleep(0.5)
        who_has = "arp.opcode == 1 && arp.dst.proto_ipv4 == %s" % NOBODY
        requests = cap.count(who_has)
        sys.stderr.write("absent host: message after %.2f s, %d ARP requests (one resolution: %d), "
                         "%d SYNs on the wire\n"
                         % (took, requests, probes, cap.count("tcp.flags.syn == 1")))
        self.assertEqual([b["text"] for b in boxes], ["Unable to connect to: " + NOBODY])
        self.assertEqual(requests, probes, cap.read("-Y", "arp"))
        self.assertLess(took, ABSENT_HOST_BOUND)
        self.assertIdle(st)


if __name__ == "__main__":
    labmod.main()
