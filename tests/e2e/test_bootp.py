#!/usr/bin/env python3
"""odrim bootp against independent clients from Debian, each in a network
namespace of its own on one private link: busybox's udhcpc and dhclient
(DHCP), bootpc (plain BOOTP), and dnsmasq as a second server. Root only
(ip netns); nothing here has a route off the link."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import lab as labmod

SERVER = "192.168.77.1"
PLAN = [  # client, MAC, planned address
    ("udhcpc", "02:00:5e:10:00:01", "192.168.77.101"),
    ("dhclient", "02:00:5e:10:00:02", "192.168.77.102"),
    ("bootpc", "02:00:5e:10:00:03", "192.168.77.103"),
]
STRANGER = "02:00:5e:10:00:99"


def run(argv, check=True, timeout=60):
    p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=timeout)
    if check and p.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(argv), p.stderr.strip()))
    return p


class Link:
    """A bridge in a namespace of its own, and one namespace per station on it."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="odrim-bootp.")
        self.prefix = "".join(c for c in "odb%d%s" % (os.getpid(), os.path.basename(self.dir)[-5:])
                              if c.isalnum())[:13]
        self.names = []
        self.sw = self._ns("sw")
        run(["ip", "-n", self.sw, "link", "add", "br0", "type", "bridge", "forward_delay", "0"])
        run(["ip", "-n", self.sw, "link", "set", "br0", "up"])

    def _ns(self, what):
        name = "%s-%s" % (self.prefix, what)
        run(["ip", "netns", "add", name])
        self.names.append(name)
        run(["ip", "-n", name, "link", "set", "lo", "up"])
        run(["ip", "netns", "exec", name, "sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1"], check=False)
        return name

    def station(self, what, mac=None, address=None):
        ns = self._ns(what)
        port = "p%d" % len(self.names)
        run(["ip", "link", "add", port, "netns", self.sw, "type", "veth", "peer", "name", "eth0", "netns", ns])
        run(["ip", "-n", self.sw, "link", "set", port, "master", "br0", "up"])
        if mac:
            run(["ip", "-n", ns, "link", "set", "eth0", "address", mac])
        run(["ip", "-n", ns, "link", "set", "eth0", "up"])
        if address:
            run(["ip", "-n", ns, "addr", "add", address + "/24", "dev", "eth0"])
        else:
            # Clients without an address broadcast; this route is the link's alone.
            run(["ip", "-n", ns, "route", "add", "255.255.255.255/32", "dev", "eth0"])
        if run(["ip", "-n", ns, "route", "show", "default"]).stdout.strip():
            raise RuntimeError("namespace %s has a default route" % ns)
        return ns

    def attach(self, ns, ifname, address):
        """A second interface of station `ns` on this link."""
        port = "p%d%s" % (len(self.names), ifname)
        run(["ip", "link", "add", port, "netns", self.sw, "type", "veth", "peer", "name", ifname, "netns", ns])
        run(["ip", "-n", self.sw, "link", "set", port, "master", "br0", "up"])
        run(["ip", "-n", ns, "link", "set", ifname, "up"])
        run(["ip", "-n", ns, "addr", "add", address + "/24", "dev", ifname])

    def close(self):
        for ns in reversed(self.names):
            for p in run(["ip", "netns", "pids", ns], check=False).stdout.split():
                try:
                    os.kill(int(p), signal.SIGKILL)
                except (ProcessLookupError, ValueError):
                    pass
            run(["ip", "netns", "del", ns], check=False)
        shutil.rmtree(self.dir, ignore_errors=True)


def ns_exec(ns, argv):
    return ["ip", "netns", "exec", ns] + list(argv)


class Bootp(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            labmod.unavailable("the BOOTP lab needs root (ip netns)")
        for tool in ("busybox", "dhclient", "bootpc", "dnsmasq"):
            if not shutil.which(tool) and not os.path.exists("/sbin/" + tool) \
                    and not os.path.exists("/usr/sbin/" + tool):
                labmod.unavailable(tool + " is missing (scripts/install-deps installs it)")
        self.link = Link()
        self.addCleanup(self.link.close)
        self.server = self.link.station("srv", address=SERVER)
        self.plan = os.path.join(self.link.dir, "plan.csv")
        with open(self.plan, "w") as f:
            f.write("mac,address,mask,gateway,name\n")
            for client, mac, addr in PLAN:
                f.write("%s,%s,255.255.255.0,192.168.77.254,%s\n" % (mac.replace(":", "-"), addr, client))
        self.script = os.path.join(self.link.dir, "udhcpc.sh")
        with open(self.script, "w") as f:
            f.write('#!/bin/sh\n[ "$1" = bound ] && echo "BOUND ip=$ip mask=$subnet router=$router '
                    'server=$serverid"\nexit 0\n')
        os.chmod(self.script, 0o755)

    def start_server(self, *extra):
        p = subprocess.Popen(ns_exec(self.server, [labmod.binary("odrim"), "bootp", "--interface", "eth0",
                                                   "--plan", self.plan, "--json"] + list(extra)),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(0.5)
        self.assertIsNone(p.poll(), p.stderr.read() if p.poll() is not None else "")
        return p

    def stop_server(self, p):
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=20)
        self.assertEqual(p.returncode, 130, err)
        return [json.loads(line) for line in out.splitlines()], err

    def read_until(self, p, done, timeout=30):
        """The server's lines as they come, until done(lines) holds; then
        it is stopped: (lines, stderr)."""
        seen = []

        def collect():
            for line in iter(p.stdout.readline, ""):
                seen.append(json.loads(line))

        reader = threading.Thread(target=collect, daemon=True)
        reader.start()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and not done(list(seen)):
            time.sleep(0.2)
        p.send_signal(signal.SIGINT)
        p.wait(20)
        reader.join(10)
        err = p.stderr.read()
        self.assertEqual(p.returncode, 130, err)
        return seen, err

    def udhcpc(self, ns, *extra, tries=3):
        return run(ns_exec(ns, ["busybox", "udhcpc", "-i", "eth0", "-n", "-q", "-t", str(tries), "-T", "1",
                                "-s", self.script, "-V", "ODRIM-test"] + list(extra)), check=False, timeout=30)

    def test_planned_clients_get_their_addresses_and_no_other_gets_any(self):
        ns = {client: self.link.station(client, mac) for client, mac, _ in PLAN}
        stranger = self.link.station("stranger", STRANGER)
        server = self.start_server("--duration", "60")

        got = self.udhcpc(ns["udhcpc"])
        self.assertIn("BOUND ip=192.168.77.101 mask=255.255.255.0 router=192.168.77.254 server=192.168.77.1",
                      got.stdout, got.stderr)

        leases = os.path.join(self.link.dir, "dhclient.leases")
        hook = os.path.join(self.link.dir, "dhclient.sh")
        with open(hook, "w") as f:
            f.write('#!/bin/sh\n[ "$reason" = BOUND ] && echo "BOUND $new_ip_address $new_subnet_mask '
                    '$new_routers" >> %s\nexit 0\n' % os.path.join(self.link.dir, "dhclient.out"))
        os.chmod(hook, 0o755)
        p = run(ns_exec(ns["dhclient"], ["dhclient", "-1", "-sf", hook, "-lf", leases,
                                         "-pf", os.path.join(self.link.dir, "dhclient.pid"), "eth0"]),
                check=False, timeout=40)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(os.path.join(self.link.dir, "dhclient.out")) as f:
            self.assertIn("BOUND 192.168.77.102 255.255.255.0 192.168.77.254", f.read())

        p = run(ns_exec(ns["bootpc"], ["bootpc", "--dev", "eth0", "--timeoutwait", "5"]), check=False)
        self.assertIn("IPADDR='192.168.77.103'", p.stdout, p.stderr)
        self.assertIn("NETMASK='255.255.255.0'", p.stdout)

        # Not in the plan: asks three times and gets nothing.
        got = self.udhcpc(stranger)
        self.assertNotEqual(got.returncode, 0)
        self.assertNotIn("BOUND", got.stdout)

        heard, err = self.stop_server(server)
        # Its own replies, heard back on the link, are no other server's.
        self.assertNotIn("another BOOTP/DHCP server", err)
        by_mac = {}
        for h in heard:
            by_mac.setdefault(h["mac"], []).append(h)
        self.assertEqual([h["result"] for h in by_mac["02:00:5E:10:00:01"]], ["offered", "acked"])
        self.assertEqual(by_mac["02:00:5E:10:00:01"][0]["vendor_class"], "ODRIM-test")
        self.assertIn("acked", [h["result"] for h in by_mac["02:00:5E:10:00:02"]])
        self.assertEqual(by_mac["02:00:5E:10:00:03"][0]["message"], "bootp")
        self.assertEqual(by_mac["02:00:5E:10:00:03"][0]["result"], "bootreply")
        # Every request of the stranger is listed, none answered.
        self.assertGreaterEqual(len(by_mac[STRANGER.upper()]), 3)
        for h in by_mac[STRANGER.upper()]:
            self.assertEqual((h["result"], h["address"], h["vendor_class"]), ("not_planned", None, "ODRIM-test"))
        for h in heard:
            self.assertEqual(sorted(h), ["address", "mac", "message", "result", "time", "vendor_class"])

    def test_another_server_on_the_link_is_reported(self):
        other = self.link.station("other", address="192.168.77.2")
        stranger = self.link.station("stranger", STRANGER)
        dnsmasq = subprocess.Popen(ns_exec(other, [
            "dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--port=0", "--interface=eth0", "--bind-interfaces",
            "--dhcp-range=192.168.77.200,192.168.77.210,255.255.255.0,1h", "--user=root", "--pid-file=",
            "--dhcp-leasefile=" + os.path.join(self.link.dir, "dnsmasq.leases")]),
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (dnsmasq.kill(), dnsmasq.wait(10), dnsmasq.stderr.close()))
        # Its server port bound before the stranger asks: on a loaded machine
        # dnsmasq can take longer to start than udhcpc's three tries last.
        deadline = time.monotonic() + 20
        while not re.search(r":67\s", run(ns_exec(other, ["ss", "-Hlun"]), check=False).stdout):
            self.assertIsNone(dnsmasq.poll(), "dnsmasq ended")
            self.assertLess(time.monotonic(), deadline, "dnsmasq never bound port 67")
            time.sleep(0.05)
        server = self.start_server("--duration", "60")
        # The stranger takes its address from the other server (broadcast replies).
        got = self.udhcpc(stranger, "-B")
        self.assertIn("server=192.168.77.2", got.stdout, got.stderr)
        heard, err = self.stop_server(server)
        self.assertIn("another BOOTP/DHCP server answers on eth0: 192.168.77.2", err)
        self.assertEqual([h for h in heard if h["result"] == "other_server"][0]["server"], "192.168.77.2")
        self.assertEqual(err.count("another BOOTP/DHCP server"), 1, "said once")

    def test_static_once_the_device_answers_at_its_address(self):
        # Two planned devices take their addresses by DHCP and then run as
        # (simulated) devices there; the second shows another MAC than the
        # one its address was given to, and is not written.
        hook = os.path.join(self.link.dir, "configure.sh")
        with open(hook, "w") as f:
            f.write('#!/bin/sh\n[ "$1" = bound ] && ip addr add "$ip/$mask" dev "$interface"\n'
                    '[ "$1" = bound ] && echo "BOUND ip=$ip"\nexit 0\n')
        os.chmod(hook, 0o755)
        (c1, mac1, addr1), (c2, mac2, addr2) = PLAN[0], PLAN[1]
        ns1, ns2 = self.link.station(c1, mac1), self.link.station(c2, mac2)
        server = self.start_server("--duration", "60", "--static")
        sims = []
        for ns, addr, mac in ((ns1, addr1, mac1), (ns2, addr2, "02:00:5e:10:00:77")):
            got = run(ns_exec(ns, ["busybox", "udhcpc", "-i", "eth0", "-n", "-q", "-t", "3", "-T", "1",
                                   "-s", hook]), check=False, timeout=30)
            self.assertIn("BOUND ip=" + addr, got.stdout, got.stderr)
            log = os.path.join(self.link.dir, "sim-%s.jsonl" % addr)
            sim = subprocess.Popen(ns_exec(ns, [labmod.binary("encoder-sim"), "--ip", addr, "--mac", mac,
                                                "--config-control", "dhcp", "--log", log]),
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
            self.addCleanup(lambda p=sim: (p.kill(), p.wait(10), p.stdout.close()))
            for line in iter(sim.stdout.readline, b""):
                if line.strip() == b"listening":
                    break
            else:
                self.fail("encoder-sim at %s did not start" % addr)
            sims.append(log)
        # Both are looked for within a few seconds of their ACK.
        heard, err = self.read_until(server, lambda lines: sum(h["message"] == "static" for h in lines) == 2)
        static = {h["mac"]: h for h in heard if h["message"] == "static"}
        self.assertEqual(static[mac1.upper()]["result"], "made_static", err)
        self.assertEqual(static[mac1.upper()]["address"], addr1)
        self.assertEqual(static[mac2.upper()]["result"], "static_failed")
        self.assertIn("another device (MAC 02:00:5E:10:00:77) answers there: nothing written",
                      static[mac2.upper()]["reason"])
        self.assertIsNone(static[mac2.upper()]["status"])
        # The write reached the first device alone.
        def sets(log):
            with open(log) as f:
                return [(e["path"], e["data"]) for e in map(json.loads, filter(str.strip, f))
                        if e["kind"] == "Set"]
        # Configuration Control (TCP/IP object, attribute 3) now static, on
        # the first device alone.
        self.assertEqual(sets(sims[0]), [([245, 1, 3], "00000000")])
        self.assertEqual(sets(sims[1]), [])

    def test_serves_only_its_interface(self):
        # The server's second interface is on another link, where a planned
        # device asks: it is neither answered nor listed.
        other = Link()
        self.addCleanup(other.close)
        other.attach(self.server, "eth1", "192.168.78.1")
        client, mac, _ = PLAN[0]
        there = other.station(client, mac)
        server = self.start_server("--duration", "60")
        got = self.udhcpc(there, tries=2)
        self.assertNotIn("BOUND", got.stdout)
        heard, _ = self.stop_server(server)
        self.assertEqual(heard, [])

    def test_stops_by_itself_and_refuses_bad_input(self):
        t0 = time.monotonic()
        p = run(ns_exec(self.server, [labmod.binary("odrim"), "bootp", "--interface", "eth0", "--plan", self.plan,
                                      "--duration", "2"]), check=False)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertLess(time.monotonic() - t0, 8)
        bad = os.path.join(self.link.dir, "bad.csv")
        cases = [
            ("serial,address\n00A1B2C3,192.168.77.110\n", [], "names no MAC address"),
            ("mac,address\n02:00:5e:10:00:01,192.168.77.110\n02-00-5E-10-00-01,192.168.77.111\n", [],
             "is planned on line 2 too"),
            ("mac,address\n02:00:5e:10:00:01,192.168.77.110\n02:00:5e:10:00:02,192.168.77.110\n", [],
             "the address 192.168.77.110 is planned on line 2 too"),
            ("mac,address\n02:00:5e:10:00:01,192.168.77.255\n", [],
             "line 2 (02:00:5E:10:00:01): The IP address entered is invalid."),
            ("mac,address,mask,gateway\n02:00:5e:10:00:01,192.168.77.20,255.255.255.0,10.0.0.1\n", [],
             "line 2 (02:00:5E:10:00:01): "),
            (None, ["--interface", "eth7"], "no network interface 'eth7'"),
            (None, ["--duration", "0"], "--duration must be"),
        ]
        for text, args, says in cases:
            plan = self.plan
            if text is not None:
                with open(bad, "w") as f:
                    f.write(text)
                plan = bad
            argv = [labmod.binary("odrim"), "bootp", "--interface", "eth0", "--plan", plan] + args
            p = run(ns_exec(self.server, argv), check=False)
            self.assertEqual(p.returncode, 2, (args, p.stderr))
            self.assertIn(says, p.stderr)


if __name__ == "__main__":
    sys.exit(labmod.main())
