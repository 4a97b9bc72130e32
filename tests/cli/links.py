#!/usr/bin/env python3
"""odrim links no Qt: its starts stay as cheap as a plain C program's
(bench/identify), and a headless machine needs no Qt for it.

usage: links.py ODRIM READELF
Reads the shared libraries odrim names (ELF NEEDED), not what ldd resolves,
so the check does not depend on what this machine has installed.
"""

import subprocess
import sys


def main():
    odrim, readelf = sys.argv[1], sys.argv[2]
    p = subprocess.run([readelf, "-d", odrim], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=30)
    if p.returncode != 0:
        print("readelf failed: " + p.stderr)
        return 1
    needed = [line.split("[", 1)[1].rstrip("]") for line in p.stdout.splitlines() if "(NEEDED)" in line]
    if not needed:
        print("no NEEDED entries read from " + odrim)
        return 1
    qt = [n for n in needed if n.lower().startswith(("libqt", "libicu", "libglib", "libpcre2"))]
    if qt:
        print("odrim links " + ", ".join(qt) + " (it needs only: " + ", ".join(n for n in needed if n not in qt) + ")")
        return 1
    print("odrim needs " + ", ".join(needed))
    return 0


if __name__ == "__main__":
    sys.exit(main())
