#!/usr/bin/env python3
"""The driver's protocol against the main window in its start-up state.

Usage: test_driver.py DRIVER CASE   (CASE: StartupState, Refusals, EndOfInput)

Nothing here clicks Connect or Scan: those send packets and belong to the
end-to-end tests, which run in network namespaces of their own.
"""
import json
import os
import select
import subprocess
import sys
import unittest

DRIVER = None
# Only a guard against a hung driver; no case depends on timing.
HANG_GUARD_S = 60


class Driver:
    def __init__(self):
        self.proc = subprocess.Popen([DRIVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
        self.buf = b""

    def send(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def reply(self):
        while b"\n" not in self.buf:
            ready, _, _ = select.select([self.proc.stdout], [], [], HANG_GUARD_S)
            if not ready:
                raise AssertionError("no answer from the driver")
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            if not chunk:
                raise AssertionError("driver ended without answering")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return json.loads(line)

    def cmd(self, line):
        self.send(line)
        return self.reply()

    def rest(self):
        """Everything written after the last answer, up to the end."""
        out = self.buf + self.proc.stdout.read()
        self.buf = b""
        return out

    def wait(self):
        return self.proc.wait(timeout=HANG_GUARD_S)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class DriverCase(unittest.TestCase):
    def setUp(self):
        self.d = Driver()
        self.addCleanup(self.d.kill)

    def state(self):
        r = self.d.cmd("state")
        self.assertTrue(r["ok"], r)
        return r["windows"]

    def quit_cleanly(self):
        self.assertEqual(self.d.cmd("quit"), {"ok": True})
        self.assertEqual(self.d.rest(), b"")
        self.assertEqual(self.d.wait(), 0)


class StartupState(DriverCase):
    def test_startup_state_typing_and_quit(self):
        w = self.state()
        chat, scan = w["ChatForm"], w["ScanForm"]
        self.assertEqual(chat["caption"], "ODRIM Ethernet Configurator Ver. 1.10")
        self.assertTrue(chat["visible"])
        self.assertEqual((chat["width"], chat["height"]), (718, 300))
        c = chat["controls"]
        for name, text in [("RIPEdit4", "192.168.0.50"), ("RIPEdit2", "255.255.255.0"),
                           ("RIPEdit1", "0.0.0.0"), ("RIPEdit3", "0.0.0.0"), ("StatusBar1", "")]:
            self.assertEqual(c[name]["text"], text, name)
        for name in ["Button1", "Button2", "Button5", "Button6", "Modulsetup1"]:
            self.assertFalse(c[name]["enabled"], name)
        self.assertTrue(c["Exit1"]["enabled"])
        self.assertTrue(c["SpeedButton12"]["visible"])
        self.assertFalse(c["GroupBox5"]["visible"])
        self.assertEqual(c["RBDirectionCountCW"]["checked"], False)
        # The hidden scan window is not among the main window's controls.
        self.assertNotIn("ListView", c)

        self.assertFalse(scan["visible"])
        self.assertEqual(scan["controls"]["ListView"]["rows"], [])
        self.assertEqual(scan["controls"]["ListView"]["selected"], -1)
        self.assertIn("Button1", scan["controls"])

        self.assertEqual(self.d.cmd("type RIPEdit4 192..0.50"), {"ok": True, "text": "192..0.50"})
        self.assertEqual(self.state()["ChatForm"]["controls"]["RIPEdit4"]["text"], "192..0.50")
        self.assertEqual(self.d.cmd("messages"), {"ok": True, "messages": []})
        self.assertEqual(self.d.cmd("shell"), {"ok": True, "shell": []})
        self.quit_cleanly()

    def test_every_control_tells_its_tooltip_name_and_fit(self):
        for window in self.state().values():
            for name, c in window["controls"].items():
                with self.subTest(control=name):
                    self.assertIsInstance(c["toolTip"], str)
                    self.assertIsInstance(c["accessibleName"], str)
                    self.assertTrue(c["fits"], c)
        c = self.state()["ChatForm"]["controls"]
        self.assertEqual(c["UnitPerSpanTB"]["toolTip"], "Pulses per revolution")
        self.quit_cleanly()

    def test_help_menu_item_is_clicked_through_its_menu(self):
        self.assertEqual(self.d.cmd("click Odrimhelp1"), {"ok": True})
        self.assertEqual(self.d.cmd("shell"), {"ok": True, "shell": ["help.chm"]})
        self.assertEqual(self.d.cmd("messages"), {"ok": True, "messages": []})
        self.quit_cleanly()


class Refusals(DriverCase):
    # (command, words the error must hold)
    CASES = [
        ("click Button1", "disabled and hidden"),
        ("click Button6", "control is disabled"),
        ("click NoSuchControl", "no control"),
        ("click ScanForm.Button1", "not shown"),
        ("click SwitchtoModbusTCP1", "disabled"),
        ("click Label7", "not a button"),
        ("type Button1 x", "disabled"),
        ("type UnitPerSpanTB 5", "control is hidden"),
        ("type Label7 x", "not an edit field"),
        ("type RIPEdit1 1.2.3", "four octets"),
        ("select ScanForm.ListView 0", "not shown"),
        ("dblclick ScanForm.ListView", "not shown"),
        ("click", "needs a control name"),
        ("wait soon", "milliseconds"),
        ("frobnicate now", "unknown command frobnicate"),
    ]

    def test_refused_commands_change_nothing(self):
        before = self.state()
        for command, words in self.CASES:
            with self.subTest(command=command):
                r = self.d.cmd(command)
                self.assertFalse(r["ok"], r)
                self.assertIn(words, r["error"])
        self.assertEqual(self.state(), before)
        self.assertEqual(self.d.cmd("messages"), {"ok": True, "messages": []})
        self.quit_cleanly()


class EndOfInput(DriverCase):
    def test_batched_lines_are_answered_in_order_then_eof_exits(self):
        self.d.proc.stdin.write(b"shell\nwait 20\nnonsense\r\n\nmessages")
        self.d.proc.stdin.close()
        self.assertEqual(self.d.reply(), {"ok": True, "shell": []})
        self.assertEqual(self.d.reply(), {"ok": True})
        self.assertFalse(self.d.reply()["ok"])
        # The last line needs no newline; the blank one gets no answer.
        self.assertEqual(self.d.reply(), {"ok": True, "messages": []})
        self.assertEqual(self.d.rest(), b"")
        self.assertEqual(self.d.wait(), 0)


if __name__ == "__main__":
    DRIVER = sys.argv[1]
    case = sys.argv[2] if len(sys.argv) > 2 else None
    argv = [sys.argv[0]] + ([case] if case else [])
    unittest.main(argv=argv, verbosity=2)
