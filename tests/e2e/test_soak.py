#!/usr/bin/env python3
"""Two minutes of the soak (bench/soak): polling and parameter reads against a
device that closes the connection every ~15 s, reconnected each time. No
crash, polling resumes after every reconnect, no error box, and the driver's
memory stays put (a generous bound: this catches a leak per request or per
connection, not a few pages)."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench", "soak"))
import lab as labmod  # noqa: E402
import soak  # noqa: E402

SECONDS = int(os.environ.get("ODRIM_SOAK_TEST_SECONDS", "120"))
RSS_GROWTH_BOUND_KB = 20 * 1024


class Soak(unittest.TestCase):
    def test_polling_and_reconnects_without_growth(self):
        f = soak.soak(SECONDS, close_after=1500, param_every=3.0, sample_every=5.0)
        sys.stderr.write(soak.summary(f) + "\n")
        # soak() itself fails when a reconnect does not bring polling back.
        self.assertGreaterEqual(f["reconnects"], 2, "the device did not close the line as asked")
        self.assertGreater(f["param_reads"], SECONDS // 6)
        self.assertEqual(f["errors"], [])
        self.assertEqual([m["text"] for m in f["messages"]], [], "no box is expected on this road")
        if not f["sanitized"]:  # under ASan the driver's clean exit (LeakSanitizer) is the check
            self.assertLess(f["rss_growth_kb"], RSS_GROWTH_BOUND_KB)


if __name__ == "__main__":
    labmod.main()
