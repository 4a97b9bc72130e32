"""An X server of our own (Xvfb on a free display) with openbox on it, and
what the X server says about a window: its frame, its names, its parent.

    with XSession() as x:
        wid = x.wait_window(name="...")
        x.frame(wid)        # (left, top, width, height) of the WM's frame

Standard library and Debian's x11-utils, xdotool, openbox only.
"""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

WAIT = 20.0  # generous: a loaded CI machine


def _in_ci():
    return os.environ.get("CI", "").lower() == "true"


class XSession:
    def __init__(self, width=1280, height=1024, window_manager=True):
        self.size = (width, height)
        self.window_manager = window_manager
        self.dir = None
        self.xvfb = None
        self.wm = None
        self.display = None

    def __enter__(self):
        missing = [t for t in ("Xvfb", "openbox", "xwininfo", "xprop", "xdotool") if not shutil.which(t)]
        if missing:
            msg = "missing " + ", ".join(missing) + " (scripts/install-deps)"
            if _in_ci():
                raise AssertionError(msg)
            raise unittest.SkipTest(msg)
        self.dir = tempfile.mkdtemp(prefix="odrim-wm.")
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self):
        # -displayfd: the server picks a free display and tells us which,
        # so tests running side by side never share one. -noreset: what a
        # test sets on the root window stays when its last client leaves.
        r, w = os.pipe()
        log = open(os.path.join(self.dir, "xvfb.log"), "wb")
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % self.size, "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(w,), stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
        os.close(w)
        number = b""
        deadline = time.monotonic() + WAIT
        while not number.endswith(b"\n"):
            if time.monotonic() > deadline or self.xvfb.poll() is not None:
                raise RuntimeError("Xvfb did not start: " + self._log("xvfb.log"))
            chunk = os.read(r, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not say its display: " + self._log("xvfb.log"))
            number += chunk
        os.close(r)
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display)
        self.env.pop("WAYLAND_DISPLAY", None)
        # The home and the runtime folder are ours, so no one's openbox
        # settings or session come along.
        self.env["HOME"] = self.dir
        self.env["XDG_CONFIG_HOME"] = os.path.join(self.dir, "config")
        self.env["XDG_RUNTIME_DIR"] = self.dir
        if not self.window_manager:
            return
        # openbox gives up when it finds the screen not ready yet; try again.
        for attempt in range(3):
            wmlog = open(os.path.join(self.dir, "openbox.log"), "ab")
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdin=subprocess.DEVNULL,
                                       stdout=wmlog, stderr=wmlog, start_new_session=True)
            wmlog.close()
            deadline = time.monotonic() + WAIT
            while self.wm.poll() is None and time.monotonic() < deadline:
                if "window id" in self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]):
                    return
                time.sleep(0.05)
            if self.wm.poll() is None:
                break
        raise RuntimeError("openbox did not manage the screen (exit %s): %s"
                           % (self.wm.poll(), self._log("openbox.log")))

    def __exit__(self, *exc):
        for p in (self.wm, self.xvfb):
            if p is not None and p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait(10)
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)
        return False

    def _log(self, name):
        try:
            with open(os.path.join(self.dir, name), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    # ------------------------------------------------------------ queries
    def run(self, argv, check=False):
        p = subprocess.run(argv, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           text=True, timeout=60)
        if check and p.returncode != 0:
            raise AssertionError("%s failed: %s" % (argv, p.stderr))
        return p.stdout

    def wait(self, predicate, what, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while True:
            got = predicate()
            if got:
                return got
            if time.monotonic() > deadline:
                raise AssertionError("waited %ss for %s" % (timeout, what))
            time.sleep(0.05)

    def windows(self, name=None, transient_for=None):
        """Client windows the WM manages, by exact name or by owner."""
        out = self.run(["xprop", "-root", "_NET_CLIENT_LIST"])
        ids = [int(x, 16) for x in re.findall(r"0x[0-9a-fA-F]+", out)]
        found = []
        for wid in ids:
            if name is not None and self.prop_text(wid, "_NET_WM_NAME") != name:
                continue
            if transient_for == "any" and self.transient_for(wid) is None:
                continue
            if transient_for not in (None, "any") and self.transient_for(wid) != transient_for:
                continue
            found.append(wid)
        return found

    def wait_window(self, name=None, transient_for=None, timeout=WAIT):
        what = "a window named %r" % name if name is not None else "a window owned by %s" % transient_for
        return self.wait(lambda: (self.windows(name, transient_for) or [None])[0], what, timeout)

    def search(self, name):
        """Mapped windows by exact name, managed or not."""
        out = self.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(name)])
        return [int(x) for x in out.split()]

    def prop(self, wid, prop):
        """xprop's line for one property, or None when the window has none."""
        out = self.run(["xprop", "-id", str(wid), prop])
        if "not found" in out or "no such atom" in out or "=" not in out:
            return None
        return out.split("=", 1)[1].strip()

    def prop_text(self, wid, prop):
        """A text property's value, None when absent."""
        v = self.prop(wid, prop)
        if v is None:
            return None
        m = re.match(r'^"(.*)"$', v)
        return m.group(1) if m else v

    def transient_for(self, wid):
        # xprop writes this one as "WM_TRANSIENT_FOR(WINDOW): window id # 0x..."
        out = self.run(["xprop", "-id", str(wid), "WM_TRANSIENT_FOR"])
        m = re.search(r"window id # (0x[0-9a-fA-F]+)", out)
        return int(m.group(1), 16) if m else None

    def geometry(self, wid):
        """(left, top, width, height) on the screen, as the X server has it."""
        out = self.run(["xwininfo", "-id", str(wid)], check=True)
        get = lambda key: int(re.search(key + r":\s+(-?\d+)", out).group(1))
        return (get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"), get("Height"))

    def parent(self, wid):
        out = self.run(["xwininfo", "-id", str(wid), "-tree"], check=True)
        root = int(re.search(r"Root window id: (0x[0-9a-fA-F]+)", out).group(1), 16)
        parent = int(re.search(r"Parent window id: (0x[0-9a-fA-F]+)", out).group(1), 16)
        return parent, root

    def frame(self, wid):
        """The window manager's frame of a client: its topmost ancestor below
        the root, read from the X server (not what the program asked for)."""
        top = wid
        while True:
            parent, root = self.parent(top)
            if parent == root:
                return self.geometry(top)
            top = parent

    def stable_frame(self, wid, expected=None, timeout=WAIT):
        """The frame once it has stopped changing (and, given expected, once
        it is that); the last reading on timeout."""
        deadline = time.monotonic() + timeout
        last = self.frame(wid)
        while True:
            time.sleep(0.15)
            now = self.frame(wid)
            if now == last and (expected is None or now == expected):
                return now
            if time.monotonic() > deadline:
                return now
            last = now

    def activate(self, wid):
        self.run(["xdotool", "windowactivate", "--sync", str(wid)], check=True)

    def key(self, *keys):
        self.run(["xdotool", "key", "--delay", "50"] + list(keys), check=True)

    def screenshot(self, path):
        if shutil.which("import"):
            self.run(["import", "-window", "root", path])
