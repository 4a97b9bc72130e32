#!/usr/bin/env python3
"""Every request frame we send, decoded by tshark: no malformed frame, no
expert warning, and the service, class, instance and attribute it should carry."""
import os
import shutil
import subprocess
import sys
import tempfile

EXPECTED = [  # command, service, class, instance, attribute
    ("0x0063", "", "", "", ""),
    ("0x0065", "", "", "", ""),
    ("0x006f", "0x0e", "0xf6", "0x01", "3"),
    ("0x006f", "0x0e", "0x04", "0x66", "3"),
    ("0x006f", "0x0e", "0x23", "0x01", "10"),
    ("0x006f", "0x0e", "0x23", "0x01", "24"),
    ("0x006f", "0x10", "0x04", "0x66", "3"),
    ("0x006f", "0x16", "0x23", "0x00", ""),
    ("0x006f", "0x10", "0xf5", "0x01", "5"),
    ("0x006f", "0x10", "0xf5", "0x01", "5"),
]


def main():
    dump = sys.argv[1]
    if not (shutil.which("tshark") and shutil.which("text2pcap")):
        if os.environ.get("CI") == "true":
            print("tshark/text2pcap missing")
            return 1
        print("skipped: tshark/text2pcap not installed")
        return 77
    with tempfile.TemporaryDirectory() as tmp:
        text = os.path.join(tmp, "frames.txt")
        pcap = os.path.join(tmp, "frames.pcap")
        with open(text, "w") as f:
            subprocess.run([dump], stdout=f, check=True)
        subprocess.run(["text2pcap", "-q", "-T", "50000,44818", text, pcap], check=True)
        fields = subprocess.run(
            ["tshark", "-r", pcap, "-T", "fields", "-e", "enip.command", "-e", "cip.sc", "-e", "cip.class",
             "-e", "cip.instance", "-e", "cip.attribute", "-e", "_ws.malformed", "-e", "_ws.expert"],
            capture_output=True, text=True, check=True).stdout
        rows = [tuple(line.split("\t")) for line in fields.splitlines()]
        failures = []
        if len(rows) != len(EXPECTED):
            failures.append(f"{len(rows)} frames decoded, expected {len(EXPECTED)}")
        for i, (row, want) in enumerate(zip(rows, EXPECTED), 1):
            if row[:5] != want:
                failures.append(f"frame {i}: decoded {row[:5]}, expected {want}")
            if any(row[5:]):
                failures.append(f"frame {i}: malformed or expert note {row[5:]}")
        expert = subprocess.run(["tshark", "-r", pcap, "-q", "-z", "expert"], capture_output=True, text=True,
                                check=True).stdout
        if any(level in expert for level in ("Error", "Warning", "Malformed")):
            failures.append("expert info:\n" + expert)
    for f in failures:
        print("FAIL:", f)
    if not failures:
        print(f"all {len(EXPECTED)} request frames decode cleanly")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
