#!/usr/bin/env python3
"""odrim's usage errors in its own words, exit 2, nothing on stdout.

usage: usage.py ODRIM
Every case fails before a device address is taken, so nothing is sent.
"""

import subprocess
import sys

CASES = [
    # (arguments, what stderr says after "odrim: ")
    (["identify", "--colour"], "unknown option --colour"),
    (["--json"], "unknown option --json"),
    (["identify", "--json=1"], "option --json takes no value"),
    (["params", "get", "--save"], "option --save needs a value"),
    (["commission", "--log"], "option --log needs a value"),
    (["params"], "params: missing action (get or set)"),
    (["params", "put"], "params: unknown action 'put' (get or set)"),
    (["frobnicate"], "unknown command 'frobnicate' (see odrim --help)"),
    (["poll", "--count", "3"], "missing device address"),
    (["scan", "extra"], "unexpected argument 'extra'"),
    (["scan", "--wait", "-1"], "--wait must be a number of milliseconds, 0 to 600000"),
    (["commission", "--verify", "--log", "x.csv", "--at", "192.168.0.50"],
     "--verify takes only --log (and --json, --timeout), not --at"),
    (["identify", "192.168.0.50", "--timeout", "5"], "--timeout must be a number of milliseconds, 100 to 600000"),
    (["commission", "--at", "192.168.0.50", "--log", "x.csv"], "missing --addresses or --plan"),
    (["commission", "--at", "192.168.0.50", "--log", "x.csv", "--addresses", "192.168.0.51-192.168.0.52/33"],
     "--addresses: '/33' is not a prefix length (/0 to /32)"),
    (["commission", "--at", "192.168.0.50", "--log", "x.csv", "--addresses", "192.168.0.51-192.168.0.52/24",
      "--mask", "255.255.0.0", "--gateway", "192.168.0.1"],
     "--mask 255.255.0.0 differs from the prefix /24 of --addresses"),
    (["commission", "--dry-run", "--stop-on-failure", "--at", "192.168.0.50"],
     "--dry-run sends nothing to stop on: no --stop-on-failure"),
    (["set-ip", "192.168.0.50", "--ip", "192.168.0.77/24", "--mask", "255.255.0.0", "--gateway", "192.168.0.1"],
     "--mask 255.255.0.0 differs from the prefix /24 of --ip"),
    # How options are read: single letters run together, "--" ends them, a
    # value option takes the next argument whatever it is, a lone "-" is an
    # argument, the last of a repeated value counts.
    (["-hx"], "unknown option -x"),
    (["--version=1"], "Unexpected value after '--version'."),
    (["---help"], "unknown option ---help"),
    (["--=x"], "unknown option -"),
    (["-", "scan"], "unknown command '-' (see odrim --help)"),
    (["scan", "-help"], "unknown option -e"),
    (["scan", "-h=1"], "Unexpected value after '-h'."),
    (["scan", "--help", "--bogus"], "unknown option --bogus"),
    (["scan", "--json=1", "--bogus"], "unknown option --bogus"),
    (["scan", "--wait", "--json"], "--wait must be a number of milliseconds, 0 to 600000"),
    (["scan", "--wait=5", "--wait", "9999999"], "--wait must be a number of milliseconds, 0 to 600000"),
    (["scan", "--", "--json"], "unexpected argument '--json'"),
    (["scan", "-"], "unexpected argument '-'"),
    (["identify", "--", "-x"], "address '-x' is not an IPv4 address"),
    (["identify", "--\u00fc"], "unknown option -\u00fc"),
    (["identify", "frobn\udcff"], "address 'frobn\ufffd' is not an IPv4 address"),
]


def main():
    odrim = sys.argv[1]
    bad = []
    for argv, message in CASES:
        # Arguments as bytes (a byte that is no UTF-8 among them), messages as UTF-8.
        args = [a.encode("utf-8", "surrogateescape") for a in argv]
        p = subprocess.run([odrim] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=10)
        p.stdout, p.stderr = p.stdout.decode("utf-8", "backslashreplace"), p.stderr.decode("utf-8", "backslashreplace")
        got = (p.returncode, p.stdout, p.stderr)
        want = (2, "", "odrim: " + message + "\n")
        if got != want:
            bad.append("%s: got %r, want %r" % (argv, got, want))
    # Without a command: the commands on stderr, exit 2.
    p = subprocess.run([odrim], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=10)
    if (p.returncode, p.stdout) != (2, "") or "Commands:" not in p.stderr:
        bad.append("no arguments: got %r" % ((p.returncode, p.stdout, p.stderr),))
    for b in bad:
        print(b)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
