#!/usr/bin/env python3
"""Command lines that only a Windows program can give the Windows build (a
Unix start, Wine's included, always quotes an argument 0): started through
the rawstart helper with the exact line, each ends with its status and
changes nothing it should not.

usage: command_lines_windows.py --bin BUILD/bin --wine tools/wine-run [-k NAME]
"""

import os
import shutil
import sys

sys.dont_write_bytecode = True  # no cache folder in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Build, arguments, check, messages, run_all, scenario, snapshot,  # noqa: E402
                     text_of)

LONG_TAIL = "x" * 32_000  # near the 32,767 characters Windows takes


def started_with(build, root, line, status, wanted, made):
    """Starts a copy of the updater in root with exactly line; wanted: the
    beginnings of the log's first messages (None: no log line at all);
    made: the names of the files the run may add to the folder."""
    shutil.copy(build.updater, os.path.join(root, "updater.exe"))
    before = snapshot(root)
    r = build.run(build.helper("rawstart"), [build.path(os.path.join(root, "updater.exe")), line],
                  cwd=root, timeout=120)
    msgs, tail = messages(r), text_of(r)[-500:]
    check(r.returncode == status, "exit status %d, want %d\n%s" % (r.returncode, status, tail))
    check(wanted is not None or not msgs, "log lines %r" % msgs)
    check(len(msgs) >= len(wanted or []), "log %r" % msgs)
    for want, got in zip(wanted or [], msgs):
        check(got.startswith(want), "log %r, want %r" % (got[:80], want))
    after = snapshot(root)
    check(set(after) - set(before) == made and all(after.get(n) == before[n] for n in before),
          "files: %s" % sorted(after))


# name, line, exit status, messages wanted (None: no log line at all), files made
CASES = [
    ("blanks", " \t ", 2, None, set()),
    ("a tab", "\t", 2, None, set()),
    ("long after updater.old", "updater.old " + LONG_TAIL, 1, ["exe: updater.old", "no update"],
     set()),
    ("long after launcher.exe", "launcher.exe " + LONG_TAIL, 1,
     ["exe: launcher.exe", "launcher is not for your platform"], set()),
    # An unpaired surrogate (rawstart's escape) has no UTF-8 form: refused
    # before anything is done, like a blank line.
    ("unpaired high surrogate", "updater.exe zembril\\uD800.zip", 2, None, set()),
    ("unpaired low surrogate", "updater.old \\uDC00", 2, None, set()),
    # A pair is one character, and the line is taken.
    ("surrogate pair", "updater.old zembril\\uD83D\\uDE00.zip", 1,
     ["exe: updater.old", "no update"], set()),
    # Empty: argument 0 is the program's own path, so this is a first stage.
    ("empty", "", 0, ["exe: updater.exe"], {"updater.old"}),
]

SCENARIOS = [scenario(name.replace(" ", "_"), started_with, *case) for name, *case in CASES]


def main():
    parser = arguments()
    parser.add_argument("--wine", required=True)
    opts = parser.parse_args()
    build = Build(opts.bin, opts.wine)
    return run_all(SCENARIOS, lambda each, root: each(build, root), opts.only,
                   prefix="updater-cmdline-")


if __name__ == "__main__":
    sys.exit(main())
