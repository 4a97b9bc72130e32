"""The network lab and the driver, for the end-to-end tests.

    with Lab(devices=1) as lab:                      # 192.168.0.50
        with lab.driver() as drv:                    # the real windows, in the lab
            drv.click("ChatForm.Button...")
            drv.wait_until(lambda s: ..., timeout=10)
        lab.sim_log(0)                               # the device's JSON lines

Everything that sends to a device runs inside the lab's namespaces (see
scripts/lab); nothing here ever touches the machine's own network namespace.
Standard library only.
"""

import json
import os
import queue
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
LAB_SCRIPT = os.path.join(ROOT, "scripts", "lab")

# Generous: a loaded CI machine, never a normal run.
START_TIMEOUT = 20.0
REPLY_TIMEOUT = 30.0


def bin_dir():
    return os.environ.get("ODRIM_BIN_DIR") or os.path.join(ROOT, "build", "bin")


def binary(name):
    return os.path.join(bin_dir(), name)


def in_ci():
    return os.environ.get("CI", "").lower() == "true"


class LabUnavailable(Exception):
    """The lab cannot be made on this machine (no rights for namespaces)."""


def unavailable(reason):
    """A test without its lab fails in CI and is skipped, saying why, elsewhere."""
    if in_ci():
        raise AssertionError("network lab unavailable in CI: " + reason)
    raise unittest.SkipTest("network lab unavailable: " + reason)


def chat(st):
    """The main window in a driver state."""
    return st["windows"]["ChatForm"]


def ctl(st, name):
    """A main-window control in a driver state."""
    return chat(st)["controls"][name]


def text(st, name):
    """A main-window control's text in a driver state."""
    return ctl(st, name)["text"]


def _read_env(path):
    out = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if "=" in line:
                k, v = line.split("=", 1)
                out[k] = shlex.split(v)[0] if v else ""
    return out


class Device:
    """One simulated encoder's place in the lab."""

    def __init__(self, lab, index, addr, ns, shared=False):
        self.lab = lab
        self.index = index
        self.addr = addr
        self.ns = ns
        # A device on an address an earlier device has (device_addrs) keeps
        # files of its own.
        name = "%s-%d" % (addr, index) if shared else addr
        self.log = os.path.join(lab.dir, "sim-%s.jsonl" % name)
        self.out = os.path.join(lab.dir, "sim-%s.out" % name)
        self.state = os.path.join(lab.dir, "state-%s.json" % name)
        self.options = []
        self.proc = None
        self._drain = None

    def __repr__(self):
        return "Device(%d, %s)" % (self.index, self.addr)


class Lab:
    """Namespaces, simulators and their logs; removed on exit, also on errors.

    devices: number of devices on 192.168.0.0/24 (from .50 up);
    bits1: that subnet's prefix length (22: 192.168.0.0/22, for a thousand
           addresses in a namespace, as the scan benchmark puts them);
    subnet2: devices on 10.20.0.0/24 (from .50 up; configurator at .10);
    sim_options: options for every simulator (list of strings);
    device_options: {index: [options]} added for that device;
    device_addrs: {index: address} puts that device on another address than
           its own, possibly another device's: two devices answering from one
           address (lab.device(address) then finds the first);
    start_sims: start a simulator per device on entry;
    state: give every simulator a --state file, so a restart keeps what was
           written (a power cycle).
    """

    def __init__(self, devices=1, subnet2=0, sim_options=(), device_options=None,
                 start_sims=True, state=True, mode=None, device_addrs=None, bits1=24):
        self.n1 = devices
        self.bits1 = bits1
        self.n2 = subnet2
        self.sim_options = list(sim_options)
        self.device_options = dict(device_options or {})
        self.device_addrs = dict(device_addrs or {})
        self.start_sims = start_sims
        self.use_state = state
        # ODRIM_LAB_MODE=user runs the unprivileged lab even as root.
        self.mode = mode or os.environ.get("ODRIM_LAB_MODE", "auto")
        self.dir = None
        self.devices = []
        self.env = {}
        self._up = False
        self._drivers = []

    # ------------------------------------------------------------ life
    def __enter__(self):
        try:
            self.up()
            if self.start_sims:
                for d in self.devices:
                    self.start_sim(d.index)
        except BaseException:
            self.down()
            raise
        return self

    def __exit__(self, exc_type, exc, tb):
        self.down()
        if exc_type is None and not os.environ.get("ODRIM_KEEP_LAB"):
            shutil.rmtree(self.dir, ignore_errors=True)
        elif self.dir:
            # Logs, captures and the driver's stderr, for the failure report.
            sys.stderr.write("lab files kept in %s\n" % self.dir)
        return False

    def up(self):
        if not os.access(LAB_SCRIPT, os.X_OK):
            raise RuntimeError("no lab script at " + LAB_SCRIPT)
        self.dir = tempfile.mkdtemp(prefix="odrim-e2e.")
        prefix = "odl%d%s" % (os.getpid(), os.path.basename(self.dir)[-6:])
        prefix = "".join(c for c in prefix if c.isalnum())[:16]
        cmd = [LAB_SCRIPT, "up", "--state", self.dir, "--owner", str(os.getpid()),
               "--devices", str(self.n1), "--subnet2", str(self.n2), "--bits1", str(self.bits1),
               "--mode", self.mode, "--prefix", prefix]
        for i, addr in sorted(self.device_addrs.items()):
            cmd += ["--device-addr", "%d=%s" % (i, addr)]
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           text=True, timeout=120)
        if p.returncode != 0:
            shutil.rmtree(self.dir, ignore_errors=True)
        if p.returncode == 77:
            unavailable(p.stderr.strip())
        if p.returncode != 0:
            raise RuntimeError("scripts/lab up failed (%d): %s" % (p.returncode, p.stderr.strip()))
        self._up = True
        self.env = _read_env(os.path.join(self.dir, "lab.env"))
        self.cfg_ns = self.env["CFG_NS"]
        addrs = [self.env["DEV_%d_ADDR" % i] for i in range(int(self.env["DEVICE_COUNT"]))]
        self.devices = [Device(self, i, a, self.env["DEV_%d_NS" % i], shared=a in addrs[:i])
                        for i, a in enumerate(addrs)]
        for d in self.devices:
            d.options = self.sim_options + list(self.device_options.get(d.index, []))

    def down(self):
        for drv in list(self._drivers):
            drv.close()
        for d in self.devices:
            self.stop_sim(d.index)
        if self._up:
            env = os.path.join(self.dir, "lab.env")
            if not os.path.exists(env) and self.env:
                # Someone removed our directory: what to remove is still known.
                os.makedirs(self.dir, exist_ok=True)
                with open(env, "w") as f:
                    for k, v in self.env.items():
                        f.write("%s=%s\n" % (k, shlex.quote(v)))
            subprocess.run([LAB_SCRIPT, "down", "--state", self.dir],
                           stdout=subprocess.DEVNULL, timeout=120)
            self._up = False

    # ------------------------------------------------------------ places
    def prefix(self, ns):
        """The command prefix that runs a program in namespace ns."""
        if ns.startswith("pid:"):
            return ["nsenter", "--preserve-credentials", "-U", "-n", "-t", ns[4:], "--"]
        return ["ip", "netns", "exec", ns]

    def cfg(self, argv):
        """argv run in the configurator's namespace."""
        return self.prefix(self.cfg_ns) + list(argv)

    def run_cfg(self, argv, timeout=60, **kw):
        """Runs argv in the configurator's namespace; a CompletedProcess."""
        kw.setdefault("stdout", subprocess.PIPE)
        kw.setdefault("stderr", subprocess.PIPE)
        kw.setdefault("text", True)
        return subprocess.run(self.cfg(argv), timeout=timeout, **kw)

    def popen_cfg(self, argv, **kw):
        return subprocess.Popen(self.cfg(argv), **kw)

    def bits_of(self, d):
        """The prefix length of a device's subnet."""
        return self.bits1 if d.addr.startswith("192.168.") else 24

    def device(self, which):
        """A device by index or address."""
        for d in self.devices:
            if which in (d.index, d.addr):
                return d
        raise KeyError(which)

    # ------------------------------------------------------------ slots
    def unplug(self, which):
        """Takes a device slot's address off its interface: nothing answers
        there, not even an address resolution (as when no device is there)."""
        d = self.device(which)
        subprocess.run(self.prefix(d.ns) + ["ip", "addr", "flush", "dev", "eth0"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        # The configurator forgets the address's link-layer address at once,
        # as it would some seconds later: a device just taken away is gone.
        self.run_cfg(["ip", "neigh", "flush", "to", d.addr], timeout=60)

    def plug(self, which):
        """Gives a device slot its address again (see unplug)."""
        d = self.device(which)
        subprocess.run(self.prefix(d.ns) + ["ip", "addr", "replace", "%s/%d" % (d.addr, self.bits_of(d)),
                                                 "brd", "+", "dev", "eth0"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60, check=True)

    # ------------------------------------------------------------ simulators
    def spawn_sim(self, ns, argv):
        """An encoder-sim of the test's own (argv, not a slot's) in namespace
        `ns`, its output kept drained: (the process, the address it says it
        answers at) once it is listening."""
        proc = subprocess.Popen(self.prefix(ns) + list(argv), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                stdin=subprocess.DEVNULL, start_new_session=True, text=True)
        address = None
        for line in proc.stdout:
            if line.startswith("address "):
                address = line.split()[1]
            if line.strip() == "listening":
                break
        # Keeps the pipe drained for as long as the simulator runs.
        threading.Thread(target=lambda: [None for _ in iter(proc.stdout.readline, "")], daemon=True).start()
        return proc, address

    def start_sim(self, which, options=None):
        """Starts (powers up) a device's simulator; waits for `listening`.

        options replace the device's options for this and later starts."""
        d = self.device(which)
        if d.proc is not None:
            raise RuntimeError("simulator of %s runs already" % d.addr)
        if options is not None:
            d.options = list(options)
        sim = binary("encoder-sim")
        if not os.access(sim, os.X_OK):
            raise RuntimeError("no encoder-sim at %s (build it)" % sim)
        argv = [sim, "--log", d.log]
        if "--ip" not in d.options:
            # The factory configuration is the device's lab address.
            argv += ["--ip", d.addr]
        if self.use_state:
            argv += ["--state", d.state]
        argv += d.options
        out = open(d.out, "ab")
        d.proc = subprocess.Popen(self.prefix(d.ns) + argv, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=out, start_new_session=True)
        ready = threading.Event()

        def drain(pipe=d.proc.stdout, out=out):
            # Keeps the pipe empty for as long as the simulator runs.
            for line in iter(pipe.readline, b""):
                out.write(line)
                out.flush()
                if line.strip() == b"listening":
                    ready.set()
            out.close()
            ready.set()

        d._drain = threading.Thread(target=drain, daemon=True)
        d._drain.start()
        ready.wait(START_TIMEOUT)
        if d.proc.poll() is not None or not ready.is_set():
            rc = d.proc.poll()
            self.stop_sim(d.index)
            raise RuntimeError("encoder-sim for %s did not start (exit %s):\n%s"
                               % (d.addr, rc, self.sim_output(d.index)))
        return d

    def stop_sim(self, which, hard=False):
        """Stops (powers off) a device's simulator."""
        d = self.device(which)
        if d.proc is None:
            return
        try:
            os.killpg(d.proc.pid, signal.SIGKILL if hard else signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            d.proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(d.proc.pid, signal.SIGKILL)
            d.proc.wait(10)
        if d._drain:
            d._drain.join(5)
        d.proc.stdout.close()
        d.proc = None

    def restart_sim(self, which, options=None):
        """A power cycle: stop, then start with the same (or new) options."""
        self.stop_sim(which)
        return self.start_sim(which, options)

    def sim_log(self, which):
        """The device's log so far: one dict per JSON line."""
        d = self.device(which)
        try:
            with open(d.log) as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def sim_output(self, which):
        try:
            with open(self.device(which).out, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    # ------------------------------------------------------------ driver
    def driver(self, *args, **kw):
        """odrim-driver started in the configurator's namespace."""
        drv = Driver(self, *args, **kw)
        self._drivers.append(drv)
        return drv

    # ------------------------------------------------------------ our own client
    def client(self):
        """A socket agent (tests/e2e/client.py) in the configurator's namespace."""
        c = Client(self)
        self._drivers.append(c)
        return c

    def capture(self, iface="eth0", capture_filter="port 44818"):
        """A tshark capture on the configurator's interface (a context manager)."""
        c = Capture(self, iface, capture_filter)
        self._drivers.append(c)
        return c


class SharedLabCase(unittest.TestCase):
    """Tests that share one lab (made from LAB, the Lab's arguments) and each
    get a driver of their own, self.drv, closed after the test."""

    LAB = {}

    @classmethod
    def setUpClass(cls):
        cls.lab = Lab(**cls.LAB).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.lab.__exit__(None, None, None)

    def setUp(self):
        self.drv = self.lab.driver()

    def tearDown(self):
        self.drv.close()


class _LineChild:
    """A child process answering one line per command; its lines are read
    by a thread into a queue (None at its end)."""

    def _start_reader(self):
        self._lines = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in iter(self.proc.stdout.readline, b""):
            self._lines.put(line)
        self._lines.put(None)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


class DriverError(AssertionError):
    pass


class Driver(_LineChild):
    """odrim-driver in the configurator's namespace, offscreen.

    Each command returns the driver's JSON answer as a dict. A driver that
    does not answer within `timeout` seconds fails the test (and is killed)."""

    def __init__(self, lab, timeout=REPLY_TIMEOUT, env=None, args=()):
        self.lab = lab
        self.timeout = timeout
        environ = dict(os.environ)
        environ.pop("DISPLAY", None)
        environ.pop("WAYLAND_DISPLAY", None)
        environ["QT_QPA_PLATFORM"] = "offscreen"
        environ.update(env or {})
        exe = binary("odrim-driver")
        if not os.access(exe, os.X_OK):
            raise RuntimeError("no odrim-driver at %s (build it)" % exe)
        self.stderr_path = os.path.join(lab.dir, "driver-%d.err" % len(lab._drivers))
        self._err = open(self.stderr_path, "wb")
        self.proc = lab.popen_cfg([exe] + list(args), stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=self._err, env=environ,
                                  start_new_session=True)
        self._start_reader()
        self.returncode = None

    def stderr(self):
        try:
            with open(self.stderr_path, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def send(self, line, timeout=None):
        """Sends one command line; returns the parsed answer."""
        if "\n" in line:
            raise ValueError("one command per line")
        try:
            self.proc.stdin.write(line.encode() + b"\n")
            self.proc.stdin.flush()
        except BrokenPipeError:
            raise DriverError("driver gone before %r; stderr:\n%s" % (line, self.stderr()))
        try:
            raw = self._lines.get(timeout=timeout or self.timeout)
        except queue.Empty:
            self.kill()
            raise DriverError("driver did not answer %r within %ss; stderr:\n%s"
                              % (line, timeout or self.timeout, self.stderr()))
        if raw is None:
            self.proc.wait(10)
            raise DriverError("driver ended (exit %s) on %r; stderr:\n%s"
                              % (self.proc.returncode, line, self.stderr()))
        try:
            return json.loads(raw)
        except ValueError:
            raise DriverError("driver answered %r to %r, not JSON" % (raw, line))

    def ok(self, line, timeout=None):
        """send(), failing when the answer carries an error."""
        reply = self.send(line, timeout)
        if reply.get("ok") is False or "error" in reply:
            raise DriverError("driver refused %r: %s" % (line, reply))
        return reply

    # The driver's commands.
    def state(self):
        return self.ok("state")

    def click(self, name):
        return self.ok("click " + name)

    def type(self, name, text):
        return self.ok("type %s %s" % (name, text))

    def select(self, name, row):
        return self.ok("select %s %s" % (name, row))

    def dblclick(self, name):
        return self.ok("dblclick " + name)

    def wait(self, ms):
        return self.ok("wait %d" % ms, timeout=self.timeout + ms / 1000.0)

    def messages(self):
        return self.ok("messages")

    def shell(self):
        return self.ok("shell")

    def wait_until(self, predicate, timeout=10.0, interval_ms=50):
        """Polls state until predicate(state) is true; returns that state.

        The driver keeps serving events while it waits, so this is a wait for
        the program, not a sleep in the test."""
        deadline = time.monotonic() + timeout
        st = self.state()
        while not predicate(st):
            if time.monotonic() > deadline:
                raise AssertionError("condition not met within %ss; last state:\n%s"
                                     % (timeout, json.dumps(st, indent=1)))
            self.wait(interval_ms)
            st = self.state()
        return st

    def wait_messages(self, n=1, timeout=15.0):
        """The boxes shown, once at least n have been; each box is taken once."""
        got = []
        deadline = time.monotonic() + timeout
        while True:
            got += self.messages()["messages"]
            if len(got) >= n:
                return got
            if time.monotonic() > deadline:
                raise AssertionError("expected %d boxes within %ss, got %r" % (n, timeout, got))
            self.wait(50)

    def quit(self, timeout=None):
        """Sends quit and returns the exit code."""
        try:
            self.proc.stdin.write(b"quit\n")
            self.proc.stdin.flush()
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        try:
            self.returncode = self.proc.wait(timeout or self.timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise DriverError("driver did not end after quit; stderr:\n" + self.stderr())
        self._reader.join(5)
        self._close_files()
        return self.returncode

    def kill(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait(10)
        self.returncode = self.proc.returncode

    def _close_files(self):
        for f in (self.proc.stdin, self.proc.stdout, self._err):
            try:
                f.close()
            except Exception:
                pass

    def close(self):
        if self.proc.poll() is None:
            try:
                self.quit(timeout=10)
            except Exception:
                self.kill()
        self._close_files()
        if self in self.lab._drivers:
            self.lab._drivers.remove(self)


class Client(_LineChild):
    """Drives tests/e2e/client.py, which holds the sockets inside the lab."""

    def __init__(self, lab, timeout=REPLY_TIMEOUT):
        self.lab = lab
        self.timeout = timeout
        self.proc = lab.popen_cfg([sys.executable or "python3", "-u",
                                   os.path.join(HERE, "client.py")],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  start_new_session=True)
        self._start_reader()

    def call(self, op, **args):
        args["op"] = op
        self.proc.stdin.write((json.dumps(args) + "\n").encode())
        self.proc.stdin.flush()
        try:
            raw = self._lines.get(timeout=self.timeout + float(args.get("wait", 0))
                                  + float(args.get("timeout", 0)))
        except queue.Empty:
            self.close()
            raise AssertionError("client agent did not answer %s" % op)
        if raw is None:
            raise AssertionError("client agent ended on %s" % op)
        answer = json.loads(raw)
        if not answer.get("ok"):
            raise AssertionError("client agent: %s" % answer.get("error"))
        return answer

    # Bytes in, bytes out.
    def udp(self, dst, data, wait=3.0, until=None, bind=None):
        """Sends one datagram (broadcast allowed); [(from, port, bytes)] received."""
        a = self.call("udp", dst=dst, hex=data.hex(), wait=wait, until=until, bind=bind)
        return [(r["from"], r["port"], bytes.fromhex(r["hex"])) for r in a["replies"]]

    def open(self, dst, port=44818):
        return self.call("open", dst=dst, port=port)["id"]

    def send(self, sid, data):
        self.call("send", id=sid, hex=data.hex())

    def frame(self, sid, timeout=2.0):
        """The next encapsulation frame, or None on timeout / close."""
        a = self.call("frame", id=sid, timeout=timeout)
        return bytes.fromhex(a["hex"]) if not (a.get("timeout") or a.get("closed")) else None

    def exchange(self, sid, data, timeout=2.0):
        self.send(sid, data)
        return self.frame(sid, timeout)

    def alive(self, sid):
        return self.call("alive", id=sid)["open"]

    def close_socket(self, sid):
        self.call("close", id=sid)

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
                self.proc.wait(10)
            except Exception:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(10)
        self.proc.stdout.close()
        if self in self.lab._drivers:
            self.lab._drivers.remove(self)


MARKER_PORT = 9  # discard
MARKER_CODE = ("import socket,sys;s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM);"
               "s.setsockopt(socket.SOL_SOCKET,socket.SO_BROADCAST,1);"
               "s.sendto(b'capture marker',(sys.argv[1],int(sys.argv[2])))")


class Capture:
    """tshark writing a capture file inside the configurator's namespace."""

    def __init__(self, lab, iface, capture_filter):
        self.lab = lab
        self.file = os.path.join(lab.dir, "capture-%d.pcapng" % len(lab._drivers))
        self.err_path = self.file + ".err"
        err = open(self.err_path, "wb")
        # tshark says "Capturing on" a little before frames really arrive, so
        # a marker datagram to the discard port (inside the lab, on this
        # interface) is sent until it shows up in the file.
        marker = "udp dst port %d" % MARKER_PORT
        self.proc = lab.popen_cfg(["tshark", "-n", "-i", iface, "-f",
                                   "(%s) or (%s)" % (capture_filter, marker),
                                   "-w", self.file], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=err,
                                  start_new_session=True)
        err.close()
        brd = self._broadcast(iface)
        deadline = time.monotonic() + START_TIMEOUT
        while True:
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("tshark did not start: " + self._err().decode(errors="replace"))
            if b"Capturing on" in self._err():
                lab.run_cfg([sys.executable or "python3", "-c", MARKER_CODE, brd, str(MARKER_PORT)])
                if self.count("udp.dstport == %d" % MARKER_PORT):
                    break
            time.sleep(0.1)

    def _broadcast(self, iface):
        out = self.lab.run_cfg(["ip", "-o", "-4", "addr", "show", "dev", iface]).stdout.split()
        if "brd" not in out:
            raise RuntimeError("no IPv4 broadcast address on %s in the lab" % iface)
        return out[out.index("brd") + 1]

    def _err(self):
        with open(self.err_path, "rb") as f:
            return f.read()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def count(self, display_filter=""):
        """Frames in the file so far (it may still be growing)."""
        argv = ["tshark", "-n", "-r", self.file] + (["-Y", display_filter] if display_filter else [])
        p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                           timeout=120)
        return len(p.stdout.splitlines())

    def wait_frames(self, n, display_filter="enip", timeout=START_TIMEOUT):
        """Waits until at least n matching frames have reached the file:
        dumpcap hands frames over in blocks, and stopping it loses a block
        not yet handed over."""
        deadline = time.monotonic() + timeout
        while True:
            got = self.count(display_filter)
            if got >= n:
                return got
            if time.monotonic() > deadline:
                raise AssertionError("capture holds %d frames matching %r, expected %d"
                                     % (got, display_filter, n))
            time.sleep(0.1)

    def stop(self):
        if self.proc.poll() is None:
            # tshark alone: it stops its dumpcap itself, which then writes
            # what it still holds (signalling the group loses those frames).
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(10)
        if self in self.lab._drivers:
            self.lab._drivers.remove(self)

    close = stop

    def read(self, *args):
        """tshark -r on the capture (run anywhere: it only reads the file).

        The markers are decoded as plain data: their random source port may
        be one some other protocol's decoder claims, and would show malformed."""
        p = subprocess.run(["tshark", "-n", "-r", self.file, "-d", "udp.port==%d,data" % MARKER_PORT] + list(args),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
        if p.returncode != 0:
            raise AssertionError("tshark -r failed: " + p.stderr)
        return p.stdout


def main():
    """unittest.main() for a test file; exit code 77 when every test skipped
    (ctest reports the file as skipped, not passed)."""
    prog = unittest.main(exit=False, verbosity=2 if "-v" in sys.argv else 1)
    r = prog.result
    if not r.wasSuccessful():
        sys.exit(1)
    if r.testsRun and len(r.skipped) == r.testsRun:
        sys.exit(77)
    sys.exit(0)
