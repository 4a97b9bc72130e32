#!/usr/bin/env python3
"""Finding devices behind a router: odrim scan --range, --broadcast and
--tcp against two subnets of simulated devices (tests/e2e/routed.py)."""

import json
import os
import signal
import subprocess
import sys
import time
import unittest

import lab as labmod
from routed import RoutedLab

A = [("50", "5C0A0001", "20", "KT40"), ("51", "5C0A0002", "20", "KT40"), ("77", "5C0A0003", "21", "Drive")]
B = [("50", "5C0B0001", "20", "KT40"), ("99", "5C0B0002", "20", "KT40")]
TCP_ONLY = ("60", "5C0B0003", "20", "Quiet")
MUTE = "61 5C0B0004 20 Mute mute"  # takes the connection, never answers


def lines(devices, tcp_only=()):
    return [" ".join(d) for d in devices] + [" ".join(d) + " tcp-only" for d in tcp_only]


def want(net, devices):
    return {"%s.%s" % (net, d[0]): d[1] for d in devices}


class Discovery(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lab = RoutedLab({"a": ("10.20.0", lines(A)), "b": ("10.30.0", lines(B, [TCP_ONLY]) + [MUTE])},
                            delay_max=400).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.lab.__exit__(None, None, None)

    def scan(self, *args, rc=0):
        p = self.lab.run_cfg([labmod.binary("odrim"), "scan", "--json"] + list(args))
        self.assertEqual(p.returncode, rc, p.stderr)
        return [json.loads(line) for line in p.stdout.splitlines()], p

    def assertFound(self, objs, expected):
        addresses = [o["address"] for o in objs]
        self.assertEqual(sorted(addresses), sorted(expected), "each device once, no other")
        for o in objs:
            self.assertEqual(o["serial"], expected[o["address"]])
            self.assertFalse(o["conflict"])
            self.assertEqual(sorted(o), ["address", "conflict", "product_code", "product_name", "revision",
                                         "serial"])

    def test_range_finds_both_subnets_each_device_once(self):
        # Overlapping ranges, and a directed broadcast beside them: every
        # device is asked two or three times and listed once.
        objs, _ = self.scan("--range", "10.20.0.0/24,10.30.0.40-10.30.0.120,10.30.0.50",
                            "--broadcast", "10.20.0.255", "--rate", "400", "--wait", "1000")
        self.assertFound(objs, {**want("10.20.0", A), **want("10.30.0", B)})

    def test_directed_broadcast_into_each_remote_subnet(self):
        objs, _ = self.scan("--broadcast", "10.20.0.255,10.30.0.255", "--wait", "1000")
        self.assertFound(objs, {**want("10.20.0", A), **want("10.30.0", B)})

    def test_tcp_finds_the_device_that_answers_no_datagram(self):
        # A device that takes the connection and says nothing holds the
        # sweep only for its reply's time.
        t0 = time.monotonic()
        objs, _ = self.scan("--range", "10.30.0.40-10.30.0.110", "--tcp", "--rate", "400")
        self.assertLess(time.monotonic() - t0, 15)
        self.assertFound(objs, {**want("10.30.0", B), **want("10.30.0", [TCP_ONLY])})
        # Over UDP it stays unseen.
        objs, _ = self.scan("--range", "10.30.0.55-10.30.0.65", "--rate", "400", "--wait", "1000")
        self.assertEqual(objs, [])

    def test_pace_holds_and_interrupt_lists_what_was_found(self):
        # 10/s over 10.20.0.1-254: .50 and .51 are asked at 4.9 and 5.0 s,
        # .77 only at 7.6 s. Ctrl+C at 6.3 s.
        with open(self.lab.swarms["a"]["log"]) as f:
            before = len(f.readlines())
        argv = self.lab.cfg([labmod.binary("odrim"), "scan", "--json", "--range", "10.20.0.0/24",
                             "--rate", "10"])
        t0 = time.monotonic()
        p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(6.3)
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=20)
        self.assertLess(time.monotonic() - t0, 12)
        self.assertEqual(p.returncode, 130, err)
        objs = [json.loads(line) for line in out.splitlines()]
        self.assertEqual(sorted(o["address"] for o in objs), ["10.20.0.50", "10.20.0.51"])
        time.sleep(1)
        with open(self.lab.swarms["a"]["log"]) as f:
            answered = [json.loads(line)["device"] for line in f.readlines()[before:]]
        # The sweep stopped there: nothing after it was asked.
        self.assertEqual(sorted(answered), ["10.20.0.50", "10.20.0.51"])

    def test_a_range_without_a_route_fails_saying_why(self):
        # The lab routes only 10.0.0.0/8: nothing of 172.16.0.0/29 leaves.
        objs, p = self.scan("--range", "172.16.0.0/29", "--wait", "0", rc=1)
        self.assertEqual(objs, [])
        self.assertIn("the network refused 6 of the requests (last: no route to the address)", p.stderr)

    def test_refuses_absurd_input_sending_nothing(self):
        cases = [
            (["--range", "10.0.0.0/7"], "at most 16777216"),
            (["--range", "10.20.0.0/24", "--rate", "0"], "--rate must be"),
            (["--range", "10.20.0.9-10.20.0.1"], "ends before it starts"),
            (["--range", "224.0.0.0/24"], "multicast"),
            (["--broadcast", "fieldbus"], "no subnet's broadcast address"),
            (["--tcp"], "--tcp needs --range"),
        ]
        for args, says in cases:
            objs, p = self.scan(*args, rc=2)
            self.assertIn(says, p.stderr, args)
            # Only the failure's own line, as every command gives it.
            self.assertEqual([(o["result"], o["status"]) for o in objs], [("invalid", None)], args)
            self.assertIn(says, objs[0]["reason"], args)


class Inventory(unittest.TestCase):
    """An inventory, devices moved, replaced, updated and removed, another
    inventory, and the diff of the two."""

    def test_inventory_and_its_diff(self):
        with RoutedLab({"a": ("10.20.0", lines(A)), "b": ("10.30.0", lines(B))}, delay_max=300) as lab:
            d = lab.dir
            odrim = labmod.binary("odrim")
            # The swarm's devices answer ListIdentity alone: no info asked.
            sweep = ["--range", "10.20.0.40-10.20.0.90,10.30.0.40-10.30.0.110", "--rate", "500", "--wait", "800",
                     "--no-info"]
            p = lab.run_cfg([odrim, "inventory"] + sweep + ["--out", d + "/before.json", "--json"])
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(len(p.stdout.splitlines()), len(A) + len(B))
            with open(d + "/before.json") as f:
                before = json.load(f)
            self.assertEqual(sorted(x["serial"] for x in before["devices"]), sorted(x[1] for x in A + B))

            # .51 moves to .52, the drive at .77 is replaced, .50 is updated
            # to 1.3, 10.30.0.99 goes, a new device comes at 10.30.0.60.
            lab.set_devices("a", ["50 5C0A0001 20 KT40 rev=1.3", "52 5C0A0002 20 KT40", "77 5C0A0009 21 Drive"])
            lab.set_devices("b", ["50 5C0B0001 20 KT40", "60 5C0B0007 20 KT40"])
            p = lab.run_cfg([odrim, "inventory"] + sweep + ["--out", d + "/after.json"])
            self.assertEqual(p.returncode, 0, p.stderr)

            p = lab.run_cfg([odrim, "inventory", "diff", d + "/before.json", d + "/after.json", "--json"])
            self.assertEqual(p.returncode, 1, p.stderr)
            got = [json.loads(line) for line in p.stdout.splitlines()]
            brief = [(c["change"], c["address"], c["serial"], c.get("old_address") or c.get("old_revision")
                      or c.get("old_serial")) for c in got]
            self.assertEqual(brief, [
                ("revision", "10.20.0.50", "5C0A0001", "1.2"),
                ("moved", "10.20.0.52", "5C0A0002", "10.20.0.51"),
                ("serial", "10.20.0.77", "5C0A0009", "5C0A0003"),
                ("new", "10.30.0.60", "5C0B0007", None),
                ("gone", "10.30.0.99", "5C0B0002", None),
            ])
            # The same file twice: nothing changed, exit 0.
            p = lab.run_cfg([odrim, "inventory", "diff", d + "/after.json", d + "/after.json"])
            self.assertEqual((p.returncode, p.stdout), (0, ""), p.stderr)
            # An interrupted sweep leaves the earlier file as it was.
            with open(d + "/after.json") as f:
                kept = f.read()
            proc = subprocess.Popen(lab.cfg([odrim, "inventory", "--range", "10.20.0.0/24", "--rate", "10",
                                             "--out", d + "/after.json"]),
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            time.sleep(1.5)
            proc.send_signal(signal.SIGINT)
            _, err = proc.communicate(timeout=20)
            self.assertEqual(proc.returncode, 130, err)
            with open(d + "/after.json") as f:
                self.assertEqual(f.read(), kept)


class InventoryInfo(unittest.TestCase):
    """The inventory asks each simulated encoder found what info reads."""

    def test_each_device_found_with_its_info(self):
        with labmod.Lab(devices=2) as lab:
            out = os.path.join(lab.dir, "plant.json")
            p = lab.run_cfg([labmod.binary("odrim"), "inventory", "--range", "192.168.0.40-192.168.0.60",
                             "--rate", "500", "--out", out])
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(out) as f:
                devices = {d["address"]: d for d in json.load(f)["devices"]}
            self.assertEqual(sorted(devices), ["192.168.0.50", "192.168.0.51"])
            for d in devices.values():
                self.assertRegex(d["mac"], r"^([0-9A-F]{2}:){5}[0-9A-F]{2}$")
                self.assertEqual(d["info"]["product_code"], 20)
                self.assertEqual(d["info"]["serial"], d["serial"])
            # Asked one after another, each connection closed before the next.
            for i in (0, 1):
                self.assertIn("get-mac", [e.get("op") for e in lab.sim_log(i)])


if __name__ == "__main__":
    sys.exit(labmod.main())
