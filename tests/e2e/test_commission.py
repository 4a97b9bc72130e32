#!/usr/bin/env python3
"""odrim commission with faults injected, in the lab: the log and the
devices must agree whatever happens, and no address is ever given twice.

Each device is an encoder-sim started in a lab slot's namespace: at the
factory address (slot 0) while it is commissioned, in the slot of its new
address after its power cycle. A slot answers at its address (even an
address resolution) only while a device is powered there.

The faults, each a test here (or in test_cli.py):
  1 two runs on one log                 test_two_runs_on_one_log
  2 a set-ip that failed after it went  test_kill_at_each_step_then_run_again,
    out                                 test_a_failing_device_is_set_aside_...
  3 an address in use, the PC's own     test_an_address_in_use_is_skipped,
                                        test_addresses_refused_up_front,
                                        test_set_ip_probes_the_new_address
  4 a log that cannot be written, no    test_a_log_that_cannot_be_written_...,
    last newline                        test_a_log_without_its_last_newline_...
  5 output lost                         test_cli: test_output_that_cannot_be_written_...
  6 poll without a reading, its reset   test_cli: test_a_poll_that_reads_nothing_...,
                                        PollEnd
  7 a refusing device, any device       test_a_failing_device_is_set_aside_...,
                                        test_plan_dry_run_and_the_encoder_only
  8 no MAC                              test_cli: test_a_device_refusing_the_mac_read_...
  9 device text as a formula            test_cli: test_device_text_never_becomes_...
 10 one JSON form                       test_cli: test_failures_in_json,
                                        test_json_run_and_text_verify
"""

import csv
import io
import json
import os
import queue
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lab as labmod  # noqa: E402
from lab import Lab, binary  # noqa: E402

FACTORY = "192.168.0.50"
SECOND_FACTORY = "192.168.0.56"
PROFILE = {"direction": "ccw", "scaling": "scale", "units": 2000, "velocity": "pulses/s"}
WAIT = 60.0  # generous: a loaded machine, never a normal run


def wait_for(predicate, timeout=WAIT, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        got = predicate()
        if got:
            return got
        if time.monotonic() > deadline:
            raise AssertionError("%s not met within %ss" % (what, timeout))
        time.sleep(0.02)


def log_rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


class Rig:
    """A lab of slots and the simulators started in them."""

    def __init__(self, lab, test):
        self.lab = lab
        self.test = test
        self.sims = {}
        self.slot_of = {d.addr: d.index for d in lab.devices}
        # A slot answers at its address only while a device is powered there.
        for d in lab.devices:
            lab.unplug(d.index)

    def files(self, serial):
        return (os.path.join(self.lab.dir, "enc-%s.jsonl" % serial),
                os.path.join(self.lab.dir, "enc-%s.state" % serial))

    def start(self, serial, at=FACTORY, extra=()):
        """Encoder `serial` powered up, answering at `at` (its factory
        address, or where its stored configuration puts it)."""
        log, state = self.files(serial)
        mac = "02:4B:54:%s:%s:%s" % (serial[2:4], serial[4:6], serial[6:8])
        # The factory configuration; a stored one (after a set-ip) wins.
        factory = SECOND_FACTORY if at == SECOND_FACTORY else FACTORY
        argv = [binary("encoder-sim"), "--ip", factory, "--serial", serial, "--mac", mac,
                "--state", state, "--log", log] + list(extra)
        self.lab.plug(self.slot_of[at])
        proc, address = self.lab.spawn_sim(self.lab.devices[self.slot_of[at]].ns, argv)
        self.sims[serial] = (proc, self.slot_of[at])
        return address

    def stop(self, serial):
        proc, slot = self.sims.pop(serial, (None, None))
        if proc and proc.poll() is None:
            os.killpg(proc.pid, signal.SIGTERM)
            proc.wait(10)
        if proc:
            proc.stdout.close()
        if slot is not None and slot not in [s for _, s in self.sims.values()]:
            self.lab.unplug(slot)

    def stop_all(self):
        for s in list(self.sims):
            self.stop(s)

    def ops(self, serial):
        log, _ = self.files(serial)
        try:
            with open(log) as f:
                return [json.loads(l).get("op") for l in f if l.strip()]
        except FileNotFoundError:
            return []

    def odrim(self, *argv, timeout=WAIT, **kw):
        return self.lab.run_cfg([binary("odrim")] + list(argv), timeout=timeout, **kw)

    def popen(self, *argv):
        return Run(self.lab, argv)


class Run:
    """odrim running in the lab: its stdout lines waited for with a time
    limit (a thread reads them), its end and its stderr."""

    def __init__(self, lab, argv):
        self.proc = lab.popen_cfg([binary("odrim")] + list(argv), stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True, start_new_session=True)
        self.pid = self.proc.pid
        self.lines = queue.Queue()
        self.err = []
        self._out = threading.Thread(target=self._read, daemon=True)
        self._out.start()
        self._err = threading.Thread(target=lambda: self.err.append(self.proc.stderr.read()), daemon=True)
        self._err.start()

    def _read(self):
        for line in iter(self.proc.stdout.readline, ""):
            self.lines.put(line)
        self.lines.put(None)

    def line(self, timeout=WAIT):
        """The next stdout line; the test fails when none comes in time."""
        try:
            got = self.lines.get(timeout=timeout)
        except queue.Empty:
            self.kill()
            raise AssertionError("odrim wrote no line within %ss; stderr:\n%s" % (timeout, self.stderr()))
        if got is None:
            raise AssertionError("odrim ended (exit %s); stderr:\n%s" % (self.proc.wait(WAIT), self.stderr()))
        return got

    def json(self):
        return json.loads(self.line())

    def poll(self):
        return self.proc.poll()

    def interrupt(self):
        self.proc.send_signal(signal.SIGINT)

    def kill(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)

    def stderr(self):
        self._err.join(5)
        return "".join(self.err)

    def finish(self, timeout=WAIT):
        """Waits for the end (killing a run that does not end): the rest of
        stdout, and stderr."""
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            self.proc.wait(10)
        self._out.join(10)
        rest = []
        while not self.lines.empty():
            got = self.lines.get()
            if got is not None:
                rest.append(got)
        err = self.stderr()
        self.proc.stdout.close()
        self.proc.stderr.close()
        return "".join(rest), err

    @property
    def returncode(self):
        return self.proc.returncode


def commission_args(log, first="192.168.0.51", last="192.168.0.51", at=FACTORY, extra=()):
    return ["commission", "--at", at, "--addresses", "%s-%s/24" % (first, last),
            "--gateway", "192.168.0.1", "--log", log] + list(extra)


def given(rows):
    """address -> serials that the log says have it."""
    out = {}
    for r in rows:
        if r["result"] in ("ok", "settled"):
            out.setdefault(r["new_address"], set()).add(r["serial"])
    return out


class CommissionFaults(unittest.TestCase):
    def setUp(self):
        self.rigs = []

    def tearDown(self):
        for r in self.rigs:
            r.stop_all()

    def rig(self, lab):
        r = Rig(lab, self)
        self.rigs.append(r)
        return r

    def assertOneAddressEach(self, rows):
        for address, serials in given(rows).items():
            self.assertEqual(len(serials), 1, "%s given to %s" % (address, serials))
        per_serial = {}
        for r in rows:
            if r["result"] in ("ok", "settled"):
                per_serial.setdefault(r["serial"], set()).add(r["new_address"])
        for serial, addresses in per_serial.items():
            self.assertEqual(len(addresses), 1, "serial %s has %s" % (serial, addresses))

    # -------------------------------------------------------------- case 1
    def test_two_runs_on_one_log(self):
        """The second run on a held log names the holder and sends nothing;
        run again later it gives the other address."""
        with Lab(devices=7, start_sims=False, state=False) as lab:
            rig = self.rig(lab)
            log = os.path.join(lab.dir, "shared.csv")
            rig.start("000000A1", FACTORY)
            rig.start("000000A2", SECOND_FACTORY)
            a = rig.popen(*commission_args(log, "192.168.0.51", "192.168.0.52", FACTORY))
            b = rig.popen(*commission_args(log, "192.168.0.51", "192.168.0.52", SECOND_FACTORY))
            # One of them holds the log; the other ends at once.
            procs = {a: "000000A1", b: "000000A2"}
            loser = wait_for(lambda: next((p for p in procs if p.poll() is not None), None), what="one run ends")
            winner = a if loser is b else b
            out, err = loser.finish()
            self.assertEqual(loser.returncode, 1, err)
            self.assertIn("is in use by process %d" % winner.pid, err)
            self.assertEqual(rig.ops(procs[loser]), [], "the losing run sent nothing")
            line = winner.line()
            self.assertIn(" ok", line)
            winner.interrupt()
            winner.finish()
            p = rig.odrim(*commission_args(log, "192.168.0.51", "192.168.0.52",
                                           FACTORY if procs[loser] == "000000A1" else SECOND_FACTORY))
            self.assertEqual(p.returncode, 0, p.stderr)
            rows = log_rows(log)
            self.assertOneAddressEach(rows)
            self.assertEqual(sorted(given(rows)), ["192.168.0.51", "192.168.0.52"])
            self.assertEqual(sorted(r["serial"] for r in rows if r["result"] == "ok"), ["000000A1", "000000A2"])

    # -------------------------------------------------------------- case 2
    def test_kill_at_each_step_then_run_again(self):
        """kill -9 at every step of one device's commissioning; the same
        command again: no address twice, no device twice, no line lost."""
        steps = [
            # (name, what shows the step, simulator options that hold it there)
            ("identified", "register-session", ["--delay-reply", "register-session:3000"]),
            ("parameters written", "set-params", ["--delay-reply", "set-params:3000"]),
            ("saved", "save", ["--delay-reply", "save:3000"]),
            ("read back", "get-params", ["--delay-reply", "get-params:3000"]),
            ("pending on disk", "pending", []),
            ("address written", "set-ip", ["--delay-reply", "set-ip:3000"]),
        ]
        with Lab(devices=2, start_sims=False, state=False) as lab:
            rig = self.rig(lab)
            prof = os.path.join(lab.dir, "profile.json")
            with open(prof, "w") as f:
                json.dump(PROFILE, f)
            for k, (name, mark, opts) in enumerate(steps):
                with self.subTest(step=name):
                    try:
                        serial = "0000C%03d" % k
                        log = os.path.join(lab.dir, "kill-%d.csv" % k)
                        args = commission_args(log, extra=["--profile", prof])
                        rig.start(serial, FACTORY, opts)
                        tool = rig.popen(*args)
                        try:
                            if mark == "pending":
                                wait_for(lambda: os.path.exists(log) and ",pending," in open(log).read(), what=name)
                            else:
                                wait_for(lambda: mark in rig.ops(serial), what=name)
                        except AssertionError as e:
                            out, err = tool.finish(timeout=1)
                            raise AssertionError("%s; odrim said:\n%s%s" % (e, out, err))
                        tool.kill()
                        tool.finish()
                        with open(log) as f:
                            before = f.read()
                        # Stopped first: a request still on its way is then
                        # either in the device's log or never taken.
                        rig.stop(serial)
                        took = "set-ip" in rig.ops(serial)
                        # Its power cycle: where it comes up depends on what it took.
                        address = rig.start(serial, "192.168.0.51" if took else FACTORY)
                        self.assertEqual(address, "192.168.0.51" if took else FACTORY)
                        again = rig.popen(*args)
                        _, err = again.finish()
                        self.assertEqual(again.returncode, 0, err)
                        with open(log) as f:
                            after = f.read()
                        self.assertTrue(after.startswith(before), "no line lost")
                        rows = log_rows(log)
                        self.assertOneAddressEach(rows)
                        self.assertEqual(given(rows), {"192.168.0.51": {serial}})
                        self.assertEqual(rig.ops(serial).count("set-ip"), 1)
                    finally:
                        rig.stop_all()  # a step that failed leaves no device for the next

    # -------------------------------------------------------------- case 3
    def test_an_address_in_use_is_skipped(self):
        """A device already answering at the first address: that address is
        logged "in use" and the next one given."""
        with Lab(devices=3, start_sims=False, state=False) as lab:
            rig = self.rig(lab)
            log = os.path.join(lab.dir, "in-use.csv")
            rig.start("0000B0B0", "192.168.0.51")  # already on the line there
            rig.start("000000B1", FACTORY)
            tool = rig.popen(*commission_args(log, "192.168.0.51", "192.168.0.52", extra=["--json"]))
            skipped = tool.json()
            self.assertEqual((skipped["new_address"], skipped["result"]), ("192.168.0.51", "in use"))
            self.assertIn("0000B0B0", skipped["reason"])
            done = tool.json()
            self.assertEqual((done["serial"], done["new_address"], done["result"]),
                             ("000000B1", "192.168.0.52", "ok"))
            tool.interrupt()
            out, err = tool.finish()
            self.assertEqual(json.loads(out.splitlines()[-1])["in_use"], 1)
            self.assertIn("list-identity", rig.ops("0000B0B0"), "the probe reached the device there")
            self.assertEqual([(r["new_address"], r["result"]) for r in log_rows(log)],
                             [("192.168.0.51", "in use"), ("192.168.0.52", "pending"), ("192.168.0.52", "ok")])

    def test_addresses_refused_up_front(self):
        """Addresses no device may have: refused before anything is sent."""
        cases = [
            ("this PC's address", "192.168.0.9-192.168.0.11/24", "192.168.0.10 is an address of this PC"),
            ("the network address", "192.168.0.128-192.168.0.130/25", "192.168.0.128 is the network address"),
            ("the broadcast address", "192.168.0.120-192.168.0.130/25", "192.168.0.127 is the broadcast address"),
            ("a prefix that is no mask", "192.168.0.51-192.168.0.52/33", "is not a prefix length"),
        ]
        with Lab(devices=1, start_sims=False, state=False) as lab:
            rig = self.rig(lab)
            rig.start("000000C1", FACTORY)
            for name, addresses, message in cases:
                with self.subTest(case=name):
                    log = os.path.join(lab.dir, "up-front.csv")
                    p = rig.odrim("commission", "--at", FACTORY, "--addresses", addresses,
                                  "--gateway", "192.168.0.1", "--log", log)
                    self.assertEqual(p.returncode, 2, p.stderr)
                    self.assertIn(message, p.stderr)
                    self.assertFalse(os.path.exists(log))
            self.assertEqual(rig.ops("000000C1"), [])

    def test_set_ip_probes_the_new_address(self):
        """Anything answering the address resolution counts, not only an
        EtherNet/IP device; --force writes all the same."""
        with Lab(devices=3, start_sims=False, state=False) as lab:
            rig = self.rig(lab)
            rig.start("000000C2", FACTORY)
            lab.plug(1)  # a host at .51 that speaks no EtherNet/IP
            cases = [
                (["--ip", "192.168.0.51/24"], 1, "192.168.0.51 is in use: something answers there"),
                (["--ip", "192.168.0.51/24", "--force"], 0, ""),
                (["--ip", "192.168.0.52/24"], 0, ""),
            ]
            for argv, code, message in cases:
                with self.subTest(argv=argv):
                    before = rig.ops("000000C2").count("set-ip")
                    p = rig.odrim("set-ip", FACTORY, "--gateway", "192.168.0.1", *argv)
                    self.assertEqual(p.returncode, code, p.stderr)
                    self.assertIn(message, p.stderr)
                    self.assertEqual(rig.ops("000000C2").count("set-ip") - before, 1 - code)

    # -------------------------------------------------------------- case 4
    def test_a_log_that_cannot_be_written_stops_before_anything_is_sent(self):
        """A missing folder, a read-only mount, a full disk: exit 1 with the
        reason, and the device never hears from odrim."""
        with Lab(devices=2, start_sims=False, state=False) as lab:
            rig = self.rig(lab)
            mnt = tempfile.mkdtemp(prefix="odrim-logfs.")
            try:
                cases = [
                    ("missing folder", os.path.join(lab.dir, "no-such-dir", "log.csv"), None,
                     "No such file or directory"),
                    ("read-only mount", os.path.join(mnt, "log.csv"), "ro", "Read-only file system"),
                    ("full disk", os.path.join(mnt, "log.csv"), "full", "No space left on device"),
                ]
                for k, (name, log, fs, reason) in enumerate(cases):
                    with self.subTest(case=name):
                        serial = "0000D%03d" % k
                        rig.start(serial, FACTORY)
                        argv = rig.lab.cfg([binary("odrim")] + commission_args(log))
                        if fs:
                            # A small tmpfs in a mount namespace of the run's own.
                            prep = "mount -t tmpfs -o size=16k tmpfs %s && " % mnt
                            if fs == "ro":
                                prep += "mount -o remount,ro %s && " % mnt
                            else:
                                prep += "(head -c 1048576 /dev/zero > %s/fill 2>/dev/null; true) && " % mnt
                            argv = ["unshare", "-m", "--propagation", "private", "sh", "-c",
                                    prep + 'exec "$@"', "sh"] + argv
                        p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                           timeout=WAIT)
                        self.assertEqual(p.returncode, 1, p.stderr)
                        self.assertIn("cannot write the log", p.stderr)
                        self.assertIn(reason, p.stderr)
                        self.assertIn("nothing was sent", p.stderr)
                        self.assertEqual(rig.ops(serial), [], "nothing sent to the device")
                        rig.stop(serial)
            finally:
                os.rmdir(mnt)

    def test_a_log_without_its_last_newline_is_continued(self):
        """A last line without its newline gets one; an unfinished last line
        is named by its number and set aside, and the run goes on."""
        header = ("time,serial,mac,product,revision,old_address,new_address,direction,scaling,units,"
                  "velocity,result")
        whole = ("2026-01-01T00:00:00.000Z,0000E0E0,02:4B:54:00:E0:E0,KT40,1.7,192.168.0.50,"
                 "192.168.0.52,cw,full,4096,rpm,ok")
        cases = [
            ("a whole record", header + "\n" + whole, None, {"192.168.0.52": {"0000E0E0"}}),
            ("an unfinished record", header + "\n" + whole + "\n2026-01-01T00:00:01.000Z,0000E0E1,02:4B",
             "line 3", {"192.168.0.52": {"0000E0E0"}}),
        ]
        with Lab(devices=2, start_sims=False, state=False) as lab:
            rig = self.rig(lab)
            for k, (name, text, told, old) in enumerate(cases):
                with self.subTest(case=name):
                    log = os.path.join(lab.dir, "newline-%d.csv" % k)
                    with open(log, "w") as f:
                        f.write(text)
                    serial = "0000E%03d" % (k + 1)
                    rig.start(serial, FACTORY)
                    p = rig.odrim(*commission_args(log))
                    self.assertEqual(p.returncode, 0, p.stderr)
                    if told:
                        self.assertIn(told + " is not a complete log line", p.stderr)
                    with open(log) as f:
                        lines = f.read().splitlines()
                    self.assertEqual(lines[:len(text.splitlines())], text.splitlines())
                    rows = log_rows(log)
                    expected = dict(old)
                    expected["192.168.0.51"] = {serial}
                    self.assertEqual(given(rows), expected)
                    rig.stop(serial)

    # -------------------------------------------------------------- plans
    def test_plan_dry_run_and_the_encoder_only(self):
        """A dry run says what a run would do and sends nothing but reads;
        the run then gives planned devices their addresses and others the
        range's."""
        by_serial, by_mac, other, valve = "0000A0A2", "0000A0A3", "0000A0A1", "0000A0A4"
        with Lab(devices=4, start_sims=False, state=False) as lab:
            rig = self.rig(lab)
            plan = os.path.join(lab.dir, "plan.csv")
            with open(plan, "w") as f:
                f.write("serial,mac,address,name\n%s,,192.168.0.53,conveyor 1\n,02:4b:54:00:a0:a3,192.168.0.52/24,"
                        "conveyor 2\n" % by_serial)
            log = os.path.join(lab.dir, "plan-log.csv")
            common = ["--at", FACTORY, "--gateway", "192.168.0.1", "--json"]
            rng = ["--addresses", "192.168.0.51-192.168.0.51/24"]
            cases = [
                ("planned by serial", by_serial, ["--plan", plan, "--mask", "255.255.255.0"], "dry-run",
                 "192.168.0.53"),
                ("planned by MAC", by_mac, ["--plan", plan, "--mask", "255.255.255.0"], "dry-run", "192.168.0.52"),
                ("from the range", other, ["--plan", plan] + rng, "dry-run", "192.168.0.51"),
                ("in no plan, no range", other, ["--plan", plan, "--mask", "255.255.255.0"], "skipped", None),
                ("no encoder", valve, rng, "skipped", None),
                ("no encoder, any device", valve, rng + ["--any-device"], "dry-run", "192.168.0.51"),
            ]
            for name, serial, opts, result, address in cases:
                with self.subTest(case=name):
                    extra = ["--product-code", "12"] if serial == valve else []
                    rig.start(serial, FACTORY, extra)
                    p = rig.odrim("commission", "--dry-run", *(common + opts))
                    self.assertEqual(p.returncode, 0, p.stderr)
                    j = json.loads(p.stdout.splitlines()[-1])
                    self.assertEqual((j["serial"], j["result"], j["new_address"]), (serial, result, address))
                    self.assertTrue(j["reason"])
                    self.assertFalse({"set-params", "save", "set-ip"} & set(rig.ops(serial)))
                    rig.stop(serial)
            self.assertFalse(os.path.exists(log))

            tool = rig.popen("commission", "--log", log, "--plan", plan, *(common + rng))
            got = {}
            for serial in (by_serial, other, by_mac):
                rig.start(serial, FACTORY)
                line = tool.json()
                self.assertEqual((line["serial"], line["result"]), (serial, "ok"), line)
                got[serial] = line["new_address"]
                rig.stop(serial)
            out, err = tool.finish()
            self.assertEqual(tool.returncode, 0, err)  # every planned device and the range done
            self.assertEqual(got, {by_serial: "192.168.0.53", by_mac: "192.168.0.52", other: "192.168.0.51"})
            self.assertEqual(json.loads(out.splitlines()[-1])["ok"], 3)

    # -------------------------------------------------------------- case 7
    def test_a_failing_device_is_set_aside_and_the_next_commissioned(self):
        """A refusal frees its address; a set-ip left unanswered holds it."""
        cases = [
            ("refused", ["--refuse", "set-ip:0x0C"], "refused", "192.168.0.51", []),
            ("unanswered", ["--silent", "set-ip"], "failed", "192.168.0.52", ["192.168.0.51"]),
        ]
        with Lab(devices=3, start_sims=False, state=False) as lab:
            rig = self.rig(lab)
            for k, (name, opts, result, next_address, held) in enumerate(cases):
                with self.subTest(case=name):
                    log = os.path.join(lab.dir, "aside-%d.csv" % k)
                    bad, good = "0000F%03d" % (2 * k), "0000F%03d" % (2 * k + 1)
                    rig.start(bad, FACTORY, opts)
                    tool = rig.popen(*commission_args(log, "192.168.0.51", "192.168.0.52", extra=["--json"]))
                    first = tool.json()
                    self.assertEqual((first["serial"], first["result"]), (bad, result))
                    self.assertTrue(first["reason"])
                    if result == "refused":
                        self.assertEqual(first["status"]["general"], 0x0C)
                    else:
                        self.assertIsNone(first["status"])
                    rig.stop(bad)  # taken away
                    rig.start(good, FACTORY)
                    second = tool.json()
                    self.assertEqual((second["serial"], second["new_address"], second["result"]),
                                     (good, next_address, "ok"))
                    tool.interrupt()
                    out, err = tool.finish()
                    self.assertEqual(tool.returncode, 130, err)
                    summary = json.loads(out.splitlines()[-1])
                    self.assertEqual(summary["result"], "summary")
                    self.assertEqual((summary["ok"], summary["failed"]), (1, 1))
                    self.assertEqual([h["address"] for h in summary["held"]], held)
                    rig.stop(good)

    # ------------------------------------------------- --reset and --static
    def test_devices_one_after_another_restarted_and_verified(self):
        """commission --reset --static: each device restarted once its line is
        on the disk and found at its new address; one in DHCP mode made static
        first; one refusing the restart asked to be power cycled."""
        with Lab(devices=4, start_sims=False, state=False) as lab:
            rig = self.rig(lab)
            log = os.path.join(lab.dir, "restart.csv")
            factory_ns = lab.devices[rig.slot_of[FACTORY]].ns
            added = set()
            stop = threading.Event()

            def network_follows():
                # A device comes up at its new address on the same wire: the lab
                # gives the factory slot that address once its line is logged.
                while not stop.is_set():
                    try:
                        rows = log_rows(log)
                    except (FileNotFoundError, csv.Error):
                        rows = []
                    for r in rows:
                        if r["result"] == "ok" and r["new_address"] not in added:
                            added.add(r["new_address"])
                            subprocess.run(lab.prefix(factory_ns) + ["ip", "addr", "add", r["new_address"] + "/24",
                                                                     "dev", "eth0"], check=True, timeout=30)
                    time.sleep(0.02)

            watcher = threading.Thread(target=network_follows, daemon=True)
            watcher.start()
            try:
                run = rig.popen(*commission_args(log, "192.168.0.51", "192.168.0.53",
                                                 extra=["--reset", "--static", "--json"]))
                devices = [("000000C1", ["--reset-delay", "1500"], "restarted: it answers at 192.168.0.51; connect the next device"),
                           ("000000C2", ["--reset-delay", "1500", "--config-control", "dhcp"],
                            "Configuration Control was DHCP, now static; restarted: it answers at 192.168.0.52; connect the next device"),
                           ("000000C3", ["--refuse", "reset"], "it refused the restart (the device refused the "
                            "request: 0x08 service not supported); cycle the power of this device (it comes up "
                            "at 192.168.0.53) and connect the next device")]
                for serial, options, note in devices:
                    rig.start(serial, FACTORY, extra=options)
                    line = run.json()
                    self.assertEqual((line["serial"], line["result"], line["note"]), (serial, "ok", note))
                    if serial != "000000C3":
                        # No power cycle: it restarted by itself and answers at its new address.
                        self.assertIn("reset", rig.ops(serial))
                        p = rig.odrim("identify", line["new_address"], "--json")
                        self.assertEqual(json.loads(p.stdout)["serial"], serial, p.stderr)
                        # The lab's slots share one namespace here, which two devices
                        # cannot: it is taken away before the next one comes.
                        rig.stop(serial)
                out, err = run.finish()
                self.assertEqual(run.returncode, 0, err)
            finally:
                stop.set()
                watcher.join(10)
            rows = log_rows(log)
            self.assertOneAddressEach(rows)
            self.assertEqual([(r["serial"], r["new_address"], r["result"]) for r in rows if r["result"] != "pending"],
                             [("000000C1", "192.168.0.51", "ok"), ("000000C1", "192.168.0.51", "settled"),
                              ("000000C2", "192.168.0.52", "ok"), ("000000C2", "192.168.0.52", "settled"),
                              ("000000C3", "192.168.0.53", "ok")])
            # The DHCP device was made static before its address went out.
            ops = rig.ops("000000C2")
            self.assertLess(ops.index("set-control"), ops.index("set-ip"), ops)


if __name__ == "__main__":
    labmod.main()
