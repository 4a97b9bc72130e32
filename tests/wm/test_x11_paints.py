#!/usr/bin/env python3
"""The paints that go straight to the screen, on a real X server: the value
readout's digits (only those that changed are sent) and the Trend's partial
redraw. Offscreen, the screen is the backing store itself, so a region left
out of a flush would pass there; here the window's pixels are read back from
the X server. The window tests run as they are, on Xvfb (no window manager,
no network: they use the fake platform).
"""

import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from xsession import XSession  # noqa: E402

if "ASAN_OPTIONS" in os.environ:  # see test_windows.py
    os.environ["ASAN_OPTIONS"] += ":strict_string_checks=0"

BIN = os.environ.get("ODRIM_BIN_DIR") or os.path.join(os.path.dirname(os.path.dirname(HERE)), "build", "bin")
CASES = {
    "ui-test_value_readout": ["aValueShownAtOnceIsOnTheScreen", "aValueAfterAChangeIsStillWhatAPaintGives",
                              "aCoveredOrCutReadoutLeavesWhatIsOverIt", "aSiblingComingOverItIsLeftAsItIs"],
    "ui-test_trendform": ["aRedrawLeavesWhatAFreshPaintGives"],
}


class X11Paints(unittest.TestCase):
    def test_what_goes_straight_to_the_screen_is_a_fresh_paint(self):
        with XSession(window_manager=False) as x:
            env = dict(x.env, QT_QPA_PLATFORM="xcb")
            # As the programs send their images (platform::prepareDisplay).
            env["QT_XCB_NO_MITSHM"] = "1"
            for program, functions in CASES.items():
                for function in functions:
                    with self.subTest(program=program, function=function):
                        p = subprocess.run([os.path.join(BIN, program), function], env=env,
                                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                           timeout=120)
                        self.assertEqual(p.returncode, 0, p.stdout)
                        # Ran, every row of it.
                        self.assertRegex(p.stdout, r"PASS   : \w+::%s\(" % function)
                        self.assertNotIn("FAIL!", p.stdout)


if __name__ == "__main__":
    unittest.main()
