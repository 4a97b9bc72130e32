#!/usr/bin/env python3
"""The windows under a real window manager (openbox on Xvfb), read back from
the X server: the main window's frame at its first activation and with the
encoder panels shown, also under a window manager slow to put its frame on,
the RegisterSession boxes without caption, the scan window's outer size and
Enter in the scan window.

The programs run inside the lab's namespaces (tests/e2e/lab.py): the first
test sends nothing at all, the others talk only to the lab's simulator.
"""

import os
import sys
import subprocess
import time
import unittest

# Under the sanitizer run: libxkbcommon-x11, which Qt's X11 platform calls
# at start-up, hands strndup a buffer that is not NUL-terminated (allowed:
# strndup stops at n), which strict string checks take for an overflow.
if "ASAN_OPTIONS" in os.environ:
    os.environ["ASAN_OPTIONS"] += ":strict_string_checks=0"

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
import lab as labmod  # noqa: E402
from xsession import XSession  # noqa: E402

MAIN = "ODRIM Ethernet Configurator Ver. 1.10"
SCAN = "Scan ODRIM Ethernet Configurator"
CLOSED = (305, 240, 718, 300)     # the frame at start-up, panels hidden
PANELS = (305, 240, 718, 678)     # with the encoder panels shown


class Configurator:
    """build/bin/odrim-configurator on the session's display, in the lab."""

    def __init__(self, lab, x):
        exe = labmod.binary("odrim-configurator")
        if not os.access(exe, os.X_OK):
            raise RuntimeError("no odrim-configurator at %s (build it)" % exe)
        env = dict(x.env, QT_QPA_PLATFORM="xcb")
        self.err = open(os.path.join(lab.dir, "configurator.err"), "wb")
        self.proc = lab.popen_cfg([exe], env=env, stdin=subprocess.DEVNULL, stdout=self.err,
                                  stderr=self.err, start_new_session=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, 15)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, 9)
                self.proc.wait(10)
        self.err.close()
        return False


class WindowsUnderTheWindowManager(unittest.TestCase):
    def assertFrame(self, x, wid, expected):
        frame = x.stable_frame(wid, expected)
        self.assertEqual(frame, expected, "frame of 0x%x as the X server has it" % wid)
        # The client area lies inside by the frame's own extents.
        ext = [int(v) for v in x.prop(wid, "_NET_FRAME_EXTENTS").split(",")]
        left, right, top, bottom = ext
        self.assertEqual(x.geometry(wid), (frame[0] + left, frame[1] + top,
                                           frame[2] - left - right, frame[3] - top - bottom))
        self.assertGreater(top, 0, "openbox gives the window a caption bar")

    def test_first_activation_gives_the_outer_size_at_the_stored_place(self):
        with XSession() as x, labmod.Lab(devices=1, start_sims=False) as lab, Configurator(lab, x):
            wid = x.wait_window(name=MAIN)
            self.assertFrame(x, wid, CLOSED)
            self.assertEqual(x.prop_text(wid, "WM_NAME"), MAIN)

    def test_a_frame_put_on_slowly_still_lands_at_the_stored_place(self):
        # The race a loaded machine showed under openbox, made certain: the
        # window manager puts the window into its frame at the frame's corner
        # and says so, and only later moves it into its place and announces
        # the frame (tests/wm/slow_wm.c). Reckoned from the window tree in
        # between, the frame has the right total on the wrong sides.
        left, right, top, bottom = 3, 5, 24, 7
        with XSession(window_manager=False) as x, labmod.Lab(devices=1, start_sims=False) as lab:
            wm = subprocess.Popen([labmod.binary("slow-wm"), str(left), str(right), str(top), str(bottom), "400"],
                                  env=x.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
            try:
                self.assertEqual(wm.stdout.readline().strip(), b"ready")
                with Configurator(lab, x):
                    wid = x.wait(lambda: (x.search(MAIN) or [None])[0], "the main window")
                    self.assertEqual(x.stable_frame(wid, CLOSED), CLOSED)
                    self.assertEqual(x.geometry(wid), (305 + left, 240 + top, 718 - left - right,
                                                       300 - top - bottom))
            finally:
                wm.terminate()
                wm.wait(10)

    def test_register_session_boxes_have_no_caption(self):
        cases = [
            (["--silent", "register-session"], "timeout"),
            (["--refuse", "register-session"], "fail"),
        ]
        for options, what in cases:
            with XSession() as x, \
                    labmod.Lab(devices=1, sim_options=options) as lab, Configurator(lab, x):
                wid = x.wait_window(name=MAIN)
                self.assertFrame(x, wid, CLOSED)
                x.activate(wid)
                x.key("alt+f", "c")  # File, Connect
                # The encoder identifies itself: panels shown, at their outer size.
                self.assertFrame(x, wid, PANELS)
                box = x.wait_window(transient_for=wid, timeout=15)
                # No caption anywhere: not the application's name, not a blank.
                for prop in ("_NET_WM_NAME", "WM_NAME", "_NET_WM_ICON_NAME", "WM_ICON_NAME"):
                    self.assertIn(x.prop_text(box, prop), (None, ""), prop)
                self.assertEqual(x.prop_text(box, "_NET_WM_VISIBLE_NAME"), "",
                                 "what openbox shows in the caption bar")
                # It is a box with a caption bar, not a frameless window.
                top = int(x.prop(box, "_NET_FRAME_EXTENTS").split(",")[2])
                self.assertGreater(top, 0)
                self.assertTrue(any(e.get("op") == "register-session" for e in lab.sim_log(0)))
                x.activate(box)
                x.key("Return")
                x.wait(lambda: not x.windows(transient_for=wid), "the box to close")

    def test_enter_in_the_scan_window_presses_only_the_focused_button(self):
        with XSession() as x, labmod.Lab(devices=1) as lab:
            drv = lab.driver(env={"QT_QPA_PLATFORM": "xcb", "DISPLAY": x.display,
                                  "HOME": x.dir, "XDG_RUNTIME_DIR": x.dir})
            wid = x.wait_window(name=MAIN)
            self.assertFrame(x, wid, CLOSED)
            drv.click("Button7")
            scan = lambda st: st["windows"]["ScanForm"]["controls"]["ListView"]
            drv.wait_until(lambda st: len(scan(st)["rows"]) == 1, timeout=15)
            drv.select("ScanForm.ListView", 0)
            sw = x.wait_window(name=SCAN)
            x.activate(sw)
            passes = self.udp_passes(lab)

            # Enter in the list: no rescan, the row stays selected.
            x.key("Return")
            drv.wait(600)
            st = drv.state()
            self.assertTrue(st["windows"]["ScanForm"]["visible"])
            self.assertEqual(scan(st)["selected"], 0)
            self.assertEqual(len(scan(st)["rows"]), 1)
            self.assertEqual(self.udp_passes(lab), passes)

            # Tab to Scan, Enter: that button is pressed, a new pass starts.
            x.key("Tab", "Return")
            drv.wait_until(lambda st: self.udp_passes(lab) > passes, timeout=10)
            self.assertEqual(scan(drv.state())["selected"], -1)
            self.assertEqual(drv.quit(), 0)

    def test_the_scan_window_keeps_its_outer_size_at_every_showing(self):
        # The frame, caption included, is the size the Scan command gave the
        # window (the driver's width and height), however soon the window
        # manager announces it: at the first showing and at the next.
        with XSession() as x, labmod.Lab(devices=1) as lab:
            drv = lab.driver(env={"QT_QPA_PLATFORM": "xcb", "DISPLAY": x.display,
                                  "HOME": x.dir, "XDG_RUNTIME_DIR": x.dir})
            x.wait_window(name=MAIN)
            for showing in ("first", "second"):
                drv.click("Button7")
                sw = x.wait_window(name=SCAN)
                st = drv.state()["windows"]["ScanForm"]
                outer = (st["width"], st["height"])
                self.assertEqual(outer, (380, 250))
                x.wait(lambda: x.stable_frame(sw)[2:] == outer, "the %s frame at %s" % (showing, outer))
                frame = x.frame(sw)
                left, right, top, bottom = [int(v) for v in x.prop(sw, "_NET_FRAME_EXTENTS").split(",")]
                self.assertGreater(top, 0, "openbox gives the window a caption bar")
                self.assertEqual(x.geometry(sw)[2:], (frame[2] - left - right, frame[3] - top - bottom))
                drv.click("ScanForm.Button2")
                x.wait(lambda: not x.search(SCAN), "the scan window to close")
            self.assertEqual(drv.quit(), 0)

    @staticmethod
    def udp_passes(lab):
        return sum(1 for e in lab.sim_log(0)
                   if e.get("op") == "list-identity" and e.get("transport", e.get("proto")) == "udp")


if __name__ == "__main__":
    labmod.main()
