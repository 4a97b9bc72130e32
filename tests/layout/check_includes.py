#!/usr/bin/env python3
"""The layer fence: fails on any include that climbs out with '..', on any
include of a layer the including layer does not link, and on any layer that
links a layer above it.

    check_includes.py <source root> <build>/layers.txt

layers.txt (written by CMake from the targets' links) holds one line per
layer, lowest first: "<layer>: <layers it reaches through its links>".
The compiler alone cannot hold the fence: a quoted include is looked up
beside the including file first, so "../platform/timer.hpp" from session/
compiles whatever the include path says.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
CODE = {".cpp", ".hpp", ".h", ".c", ".cc"}


def read_layers(path):
    order, reach = [], {}
    for line in pathlib.Path(path).read_text().splitlines():
        if not line.strip():
            continue
        layer, _, below = line.partition(":")
        order.append(layer.strip())
        reach[layer.strip()] = set(below.split())
    return order, reach


def main(root, layers_file):
    root = pathlib.Path(root)
    order, reach = read_layers(layers_file)
    rank = {layer: i for i, layer in enumerate(order)}
    faults = []
    for layer in order:
        for other in sorted(reach[layer]):
            if rank[other] >= rank[layer]:
                faults.append(f"src/{layer}: links {other}, which is not below it")
    for folder in sorted(p.name for p in (root / "src").iterdir() if p.is_dir()):
        if folder not in rank:
            faults.append(f"src/{folder}: not a layer of the build")
    for top in ("src", "tests", "tools", "bench"):
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in CODE or not path.is_file():
                continue
            rel = path.relative_to(root)
            layer = rel.parts[1] if top == "src" and len(rel.parts) > 2 else None
            for n, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                name = m.group(2)
                parts = pathlib.PurePosixPath(name).parts
                if ".." in parts:
                    faults.append(f"{rel}:{n}: {line.strip()}: climbs out with '..'")
                    continue
                if layer is None or len(parts) < 2 or parts[0] not in rank:
                    continue
                if layer not in rank or parts[0] == layer or parts[0] in reach[layer]:
                    continue
                why = "above it" if rank[parts[0]] > rank[layer] else "not linked"
                faults.append(f"{rel}:{n}: {line.strip()}: {parts[0]} is {why}")
    for f in faults:
        print(f)
    if not faults:
        print(f"fence holds: {len(order)} layers, no include climbs out or reaches up")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
