#!/usr/bin/env python3
"""The driver starts the real windows inside the lab and ends cleanly.

Start-up alone sends nothing; this is the base the device tests build on:
the same program, in the configurator's namespace, with a device at the
preset address.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lab as labmod  # noqa: E402


class DriverStartup(unittest.TestCase):
    def test_startup_state_in_the_lab_and_quit(self):
        with labmod.Lab(devices=1) as lab:
            drv = lab.driver()
            windows = drv.state()["windows"]
            chat, scan = windows["ChatForm"], windows["ScanForm"]
            self.assertEqual(chat["caption"], "ODRIM Ethernet Configurator Ver. 1.10")
            self.assertTrue(chat["visible"])
            self.assertEqual((chat["width"], chat["height"]), (718, 300))
            controls = chat["controls"]
            self.assertEqual(controls["RIPEdit4"]["text"], lab.devices[0].addr)
            for name in ("Button1", "Button2", "Button5", "Button6"):
                self.assertFalse(controls[name]["enabled"], name)
            self.assertFalse(scan["visible"])
            self.assertEqual(drv.messages()["messages"], [])
            self.assertEqual(drv.quit(), 0)
            # Nothing reached the device: start-up does not connect.
            self.assertEqual(lab.sim_log(0), [])


if __name__ == "__main__":
    labmod.main()
