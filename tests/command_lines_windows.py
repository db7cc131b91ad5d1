#!/usr/bin/env python3
"""Command lines that only a Windows program can give the Windows build (a
Unix start, Wine's included, always quotes an argument 0): started through
the rawstart helper with the exact line, each ends with its status and
changes nothing it should not.

usage: command_lines_windows.py --bin BUILD/bin --wine tools/wine-run
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

LOG_LINE = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)$")


def listing(folder):
    out = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            out[name] = f.read()
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--wine", required=True)
    opts = parser.parse_args()
    rawstart = os.path.join(os.path.abspath(opts.bin), "rawstart.exe")
    opts.wine = os.path.abspath(opts.wine)
    long_tail = "x" * 32_000  # near the 32,767 characters Windows takes
    cases = [
        # line, exit status, messages wanted (None: no log line at all), files made
        (" \t ", 2, None, set()),
        ("\t", 2, None, set()),
        ("updater.old " + long_tail, 1, ["exe: updater.old", "no update"], set()),
        ("launcher.exe " + long_tail, 1, ["exe: launcher.exe", "launcher is not for your platform"],
         set()),
        # An unpaired surrogate (rawstart's escape) has no UTF-8 form: refused
        # before anything is done, like a blank line.
        ("updater.exe zembril\\uD800.zip", 2, None, set()),
        ("updater.old \\uDC00", 2, None, set()),
        # A pair is one character, and the line is taken.
        ("updater.old zembril\\uD83D\\uDE00.zip", 1, ["exe: updater.old", "no update"], set()),
        # Empty: argument 0 is the program's own path, so this is a first stage.
        ("", 0, ["exe: updater.exe"], {"updater.old"}),
    ]
    passed = failed = 0
    for line, status, wanted, made in cases:
        folder = tempfile.mkdtemp(prefix="updater-cmdline-")
        try:
            shutil.copy(os.path.join(opts.bin, "updater.exe"), os.path.join(folder, "updater.exe"))
            before = listing(folder)
            program = "Z:" + os.path.join(folder, "updater.exe").replace("/", "\\")
            r = subprocess.run([opts.wine, rawstart, program, line], cwd=folder,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
            text = r.stderr.decode("utf-8", "replace")
            msgs = [m.group(1) for m in map(LOG_LINE.match, text.splitlines()) if m]
            after = listing(folder)
            problems = []
            if r.returncode != status:
                problems.append("exit status %d, want %d" % (r.returncode, status))
            if wanted is None and msgs:
                problems.append("log lines %r" % msgs)
            for want, got in zip(wanted or [], msgs):
                if not got.startswith(want):
                    problems.append("log %r, want %r" % (got[:80], want))
            if wanted and len(msgs) < len(wanted):
                problems.append("log %r" % msgs)
            if set(after) - set(before) != made or any(after[n] != before[n] for n in before):
                problems.append("files: %s" % sorted(after))
            shown = repr(line if len(line) < 40 else line[:30] + "...")
            if problems:
                failed += 1
                print("FAIL %s: %s\n%s" % (shown, "; ".join(problems), text[-500:]))
            else:
                passed += 1
                print("ok   %s" % shown)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
