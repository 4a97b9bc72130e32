#!/usr/bin/env python3
"""Every source file is named where it is built: each .cpp, .c, .hpp, .h and
.qrc under src/, tests/, tools/ and bench/, and each tests/**/test_*.py, must
appear in the nearest CMakeLists.txt at or above its folder (or in the `run`
script beside it, for a benchmark built by hand). The lists are explicit, so
a file nobody listed would otherwise be silently left out: a test that never
runs.

    check_sources.py <source root>
"""
import pathlib
import re
import sys

SOURCES = {".cpp", ".c", ".hpp", ".h", ".qrc"}
TEST_NAME = re.compile(r"test_(\w+)\.py$")


def words(text):
    # Comments out; what is left is matched as whole names.
    text = "\n".join(line.split("#", 1)[0] for line in text.splitlines())
    return text.replace("${CMAKE_CURRENT_SOURCE_DIR}/", "")


def named(text, rel):
    return re.search(r"(?<![\w/.-])" + re.escape(rel) + r"(?![\w.-])", text) is not None


def named_by_loop(text, filename):
    # A loop over listed names: "fuzz_${t}.cpp" with "stream_dispatch" listed.
    for prefix, suffix in re.findall(r"([\w-]*)\$\{\w+\}(\.\w+)", text):
        if filename.startswith(prefix) and filename.endswith(suffix):
            middle = filename[len(prefix):len(filename) - len(suffix)]
            if middle and named(text, middle):
                return True
    return False


def main(root):
    root = pathlib.Path(root)
    faults, count = [], 0
    for top in ("src", "tests", "tools", "bench"):
        for path in sorted((root / top).rglob("*")):
            if not path.is_file():
                continue
            test = top == "tests" and TEST_NAME.match(path.name)
            if path.suffix not in SOURCES and not test:
                continue
            count += 1
            folder = path.parent
            while not (folder / "CMakeLists.txt").exists() and folder != root:
                folder = folder.parent
            lists = words((folder / "CMakeLists.txt").read_text())
            rel = path.relative_to(folder).as_posix()
            run = path.parent / "run"
            if named(lists, rel) or (path.parent == folder and named_by_loop(lists, path.name)):
                continue
            if run.exists() and path.name in run.read_text():
                continue
            faults.append(f"{path.relative_to(root)}: not named in {(folder / 'CMakeLists.txt').relative_to(root)}")
    for f in faults:
        print(f)
    if not faults:
        print(f"{count} files, each named where it is built")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
