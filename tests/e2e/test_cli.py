#!/usr/bin/env python3
"""odrim, the command line, against simulated devices in the lab.

Every subcommand in both output forms; bad input and refusals with their
messages, exit codes and nothing sent where the window sends nothing; a
commission run over five encoders arriving one after another at the factory
address, stopped in the middle and started again, then verified.
"""

import csv
import json
import os
import select
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lab as labmod  # noqa: E402
from lab import Lab, binary  # noqa: E402

ENCODER, OTHER, REFUSER = "192.168.0.50", "192.168.0.51", "192.168.0.52"
OTHER_OPTS = ["--product-code", "12", "--revision", "1.2", "--name", "Valve\x07Block"]
REFUSER_OPTS = ["--refuse", "set-params,set-ip,get-params:0x05,get-mac:0x14,get-position,get-velocity"]

IP_INVALID = "The IP address entered is invalid. Please check it and try again."
MASK_INVALID = "The subnet mask entered is invalid. Please check it and try again."
UNITS_RANGE = "Measuring units per Span must be between 0 and 16777215."


def gateway_message(gw):
    return ("The Gateway Value " + gw + " is invalid. Please enter a valid value and try again. "
            "Use the address of your scanner if your system does not have a defined Default Gateway.")


def odrim(lab, *argv, timeout=60):
    return lab.run_cfg([binary("odrim")] + list(argv), timeout=timeout)


def lab_run(lab, argv, **kw):
    kw.setdefault("stderr", subprocess.PIPE)
    return lab.run_cfg([binary("odrim")] + list(argv), timeout=60, **kw)


def ops(lab, which, kind=None):
    return [e["op"] for e in lab.sim_log(which) if kind is None or e["kind"] == kind]


class Outputs(unittest.TestCase):
    """Each subcommand's text and JSON against an encoder and a plain product."""

    @classmethod
    def setUpClass(cls):
        cls.lab = Lab(devices=3, device_options={1: OTHER_OPTS, 2: REFUSER_OPTS})
        try:
            cls.lab.__enter__()
        except unittest.SkipTest:
            raise
        except labmod.LabUnavailable as e:
            labmod.unavailable(str(e))

    @classmethod
    def tearDownClass(cls):
        cls.lab.__exit__(None, None, None)

    def test_identify_both_forms(self):
        p = odrim(self.lab, "identify", ENCODER)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("Product name:   KT40 Absolute Rotary Encoder", p.stdout)
        self.assertIn("Revision:       1.7", p.stdout)
        self.assertIn("MAC address:    02:4B:54:40:00:01", p.stdout)
        self.assertIn("Encoder panels: yes", p.stdout)
        self.assertIn("Device setup:   yes", p.stdout)
        p = odrim(self.lab, "identify", OTHER, "--json")
        self.assertEqual(p.returncode, 0, p.stderr)
        j = json.loads(p.stdout)
        self.assertEqual(j, {"address": OTHER, "product_name": "Valve\x07Block", "revision": "1.2",
                             "serial": "12345678", "mac": "02:4B:54:40:00:01", "product_code": 12,
                             "encoder_panels": False, "device_setup": False})
        # A device's control character never reaches the terminal as such.
        p = odrim(self.lab, "identify", OTHER)
        self.assertIn("Valve\\x07Block", p.stdout)
        self.assertNotIn("\x07", p.stdout)

    def test_params_set_save_read_back_and_profile(self):
        prof = os.path.join(self.lab.dir, "saved.json")
        p = odrim(self.lab, "params", "set", ENCODER, "--direction", "ccw", "--scaling", "scale",
                  "--units", "0x3E8", "--velocity", "pulses/min")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout.splitlines()[0], "Parameter configuration written successfully.")
        self.assertIn("(matches)", p.stdout)
        sets = [e for e in self.lab.sim_log(0) if e["op"] in ("set-params", "save")]
        self.assertEqual([e["op"] for e in sets[-2:]], ["set-params", "save"])
        self.assertEqual(sets[-2]["data"], "0101e80300000" "71f")
        p = odrim(self.lab, "params", "get", ENCODER, "--json", "--save", prof)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(json.loads(p.stdout), {"address": ENCODER, "direction": "ccw", "scaling": "scale",
                                                "units": 1000, "velocity": "pulses/min"})
        with open(prof) as f:
            self.assertEqual(json.load(f), {"direction": "ccw", "scaling": "scale", "units": 1000,
                                            "velocity": "pulses/min"})
        p = odrim(self.lab, "params", "get", ENCODER)
        self.assertEqual(p.stdout.splitlines(), ["Direction:      ccw", "Scaling:        scale",
                                                 "Units per span: 1000", "Velocity:       pulses/min"])
        # Back to the factory record through a profile, in JSON.
        with open(prof, "w") as f:
            json.dump({"direction": "cw", "scaling": "full", "units": 4096, "velocity": "rpm"}, f)
        p = odrim(self.lab, "params", "set", ENCODER, "--profile", prof, "--json")
        self.assertEqual(p.returncode, 0, p.stderr)
        j = json.loads(p.stdout)
        self.assertEqual(j["result"], "ok")
        self.assertEqual(j["read_back"], j["written"])

    def test_poll_forms_and_alternation(self):
        p = odrim(self.lab, "poll", ENCODER, "--count", "6")
        self.assertEqual(p.returncode, 0, p.stderr)
        rows = [l.split() for l in p.stdout.splitlines()]
        self.assertEqual([r[2] for r in rows], ["position", "velocity"] * 3)
        self.assertEqual({r[3] for r in rows if r[2] == "velocity"}, {"60"})
        p = odrim(self.lab, "poll", ENCODER, "--count", "4", "--csv")
        lines = p.stdout.splitlines()
        self.assertEqual(lines[0], "time,elapsed_ms,quantity,value")
        self.assertEqual(len(lines), 5)
        p = odrim(self.lab, "poll", ENCODER, "--duration", "0.3", "--json")
        objs = [json.loads(l) for l in p.stdout.splitlines()]
        self.assertGreater(len(objs), 10)
        self.assertEqual(set(objs[0]), {"time", "elapsed_ms", "quantity", "value"})
        # Ctrl-C ends an endless poll cleanly.
        proc = self.lab.popen_cfg([binary("odrim"), "poll", ENCODER], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
        time.sleep(1.0)
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=10)
        self.assertEqual(proc.returncode, 0, err)
        self.assertGreater(len(out.splitlines()), 20)

    def test_set_ip_and_switch(self):
        p = odrim(self.lab, "set-ip", ENCODER, "--ip", "192.168.0.77", "--mask", "255.255.255.0",
                  "--gateway", "192.168.0.1", "--json")
        self.assertEqual(p.returncode, 0, p.stderr)
        j = json.loads(p.stdout)
        self.assertTrue(j.pop("message").startswith("IP configuration written successfully. "), j)
        self.assertEqual(j, {"address": ENCODER, "ip": "192.168.0.77", "mask": "255.255.255.0",
                             "gateway": "192.168.0.1", "result": "ok"})
        self.assertEqual(ops(self.lab, 0)[-1], "set-ip")
        p = odrim(self.lab, "set-ip", ENCODER, "--ip", "192.168.0.78/16", "--gateway", "192.168.0.1")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(len(p.stdout.splitlines()), 1)
        self.assertTrue(p.stdout.startswith("IP configuration written successfully. You must cycle the power"),
                        p.stdout)
        self.assertEqual(ops(self.lab, 0).count("set-ip"), 2)
        p = odrim(self.lab, "switch", ENCODER, "modbus")
        self.assertEqual((p.returncode, p.stdout.strip()),
                         (0, "The module configured  successfully as Modbus/TCP device."))
        p = odrim(self.lab, "switch", ENCODER, "ethernetip", "--json")
        self.assertEqual(json.loads(p.stdout)["message"],
                         "The module configured  successfully as EtherNet/IP device.")

    def test_scan_both_forms(self):
        p = odrim(self.lab, "scan")
        self.assertEqual(p.returncode, 0, p.stderr)
        rows = sorted(l.split("\t") for l in p.stdout.splitlines())
        self.assertEqual(rows, [
            [ENCODER, "KT40 Absolute Rotary Encoder", "1.7", "12345678", "20"],
            [OTHER, "Valve\\x07Block", "1.2", "12345678", "12"],
            [REFUSER, "KT40 Absolute Rotary Encoder", "1.7", "12345678", "20"]])
        self.assertEqual(p.stderr, "")  # no progress when stderr is no terminal
        p = odrim(self.lab, "scan", "--json", "--wait", "800")
        objs = sorted((json.loads(l) for l in p.stdout.splitlines()), key=lambda o: o["address"])
        self.assertEqual([o["address"] for o in objs], [ENCODER, OTHER, REFUSER])
        self.assertEqual(objs[1], {"address": OTHER, "product_name": "Valve\x07Block", "revision": "1.2",
                                   "serial": "12345678", "product_code": 12, "conflict": False})

    def test_bad_input_table(self):
        """Each with its message and exit code; the device hears nothing it should not."""
        ip = lambda a, m, g: ["set-ip", ENCODER, "--ip", a, "--mask", m, "--gateway", g]
        cases = [
            # A field out of range, each with its own message.
            (ip("256.1.1.1", "255.255.255.0", "192.168.0.1"), 2, IP_INVALID),
            (ip("192.168.0.77", "255.255.300.0", "192.168.0.1"), 2, MASK_INVALID),
            (ip("192.168.0.77", "255.255.255.0", "192.168.0.300"), 2, gateway_message("192.168.0.300")),
            # The window's nine checks, in order.
            (ip("224.0.0.2", "255.255.255.0", "224.0.0.1"), 2, IP_INVALID),
            (ip("192.168.0.77", "255.0.255.0", "192.168.0.1"), 2, MASK_INVALID),
            (ip("192.168.0.0", "255.255.255.0", "192.168.0.1"), 2, IP_INVALID),
            (ip("192.168.0.255", "255.255.255.0", "192.168.0.1"), 2, IP_INVALID),
            (ip("127.0.0.5", "255.255.255.0", "127.0.0.1"), 2, IP_INVALID),
            (ip("192.168.0.77", "255.255.255.0", "0.0.0.0"), 2, gateway_message("0.0.0.0")),
            (ip("192.168.0.77", "255.255.255.0", "10.0.0.1"), 2, gateway_message("10.0.0.1")),
            (ip("1.2.3.4", "128.0.0.0", "0.0.0.1"), 2, gateway_message("0.0.0.1")),
            (ip("192.168.0.77", "255.255.255.0", "192.168.0.77"), 2, gateway_message("192.168.0.77")),
            (ip("192.168.0.77", "255.255.255.0", "192.168.0.255"), 2, gateway_message("192.168.0.255")),
            (ip("a.b.c.d", "255.255.255.0", "192.168.0.1"), 2, "--ip 'a.b.c.d' is not an IPv4 address"),
            # The mask as a prefix, and addresses no device may have.
            (["set-ip", ENCODER, "--ip", "192.168.0.77/33", "--gateway", "192.168.0.1"], 2,
             "the prefix length after '/' must be 0 to 32"),
            (["set-ip", ENCODER, "--ip", "192.168.0.77/24", "--mask", "255.255.0.0", "--gateway", "192.168.0.1"],
             2, "--mask 255.255.0.0 differs from the prefix /24 of --ip"),
            (["set-ip", ENCODER, "--ip", "192.168.0.77", "--gateway", "192.168.0.1"], 2, "missing --mask"),
            (ip("192.168.0.10", "255.255.255.0", "192.168.0.1"), 2, "192.168.0.10 is an address of this PC"),
            # Parameters as the form checks them.
            (["params", "set", ENCODER, "--direction", "cw", "--scaling", "full", "--units", "16777216",
              "--velocity", "rpm"], 2, UNITS_RANGE),
            (["params", "set", ENCODER, "--direction", "cw", "--scaling", "full", "--units", "-1",
              "--velocity", "rpm"], 2, UNITS_RANGE),
            (["params", "set", ENCODER, "--direction", "cw", "--scaling", "full", "--units", "12a",
              "--velocity", "rpm"], 2, "'12a' is not a valid integer value."),
            (["params", "set", ENCODER, "--direction", "cw", "--scaling", "full", "--units", "10",
              "--velocity", "rps"], 2, "unknown velocity 'rps'"),
            (["params", "set", ENCODER, "--direction", "cw", "--units", "10", "--velocity", "rpm"], 2,
             "Select parameters."),
            (["identify", "127.0.0.1"], 2, IP_INVALID),
            (["identify"], 2, "missing device address"),
            (["poll", ENCODER, "--count", "0"], 2, "--count"),
            (["frobnicate"], 2, "unknown command"),
            (["identify", ENCODER, "--colour"], 2, "unknown option --colour"),
            # The device's side.
            (["identify", "192.168.0.99"], 1, "Unable to connect to: 192.168.0.99"),
            (["params", "set", REFUSER, "--direction", "cw", "--scaling", "full", "--units", "10",
              "--velocity", "rpm"], 1,
             "Commanad Set configuration failed. (the device refused the request: 0x09 invalid attribute value)"),
            # A refused read is reported at once, with its status by name.
            (["params", "get", REFUSER], 1, "the device refused the request: 0x05 path destination unknown"),
            (["set-ip", REFUSER, "--ip", "192.168.0.77", "--mask", "255.255.255.0", "--gateway",
              "192.168.0.1"], 1,
             "Commanad Set IP configuration failed. Possible reason: Firmware revision doesn't support "
             "this operation. (the device refused the request: 0x08 service not supported)"),
            (["params", "get", OTHER], 1, "is no encoder"),
            (["params", "set", OTHER, "--direction", "cw", "--scaling", "full", "--units", "10",
              "--velocity", "rpm"], 1, "is no encoder"),
            (["poll", OTHER, "--count", "2"], 1, "is no encoder"),
            (["switch", OTHER, "modbus"], 1, "offers no Device setup"),
        ]
        for argv, code, message in cases:
            with self.subTest(argv=argv):
                before = [len(self.lab.sim_log(i)) for i in range(3)]
                p = odrim(self.lab, *argv)
                self.assertEqual(p.returncode, code, (p.stdout, p.stderr))
                self.assertEqual(p.stdout, "")
                if message is not None:
                    self.assertIn(message, p.stderr)
                self.assertTrue(p.stderr.startswith("odrim: "), p.stderr)
                after = [self.lab.sim_log(i)[n:] for i, n in enumerate(before)]
                heard = [e["op"] for log in after for e in log]
                if code == 2:
                    self.assertEqual(heard, [])  # nothing sent at all
                elif "no encoder" in (message or "") or "Device setup" in (message or ""):
                    # Connected and identified as the window does, nothing more.
                    self.assertEqual(sorted(set(heard)), ["get-mac", "list-identity", "register-session"])

    def test_failures_in_json(self):
        """Every command's failure as one JSON line: the reason as on stderr,
        the device's status when it refused, null when it did not answer."""
        cases = [
            # (arguments, exit code, result, general status or None)
            (["params", "get", REFUSER], 1, "refused", 0x05),
            (["set-ip", REFUSER, "--ip", "192.168.0.77/24", "--gateway", "192.168.0.1"], 1, "refused", 0x08),
            (["params", "get", OTHER], 1, "unsupported", None),
            (["switch", OTHER, "modbus"], 1, "unsupported", None),
            (["identify", "192.168.0.99", "--timeout", "800"], 1, "failed", None),
            (["set-ip", ENCODER, "--ip", OTHER + "/24", "--gateway", "192.168.0.1"], 1, "in use", None),
            (["set-ip", ENCODER, "--ip", "192.168.0.77/40", "--gateway", "192.168.0.1"], 2, "invalid", None),
        ]
        for argv, code, result, general in cases:
            with self.subTest(argv=argv):
                p = odrim(self.lab, *(argv + ["--json"]))
                self.assertEqual(p.returncode, code, p.stderr)
                (j,) = [json.loads(l) for l in p.stdout.splitlines()]
                self.assertEqual(sorted(j), ["address", "reason", "result", "status"])
                self.assertEqual(j["result"], result)
                self.assertEqual("odrim: " + j["reason"] + "\n", p.stderr)
                self.assertEqual(j["address"], None if code == 2 else argv[1] if argv[0] != "params" else argv[2])
                if general is None:
                    self.assertIsNone(j["status"])
                else:
                    self.assertEqual(j["status"]["general"], general)
                    self.assertEqual(j["status"]["text"].split()[0], "0x%02X" % general)

    def test_output_that_cannot_be_written_is_a_failure(self):
        for argv in (["identify", ENCODER], ["identify", ENCODER, "--json"], ["params", "get", ENCODER],
                     ["poll", ENCODER, "--count", "20", "--csv"]):
            with self.subTest(argv=argv):
                with open("/dev/full", "w") as full:
                    p = lab_run(self.lab, argv, stdout=full)
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertIn("cannot write to standard output: No space left on device", p.stderr)

    def test_set_ip_never_gives_an_address_a_device_answers_at(self):
        before = len(self.lab.sim_log(0))
        p = odrim(self.lab, "set-ip", ENCODER, "--ip", OTHER, "--mask", "255.255.255.0", "--gateway", "192.168.0.1")
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertIn("%s is in use: a device answers there (serial " % OTHER, p.stderr)
        self.assertIn("Nothing was sent to %s" % ENCODER, p.stderr)
        self.assertEqual(self.lab.sim_log(0)[before:], [])  # not even connected
        # --force goes on to the device (this one refuses the write, and says so).
        p = odrim(self.lab, "set-ip", REFUSER, "--ip", OTHER, "--mask", "255.255.255.0", "--gateway",
                  "192.168.0.1", "--force")
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertIn("Commanad Set IP configuration failed.", p.stderr)

    def test_a_device_refusing_the_mac_read_is_still_served(self):
        p = odrim(self.lab, "identify", REFUSER)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("MAC address:    unknown", p.stdout)
        p = odrim(self.lab, "identify", REFUSER, "--json")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIsNone(json.loads(p.stdout)["mac"])

    def test_a_poll_that_reads_nothing_fails_and_says_why(self):
        p = odrim(self.lab, "poll", REFUSER, "--duration", "0.9", "--csv")
        self.assertEqual(p.returncode, 1, (p.stdout, p.stderr))
        self.assertEqual(p.stdout, "time,elapsed_ms,quantity,value\n")
        self.assertIn("no position or velocity came from %s (the device refused the request: "
                      "0x08 service not supported)" % REFUSER, p.stderr)

    def test_help_and_version(self):
        for argv in (["--help"], ["--version"], ["scan", "--help"], ["identify", "--help"],
                     ["params", "--help"], ["params", "set", "--help"], ["poll", "--help"],
                     ["set-ip", "--help"], ["switch", "--help"], ["commission", "--help"]):
            with self.subTest(argv=argv):
                p = subprocess.run([binary("odrim")] + argv, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, timeout=10)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertTrue(p.stdout.strip())
        p = subprocess.run([binary("odrim-configurator"), "--version"], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, timeout=10,
                           env={k: v for k, v in os.environ.items()
                                if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")})
        self.assertEqual((p.returncode, p.stdout.split()[0]), (0, "odrim-configurator"), p.stderr)


class PollEnd(unittest.TestCase):
    def test_a_poll_ends_its_connection_without_a_reset(self):
        # A device answering in 15 ms: a poll request is always on its way
        # when the poll ends. Its reply is taken before closing, so the end
        # is orderly (FIN), never a reset for a reply left unread.
        with Lab(devices=1, sim_options=["--latency", "15"]) as lab:
            with lab.capture(capture_filter="tcp port 44818") as cap:
                cap.wait_frames(0, display_filter="")
                for argv in (["--count", "7"], ["--count", "8"], ["--duration", "0.5"]):
                    p = odrim(lab, "poll", ENCODER, *argv)
                    self.assertEqual(p.returncode, 0, p.stderr)
                # Both sides' FINs of all three connections on the wire.
                cap.wait_frames(6, display_filter="tcp.flags.fin == 1")
                self.assertEqual(cap.count("tcp.flags.reset == 1"), 0)


class AddressConflict(unittest.TestCase):
    """Two new devices arriving with one factory address: both listed, both flagged."""

    def test_two_serials_from_one_address(self):
        # Devices 0 and 2 both on .50 (two namespaces on the bridge), 1 alone on .51.
        with Lab(devices=3, device_addrs={2: ENCODER},
                 device_options={0: ["--serial", "0A0B0C0D"], 1: ["--serial", "11111111"],
                                 2: ["--serial", "0D0C0B0A", "--name", "KT40 second"]}) as lab:
            p = odrim(lab, "scan")
            self.assertEqual(p.returncode, 0, p.stderr)
            rows = sorted(l.split("\t") for l in p.stdout.splitlines())
            self.assertEqual(rows, [
                [ENCODER, "KT40 Absolute Rotary Encoder", "1.7", "0A0B0C0D", "20", "address conflict"],
                [ENCODER, "KT40 second", "1.7", "0D0C0B0A", "20", "address conflict"],
                [OTHER, "KT40 Absolute Rotary Encoder", "1.7", "11111111", "20"]])
            p = odrim(lab, "scan", "--json")
            self.assertEqual(p.returncode, 0, p.stderr)
            objs = sorted((json.loads(l) for l in p.stdout.splitlines()), key=lambda o: o["serial"])
            self.assertEqual([(o["address"], o["serial"], o["conflict"]) for o in objs],
                             [(ENCODER, "0A0B0C0D", True), (ENCODER, "0D0C0B0A", True),
                              (OTHER, "11111111", False)])
            self.assertEqual(objs[1]["product_name"], "KT40 second")
            # Both did answer from the one address (each its own log).
            for d in (lab.devices[0], lab.devices[2]):
                self.assertIn("list-identity", [e["op"] for e in lab.sim_log(d.index)
                                                if e.get("transport") == "udp"], d)


def read_tty(fd, until=None, timeout=20.0):
    """What a pseudo-terminal's other end wrote, up to its close (or until
    `until` is in it, or the time is up)."""
    got = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and not (until and until.encode() in got):
        r, _, _ = select.select([fd], [], [], 0.1)
        if not r:
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError:   # EIO: every writer has closed it
            break
        if not chunk:
            break
        got += chunk
    return got.decode(errors="replace")


class Progress(unittest.TestCase):
    """Progress on a terminal's stderr for waits over a second, nothing on a pipe."""

    @classmethod
    def setUpClass(cls):
        cls.lab = Lab(devices=1)
        cls.lab.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.lab.__exit__(None, None, None)

    def on_tty(self, argv, until=None, interrupt=False):
        """(stdout, stderr as the terminal got it, exit code), stderr on a pty."""
        master, slave = os.openpty()
        try:
            proc = self.lab.popen_cfg([binary("odrim")] + argv, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=slave)
        finally:
            os.close(slave)
        try:
            err = read_tty(master, until)
            if interrupt:
                proc.send_signal(signal.SIGINT)
            out = proc.stdout.read().decode()
            proc.wait(15)
            err += read_tty(master, timeout=2.0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait(10)
            proc.stdout.close()
            os.close(master)
        return out, err.replace("\r\n", "\n"), proc.returncode

    def test_scan(self):
        cases = [
            # (wait option, progress expected)
            ([], True),
            (["--wait", "1500"], True),
            (["--wait", "800"], False),   # a second or less: nothing to follow
        ]
        for wait, shown in cases:
            with self.subTest(wait=wait):
                out, err, rc = self.on_tty(["scan"] + wait)
                self.assertEqual(rc, 0, err)
                self.assertEqual([l.split("\t")[0] for l in out.splitlines()], [ENCODER])
                if shown:
                    self.assertIn("scan: waiting ", err)
                    self.assertIn("scan: 1 device(s)", err)
                else:
                    self.assertEqual(err, "")
        p = odrim(self.lab, "scan")
        self.assertEqual((p.returncode, p.stderr), (0, ""))
        self.assertEqual(len(p.stdout.splitlines()), 1)

    def test_commission_waiting(self):
        log = os.path.join(self.lab.dir, "progress.csv")
        argv = ["commission", "--at", "192.168.0.60", "--addresses", "192.168.0.70-192.168.0.71",
                "--mask", "255.255.255.0", "--gateway", "192.168.0.1", "--log", log]
        t = time.monotonic()
        out, err, rc = self.on_tty(argv, until="waiting for a device", interrupt=True)
        self.assertGreaterEqual(time.monotonic() - t, 1.0)
        self.assertEqual((rc, out), (130, ""), err)
        self.assertIn("commission: waiting for a device at 192.168.0.60", err)
        # The same on a pipe: not a word.
        proc = self.lab.popen_cfg([binary("odrim")] + argv, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
        time.sleep(2.0)
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=15)
        # No progress; the run's summary only.
        self.assertEqual((proc.returncode, out, err), (130, "", "commission: 0 ok, 0 failed, 0 in use, 0 held\n"))


FACTORY = "192.168.0.50"
PROFILE = {"direction": "ccw", "scaling": "scale", "units": 2000, "velocity": "pulses/s"}


class Commission(unittest.TestCase):
    """Five encoders, one after another at the factory address."""

    def start(self, lab, slot, k, extra=()):
        """Encoder k powered up in the namespace of lab slot `slot`."""
        if lab not in self.unplugged:
            # Slots without a device answer no address resolution either,
            # or commission would find every address in use.
            self.unplugged.append(lab)
            for other in lab.devices:
                lab.unplug(other.index)
        lab.plug(slot)
        d = lab.devices[slot]
        argv = [binary("encoder-sim"), "--ip", FACTORY, "--serial", "0000000%d" % k,
                "--mac", "02:4B:54:40:00:0%d" % k, "--state", os.path.join(lab.dir, "enc%d.state" % k),
                "--log", os.path.join(lab.dir, "enc%d.jsonl" % k)] + list(extra)
        proc, address = lab.spawn_sim(d.ns, argv)
        self.sims.append(proc)
        return proc, address

    def stop(self, proc):
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(10)
        proc.stdout.close()

    def enc_ops(self, lab, k):
        with open(os.path.join(lab.dir, "enc%d.jsonl" % k)) as f:
            return [json.loads(l)["op"] for l in f if l.strip()]

    def setUp(self):
        self.sims = []
        self.unplugged = []

    def tearDown(self):
        for p in self.sims:
            if p.poll() is None:
                self.stop(p)

    def test_five_encoders_stopped_once_and_verified(self):
        with Lab(devices=6, start_sims=False, state=False) as lab:
            slot_of = {d.addr: d.index for d in lab.devices}
            log = os.path.join(lab.dir, "commission.csv")
            prof = os.path.join(lab.dir, "profile.json")
            with open(prof, "w") as f:
                json.dump(PROFILE, f)
            cmd = [binary("odrim"), "commission", "--at", FACTORY, "--addresses", "192.168.0.51-192.168.0.55",
                   "--mask", "255.255.255.0", "--gateway", "192.168.0.1", "--profile", prof, "--log", log]

            def run():
                return lab.popen_cfg(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

            tool = run()
            planned = {}
            for k in range(1, 6):
                sim, addr = self.start(lab, 0, k)
                self.assertEqual(addr, FACTORY)
                line = tool.stdout.readline()
                self.assertIn("0000000%d" % k, line, tool.stderr.read() if not line else line)
                new = line.split(" -> ")[1].split()[0]
                planned[k] = new
                if k == 2:
                    # Stopped while encoder 2, written, is still at the factory
                    # address; the same command again must not write it twice.
                    tool.send_signal(signal.SIGINT)
                    tool.communicate(timeout=15)
                    self.assertEqual(tool.returncode, 130)
                    tool = run()
                    time.sleep(1.5)
                self.stop(sim)  # the power cycle: up again at its new address
                _, addr = self.start(lab, slot_of[new], k)
                self.assertEqual(addr, new)
            out, err = tool.communicate(timeout=30)
            self.assertEqual(tool.returncode, 0, err)

            with open(log) as f:
                every = list(csv.DictReader(f))
            # Each address on the disk as pending before it went out, then its outcome.
            self.assertEqual([r["result"] for r in every], ["pending", "ok"] * 5)
            rows = every[1::2]
            self.assertEqual([r["serial"] for r in rows], ["0000000%d" % k for k in range(1, 6)])
            self.assertEqual([r["new_address"] for r in rows], ["192.168.0.5%d" % k for k in range(1, 6)])
            self.assertEqual({(r["direction"], r["scaling"], r["units"], r["velocity"]) for r in rows},
                             {("ccw", "scale", "2000", "pulses/s")})
            self.assertEqual(rows[0]["mac"], "02:4B:54:40:00:01")
            for k in range(1, 6):
                o = self.enc_ops(lab, k)
                self.assertEqual((o.count("set-ip"), o.count("set-params"), o.count("save")), (1, 1, 1), (k, o))

            p = lab.run_cfg([binary("odrim"), "commission", "--verify", "--log", log, "--json"], timeout=60)
            self.assertEqual(p.returncode, 0, p.stderr)
            checked = [json.loads(l) for l in p.stdout.splitlines()]
            self.assertEqual([(c["new_address"], c["result"]) for c in checked],
                             [("192.168.0.5%d" % k, "verified") for k in range(1, 6)])

    def test_device_text_never_becomes_a_formula_in_the_log(self):
        name = '=HYPERLINK("http://x","y")'
        with Lab(devices=3, start_sims=False, state=False) as lab:
            log = os.path.join(lab.dir, "one.csv")
            prof = os.path.join(lab.dir, "profile.json")
            with open(prof, "w") as f:
                json.dump(PROFILE, f)
            sim, _ = self.start(lab, 0, 7, extra=["--name", name])
            p = lab.run_cfg([binary("odrim"), "commission", "--at", FACTORY, "--addresses",
                             "192.168.0.51-192.168.0.51", "--mask", "255.255.255.0", "--gateway",
                             "192.168.0.1", "--profile", prof, "--log", log, "--json"], timeout=60)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(json.loads(p.stdout.splitlines()[0])["product_name"], name)
            with open(log, newline="") as f:
                rows = list(csv.reader(f))
            product = rows[1][rows[0].index("product")]
            self.assertEqual(product, "'" + name)  # a spreadsheet shows it as text
            self.stop(sim)
            self.start(lab, 1, 7, extra=["--name", name])
            # Read back as the device sent it: the device at its new address matches its record.
            p = lab.run_cfg([binary("odrim"), "commission", "--verify", "--log", log, "--json"], timeout=60)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(json.loads(p.stdout.splitlines()[0])["product_name"], name)

    def test_json_run_and_text_verify(self):
        """The other forms: a run in JSON, a check in text, one that fails included."""
        with Lab(devices=3, start_sims=False, state=False) as lab:
            log = os.path.join(lab.dir, "one.csv")
            prof = os.path.join(lab.dir, "profile.json")
            with open(prof, "w") as f:
                json.dump(PROFILE, f)
            sim, _ = self.start(lab, 0, 7)
            p = lab.run_cfg([binary("odrim"), "commission", "--at", FACTORY, "--addresses",
                             "192.168.0.51-192.168.0.51", "--mask", "255.255.255.0", "--gateway",
                             "192.168.0.1", "--profile", prof, "--log", log, "--json"], timeout=60)
            self.assertEqual(p.returncode, 0, p.stderr)
            j, summary = [json.loads(l) for l in p.stdout.splitlines()]
            self.assertTrue(j.pop("time"))
            self.assertEqual(j, {"address": FACTORY, "serial": "00000007", "mac": "02:4B:54:40:00:07",
                                 "product_name": "KT40 Absolute Rotary Encoder", "revision": "1.7",
                                 "old_address": FACTORY, "new_address": "192.168.0.51",
                                 "direction": "ccw", "scaling": "scale", "units": 2000,
                                 "velocity": "pulses/s", "result": "ok",
                                 "note": "cycle the power of this device (it comes up at 192.168.0.51) and "
                                         "connect the next device"})
            self.assertEqual(summary, {"result": "summary", "ok": 1, "failed": 0, "in_use": 0, "settled": 0,
                                       "held": []})
            self.stop(sim)
            _, addr = self.start(lab, 1, 7)
            self.assertEqual(addr, "192.168.0.51")
            p = lab.run_cfg([binary("odrim"), "commission", "--verify", "--log", log], timeout=60)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(p.stdout.splitlines(),
                             ["00000007 02:4B:54:40:00:07 %s -> 192.168.0.51 verified" % FACTORY])
            # Another device at that address now: named, and the exit says so.
            self.stop(self.sims[-1])
            self.sims.append(subprocess.Popen(
                lab.prefix(lab.devices[1].ns) + [binary("encoder-sim"), "--ip", "192.168.0.51",
                                                 "--serial", "0000000F"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                start_new_session=True))
            deadline = time.monotonic() + 20
            while True:
                p = lab.run_cfg([binary("odrim"), "commission", "--verify", "--log", log], timeout=60)
                if "Unable to connect" not in p.stdout or time.monotonic() > deadline:
                    break
                time.sleep(0.2)
            self.assertEqual(p.returncode, 1, p.stderr)
            self.assertEqual(p.stdout.splitlines(),
                             ["00000007 02:4B:54:40:00:07 %s -> 192.168.0.51 failed: "
                              "serial 0000000F answers instead" % FACTORY])
            self.assertIn("1 of 1 devices do not match the log", p.stderr)


if __name__ == "__main__":
    labmod.main()
