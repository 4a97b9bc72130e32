#!/usr/bin/env python3
"""scripts/screenshot-themes, run as a user would: a picture for each palette
and scale, the window's outer size (frame included) at its scale, and the
window's own background dark under the dark palette and light under the
light one. The script's programs send nothing (no network, nothing clicked).
"""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import lab as labmod  # noqa: E402

if "ASAN_OPTIONS" in os.environ:  # see test_windows.py
    os.environ["ASAN_OPTIONS"] += ":strict_string_checks=0"

# The main window's outer size with the encoder panels shown, frame and
# caption included: the stored size at 1.0, the large one grown past 1.25.
OUTER = {"1.0": (718, 678), "1.5": (1076, 1016), "2.0": (1435, 1355)}
SLACK = 3
# Plain window background in every variant: right of the picture, between
# the parameters group and the status bar, as fractions of the frame.
BACKGROUND = (0.60, 0.895, 0.95, 0.945)


def measure(path, box):
    """Width, height, and the mean and spread of the luminance in box."""
    w, h = (int(v) for v in subprocess.run(["identify", "-format", "%w %h", path], stdout=subprocess.PIPE,
                                           text=True, check=True).stdout.split())
    left, top = int(box[0] * w), int(box[1] * h)
    crop = "%dx%d+%d+%d" % (int(box[2] * w) - left, int(box[3] * h) - top, left, top)
    mean, spread = (float(v) for v in subprocess.run(
        ["convert", path, "-crop", crop, "+repage", "-colorspace", "Gray", "-format",
         "%[fx:mean] %[fx:standard_deviation]", "info:"],
        stdout=subprocess.PIPE, text=True, check=True).stdout.split())
    return w, h, mean, spread


class ScreenshotsUnderTheWindowManager(unittest.TestCase):
    def test_each_palette_and_scale(self):
        with tempfile.TemporaryDirectory(prefix="odrim-themes.") as out:
            p = subprocess.run([os.path.join(ROOT, "scripts", "screenshot-themes"), out],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=240)
            if p.returncode == 77:
                self.skipTest(p.stderr.strip())
            self.assertEqual(p.returncode, 0, p.stderr)
            for palette in ("light", "dark"):
                for scale, (width, height) in OUTER.items():
                    name = "main-%s-%s.png" % (palette, scale)
                    with self.subTest(name):
                        path = os.path.join(out, name)
                        self.assertTrue(os.path.isfile(path), p.stdout)
                        w, h, mean, spread = measure(path, BACKGROUND)
                        self.assertLessEqual(abs(w - width), SLACK, "width %d" % w)
                        self.assertLessEqual(abs(h - height), SLACK, "height %d" % h)
                        self.assertLess(spread, 0.02, "the region is plain background")
                        if palette == "dark":
                            self.assertLess(mean, 0.35)
                        else:
                            self.assertGreater(mean, 0.65)


if __name__ == "__main__":
    labmod.main()
