#!/usr/bin/env python3
"""odrim's --help, each command's --help and the man page name the same
commands and the same options with the same value names.

usage: help_man.py ODRIM MAN_PAGE MAN
Sends nothing: --help only prints.
"""

import os
import re
import subprocess
import sys


def run(argv):
    p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=30,
                       env=dict(os.environ, LC_ALL="C", MANWIDTH="400", MANPAGER="cat", PAGER="cat"))
    if p.returncode != 0:
        sys.exit("%s: exit %d\n%s" % (" ".join(argv), p.returncode, p.stderr))
    return p.stdout


def section(text, title):
    """The lines under `title` up to the next blank line."""
    lines = text.splitlines()
    start = lines.index(title) + 1
    out = []
    for line in lines[start:]:
        if not line.strip():
            break
        out.append(line)
    return out


def help_options(lines):
    """{"--wait": "MS", "--json": None} from an Options section."""
    opts = {}
    for line in lines:
        syntax = re.split(r"\s{2,}", line.strip())[0]
        if not syntax.startswith("-"):
            continue  # a description on a line of its own
        for part in syntax.split(", "):
            name, _, value = part.partition(" ")
            opts[name] = value or None
    return opts


def synopsis_options(line):
    """Options and their value names on one man SYNOPSIS line."""
    tokens = [t.strip("[]()") for t in line.split()]
    tokens = [t for t in tokens if t and t != "|"]
    opts = {}
    for i, t in enumerate(tokens):
        if t.startswith("--"):
            nxt = tokens[i + 1] if i + 1 < len(tokens) else None
            opts[t] = nxt if nxt and not nxt.startswith("-") else None
    return opts


def command_of(line):
    """"params get" of "odrim params get ADDR [--json]"."""
    words = []
    for w in line.split()[1:]:
        if not re.fullmatch(r"[a-z][a-z-]*", w):
            break
        words.append(w)
    return " ".join(words)


def main():
    odrim, page, man = sys.argv[1:4]
    problems = []

    top = run([odrim, "--help"])
    commands = [re.split(r"\s{2,}", l.strip())[0] for l in section(top, "Commands:")]
    declared = {c: help_options(section(run([odrim] + c.split() + ["--help"]), "Options:")) for c in commands}
    top_options = help_options(section(top, "Options:"))

    text = run([man, "-l", page])
    synopsis = [l.strip() for l in section(text, "SYNOPSIS")]
    in_man = {}
    for line in synopsis:
        if not line.startswith("odrim "):
            problems.append("man page: a SYNOPSIS line that names no command: " + line)
            continue
        in_man.setdefault(command_of(line), {}).update(synopsis_options(line))

    for c in commands:
        if c not in in_man:
            problems.append("man page: no SYNOPSIS line for 'odrim %s'" % c)
    for c in in_man:
        if c not in declared:
            problems.append("odrim --help: no command '%s' (the man page has it)" % c)
    for c in commands:
        if c not in in_man:
            continue
        ours = {k: v for k, v in declared[c].items() if k not in ("-h", "--help")}
        for name, value in ours.items():
            if name not in in_man[c]:
                problems.append("man page: 'odrim %s' lacks %s" % (c, name))
            elif in_man[c][name] != value:
                problems.append("man page: 'odrim %s' %s takes %s, odrim %s --help says %s"
                                % (c, name, in_man[c][name], c, value))
        for name in in_man[c]:
            if name not in ours:
                problems.append("odrim %s --help: no option %s (the man page has it)" % (c, name))
    # odrim's own options and every command's --help are told in the text.
    for name in top_options:
        if name.startswith("--") and not re.search(r"(^|\s)" + re.escape(name) + r"\b", text):
            problems.append("man page: never names %s" % name)

    for p in problems:
        print(p)
    if problems:
        return 1
    print("%d commands, %d options agree" % (len(commands), sum(len(v) for v in declared.values())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
