#!/usr/bin/env python3
"""A routed lab: the configurator's host, a router and subnets behind it,
each subnet one namespace of devices (one enip-swarm, many addresses).

    with RoutedLab({"a": ("10.20.0", ["50 5C000001 20 KT40", ...]),
                    "b": ("10.30.0", [...])}) as lab:
        lab.run_cfg([odrim, "scan", "--range", "10.20.0.0/24"])

The host is 192.168.0.10/24, the router 192.168.0.1 there and x.y.z.1 on
each subnet, with forwarding and directed-broadcast forwarding on. Routes
reach only the lab's own subnets: no namespace has a default route, so
nothing sent can leave the lab. Root only (ip netns); without it the test
fails in CI and is skipped elsewhere, as lab.py's are.

Run by hand, it makes a lab with devices on 10.20.0.0/24 (.50, .51, .77)
and 10.30.0.0/24 (.50, .99, and .60 answering only over TCP), runs COMMAND
in the configurator's namespace with build/bin on its PATH, and removes it:

    sudo tests/e2e/routed.py [-- COMMAND...]      # default: a shell
    sudo tests/e2e/routed.py -- odrim scan --range 10.20.0.0/24,10.30.0.0/24
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile

import lab as labmod


def _run(argv, check=True):
    p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
    if check and p.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(argv), p.stderr.strip()))
    return p


class RoutedLab:
    """subnets: {name: (first three octets, ["HOST SERIAL CODE NAME [tcp-only]", ...])}.

    A subnet given as (prefix, lines, cidr) takes its devices as full
    "ADDR/PREFIX ..." lines and its router address on cidr (for a /16
    behind the router: every address of it routed to the devices'
    namespace, which holds the whole range as local, so no neighbour
    lookups are made per address)."""

    def __init__(self, subnets, delay_max=300, seed=1):
        self.subnets = subnets
        self.delay_max = delay_max
        self.seed = seed
        self.dir = None
        self.names = []
        self.swarms = {}
        self.prefix = None

    def __enter__(self):
        if os.geteuid() != 0:
            labmod.unavailable("the routed lab needs root (ip netns)")
        self.dir = tempfile.mkdtemp(prefix="odrim-routed.")
        self.prefix = "odr%d%s" % (os.getpid(), os.path.basename(self.dir)[-5:])
        self.prefix = "".join(c for c in self.prefix if c.isalnum())[:14]
        try:
            self._up()
        except BaseException:
            self.down()
            raise
        return self

    def __exit__(self, exc_type, exc, tb):
        self.down()
        if exc_type is None:
            shutil.rmtree(self.dir, ignore_errors=True)
        else:
            print("routed lab files kept in %s" % self.dir)
        return False

    def ns(self, what):
        return "%s-%s" % (self.prefix, what)

    def _mk(self, what):
        name = self.ns(what)
        _run(["ip", "netns", "add", name])
        self.names.append(name)
        self.exec(name, ["ip", "link", "set", "lo", "up"])
        self.exec(name, ["sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1"], check=False)
        return name

    def exec(self, ns, argv, check=True):
        return _run(["ip", "netns", "exec", ns] + list(argv), check)

    def _up(self):
        cfg = self._mk("cfg")
        rtr = self._mk("rtr")
        _run(["ip", "link", "add", "eth0", "netns", cfg, "type", "veth", "peer", "name", "up0", "netns", rtr])
        self.exec(cfg, ["ip", "addr", "add", "192.168.0.10/24", "dev", "eth0"])
        self.exec(cfg, ["ip", "link", "set", "eth0", "up"])
        self.exec(rtr, ["ip", "addr", "add", "192.168.0.1/24", "dev", "up0"])
        self.exec(rtr, ["ip", "link", "set", "up0", "up"])
        for key in ("net.ipv4.ip_forward", "net.ipv4.conf.all.bc_forwarding",
                    "net.ipv4.conf.default.bc_forwarding", "net.ipv4.conf.up0.bc_forwarding"):
            self.exec(rtr, ["sysctl", "-qw", key + "=1"])
        for i, (name, sub) in enumerate(sorted(self.subnets.items())):
            net, lines = sub[0], sub[1]
            cidr = sub[2] if len(sub) > 2 else None
            dev = self._mk("s%d" % i)
            link = "dn%d" % i
            _run(["ip", "link", "add", link, "netns", rtr, "type", "veth", "peer", "name", "eth0", "netns", dev])
            self.exec(dev, ["ip", "link", "set", "eth0", "up"])
            self.exec(rtr, ["ip", "link", "set", link, "up"])
            self.exec(rtr, ["sysctl", "-qw", "net.ipv4.conf.%s.bc_forwarding=1" % link])
            devices = os.path.join(self.dir, "devices-%s.txt" % name)
            with open(devices, "w") as f:
                for line in lines:
                    if cidr:
                        f.write(line + "\n")
                    else:
                        host, rest = line.split(" ", 1)
                        f.write("%s.%s/24 %s\n" % (net, host, rest))
            if cidr:
                # The whole range lives in the devices' namespace.
                self.exec(rtr, ["ip", "addr", "add", "172.31.%d.1/30" % i, "dev", link])
                self.exec(dev, ["ip", "addr", "add", "172.31.%d.2/30" % i, "dev", "eth0"])
                self.exec(rtr, ["ip", "route", "add", cidr, "via", "172.31.%d.2" % i])
                self.exec(dev, ["ip", "route", "add", "local", cidr, "dev", "lo"])
                self.exec(dev, ["ip", "route", "add", "192.168.0.0/24", "via", "172.31.%d.1" % i])
            else:
                self.exec(rtr, ["ip", "addr", "add", "%s.1/24" % net, "brd", "+", "dev", link])
                for line in lines:
                    host = line.split()[0]
                    self.exec(dev, ["ip", "addr", "add", "%s.%s/24" % (net, host), "brd", "+", "dev", "eth0"])
                self.exec(dev, ["ip", "route", "add", "192.168.0.0/24", "via", "%s.1" % net])
            self.swarms[name] = {"ns": dev, "devices": devices, "net": None if cidr else net,
                                 "log": os.path.join(self.dir, "swarm-%s.jsonl" % name), "proc": None}
        # Only the lab's own subnets are routed anywhere.
        self.exec(cfg, ["ip", "route", "add", "10.0.0.0/8", "via", "192.168.0.1"])
        for ns in self.names:
            if self.exec(ns, ["ip", "route", "show", "default"]).stdout.strip():
                raise RuntimeError("namespace %s has a default route" % ns)
        for name in self.swarms:
            self.start_swarm(name)

    def start_swarm(self, name, extra=()):
        s = self.swarms[name]
        if s["proc"]:
            return
        argv = ["ip", "netns", "exec", s["ns"], labmod.binary("enip-swarm"), "--devices", s["devices"],
                "--delay-max", str(self.delay_max), "--seed", str(self.seed), "--log", s["log"]] + list(extra)
        s["proc"] = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL, start_new_session=True)
        line = s["proc"].stdout.readline()
        if line.strip() != b"listening":
            raise RuntimeError("enip-swarm did not start: " + s["proc"].stderr.read().decode())

    def stop_swarm(self, name):
        s = self.swarms[name]
        if s["proc"]:
            os.killpg(s["proc"].pid, signal.SIGTERM)
            s["proc"].wait(10)
            s["proc"].stdout.close()
            s["proc"].stderr.close()
            s["proc"] = None

    def set_devices(self, name, lines):
        """Another device list for a subnet's swarm, restarted: lines as
        given at the start, the devices' addresses on the link to match."""
        s = self.swarms[name]
        self.stop_swarm(name)
        net = s["net"]
        with open(s["devices"], "w") as f:
            for line in lines:
                host, rest = line.split(" ", 1)
                f.write("%s.%s/24 %s\n" % (net, host, rest))
        have = self.exec(s["ns"], ["ip", "-4", "-o", "addr", "show", "dev", "eth0"]).stdout
        for line in lines:
            addr = "%s.%s" % (net, line.split()[0])
            if " %s/" % addr not in have:
                self.exec(s["ns"], ["ip", "addr", "add", addr + "/24", "brd", "+", "dev", "eth0"])
        # The router forgets the failed lookups of addresses that were
        # empty, as a device arriving there announces itself.
        self.exec(self.ns("rtr"), ["ip", "neigh", "flush", "all"])
        self.start_swarm(name)

    def set_devices_full(self, name, lines):
        """Another device list ("ADDR/PREFIX ..." lines) for a subnet that
        holds its whole range, restarted."""
        self.stop_swarm(name)
        with open(self.swarms[name]["devices"], "w") as f:
            f.write("\n".join(lines) + "\n")
        self.start_swarm(name)

    def cfg(self, argv):
        return ["ip", "netns", "exec", self.ns("cfg")] + list(argv)

    def run_cfg(self, argv, timeout=120, **kw):
        kw.setdefault("stdout", subprocess.PIPE)
        kw.setdefault("stderr", subprocess.PIPE)
        kw.setdefault("text", True)
        return subprocess.run(self.cfg(argv), timeout=timeout, **kw)

    def down(self):
        for name in list(self.swarms):
            try:
                self.stop_swarm(name)
            except Exception:
                pass
        for ns in reversed(self.names):
            pids = _run(["ip", "netns", "pids", ns], check=False).stdout.split()
            for p in pids:
                try:
                    os.kill(int(p), signal.SIGKILL)
                except (ProcessLookupError, ValueError):
                    pass
            _run(["ip", "netns", "del", ns], check=False)
        self.names = []


def main(argv):
    command = argv[argv.index("--") + 1:] if "--" in argv else ["bash", "-i"]
    if os.geteuid() != 0:
        sys.exit("routed lab: needs root (ip netns)")
    subnets = {"a": ("10.20.0", ["50 5C0A0001 20 KT40", "51 5C0A0002 20 KT40", "77 5C0A0003 21 Drive"]),
               "b": ("10.30.0", ["50 5C0B0001 20 KT40", "99 5C0B0002 20 KT40", "60 5C0B0003 20 Quiet tcp-only"])}
    with RoutedLab(subnets, delay_max=2000) as lab:
        env = dict(os.environ, PATH=labmod.bin_dir() + os.pathsep + os.environ.get("PATH", ""))
        return subprocess.call(lab.cfg(["env", "PATH=" + env["PATH"]] + command))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
