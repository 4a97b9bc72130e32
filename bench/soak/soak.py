"""Soak of the configurator against a device that keeps dropping the line.

The real windows (odrim-driver, in the lab's configurator namespace) connect,
start polling and read the parameters every few seconds; the simulator closes
the connection after every N requests (--close-after), and the soak connects
again each time, as an operator would, and starts polling again. The
driver's resident memory (VmRSS) is sampled throughout.

Used by bench/soak/run (by hand, an hour by default) and tests/e2e/test_soak.py.
"""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import lab as labmod  # noqa: E402


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS for %d" % pid)


def controls(st):
    return st["windows"]["ChatForm"]["controls"]


class SoakFailure(AssertionError):
    pass


def driver_pid(pid):
    """The driver itself: the process started, or the child it forked to run
    in the namespace."""
    for _ in range(3):
        with open("/proc/%d/comm" % pid) as f:
            if f.read().strip() == "odrim-driver":
                return pid
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            children = f.read().split()
        if len(children) != 1:
            break
        pid = int(children[0])
    raise SoakFailure("no odrim-driver process under %d" % pid)


def soak(seconds, close_after=15000, param_every=3.0, sample_every=5.0, log=None, bin_dir=None):
    """Runs the soak; returns a dict of figures. Raises SoakFailure on a fault."""
    if bin_dir:
        os.environ["ODRIM_BIN_DIR"] = bin_dir
    say = log or (lambda msg: None)
    figures = {"seconds": seconds, "close_after": close_after, "reconnects": 0, "param_reads": 0,
               "position_changes": 0, "samples": [], "messages": []}
    with labmod.Lab(devices=1, state=False, sim_options=["--close-after", str(close_after)]) as lab:
        drv = lab.driver(timeout=60)
        drv.state()  # started and serving
        pid = driver_pid(drv.proc.pid)
        with open("/proc/%d/maps" % pid) as f:
            # ASan keeps freed memory in quarantine: RSS then says nothing of leaks.
            figures["sanitized"] = "libasan" in f.read()

        def state():
            if drv.proc.poll() is not None:
                raise SoakFailure("driver died (exit %s):\n%s" % (drv.proc.returncode, drv.stderr()))
            return drv.state()

        def wait_for(pred, timeout, what):
            deadline = time.monotonic() + timeout
            st = state()
            while not pred(st):
                if time.monotonic() > deadline:
                    raise SoakFailure("%s: not within %ss; status %r" % (
                        what, timeout, controls(st)["StatusBar1"]["text"]))
                drv.wait(50)
                st = state()
            return st

        def connect_and_poll():
            drv.click("SpeedButton12")
            wait_for(lambda s: controls(s)["Button5"]["enabled"], 30, "session after connect")
            before = controls(state())["Label8"]["text"]
            drv.click("Button5")  # Start Poll
            wait_for(lambda s: controls(s)["Label8"]["text"] != before, 30, "polling after connect")

        start = time.monotonic()
        connect_and_poll()
        next_param = time.monotonic() + param_every
        next_sample = time.monotonic()
        last_pos = None
        while time.monotonic() - start < seconds:
            st = state()
            c = controls(st)
            if c["SpeedButton12"]["text"] == "Connect":
                # The device closed the line: back to Idle, polling stopped.
                if c["Button5"]["text"] != "Start Poll" or c["Button5"]["enabled"]:
                    raise SoakFailure("window not reset after the device closed: %r" % c["Button5"])
                figures["reconnects"] += 1
                connect_and_poll()
                continue
            pos = c["Label8"]["text"]
            if pos != last_pos:
                figures["position_changes"] += 1
                last_pos = pos
            now = time.monotonic()
            if now >= next_param and c["Button1"]["enabled"]:
                drv.click("Button1")
                figures["param_reads"] += 1
                next_param = now + param_every
            if now >= next_sample:
                kb = rss_kb(pid)
                figures["samples"].append((round(now - start, 1), kb))
                say("t=%6.0fs rss=%6d kB reconnects=%d param reads=%d"
                    % (now - start, kb, figures["reconnects"], figures["param_reads"]))
                figures["messages"] += drv.messages()["messages"]
                next_sample = now + sample_every
            drv.wait(100)
        figures["messages"] += drv.messages()["messages"]
        figures["samples"].append((round(time.monotonic() - start, 1), rss_kb(pid)))
        requests = sum(1 for _ in open(lab.devices[0].log))
        figures["device_requests"] = requests
        if drv.quit() != 0:
            raise SoakFailure("driver exit %s:\n%s" % (drv.returncode, drv.stderr()))
    samples = figures["samples"]
    # Baseline after the first minute (or a tenth of the run): fonts, pictures
    # and the first connection's buffers are in by then.
    warm = min(60.0, seconds / 10.0)
    base = next((kb for t, kb in samples if t >= warm), samples[0][1])
    figures["rss_start_kb"] = samples[0][1]
    figures["rss_baseline_kb"] = base
    figures["rss_end_kb"] = samples[-1][1]
    figures["rss_max_kb"] = max(kb for _, kb in samples)
    figures["rss_growth_kb"] = samples[-1][1] - base
    figures["errors"] = [m for m in figures["messages"] if m["kind"] == "error"]
    return figures


def summary(f):
    kinds = {}
    for m in f["messages"]:
        kinds[m["text"]] = kinds.get(m["text"], 0) + 1
    return "\n".join([
        "soak: %ds, device closes after every %d requests" % (f["seconds"], f["close_after"]),
        "  device requests answered: %d" % f["device_requests"],
        "  reconnects: %d, parameter reads: %d, position changes seen: %d"
        % (f["reconnects"], f["param_reads"], f["position_changes"]),
        "  driver VmRSS: start %d kB, baseline %d kB, end %d kB, max %d kB, growth %+d kB"
        % (f["rss_start_kb"], f["rss_baseline_kb"], f["rss_end_kb"], f["rss_max_kb"], f["rss_growth_kb"]),
        "  boxes shown: %s" % (kinds or "none"),
    ] + (["  (ASan build: RSS includes the allocator's quarantine; leaks are LeakSanitizer's at exit)"]
         if f["sanitized"] else []))
