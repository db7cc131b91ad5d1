#!/usr/bin/env python3
"""Runs the fuzz targets: first each kept regression input once, then the
fuzzer for a bounded time on the target's corpus and seeds.

usage: run.py --build build/fuzz [--seconds N] [--jobs J] [TARGET...]

The corpus grows in BUILD/fuzz-corpus/TARGET from run to run; a crash is
kept in BUILD/fuzz-crashes/TARGET/ and fails the run. Move a crash, once
fixed, to fuzz/regressions/TARGET/ (small files only).
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TARGETS = ["zip_reader", "tar_reader", "gzip_stream", "unpack", "inflate"]

OPTIONS = ["-timeout=30", "-rss_limit_mb=2048", "-malloc_limit_mb=512", "-print_final_stats=1"]
# A deflate stream expands about a thousandfold and its output is written to
# disk: the targets that inflate get shorter inputs, or a few bombs in the
# corpus would take most of the time.
MAX_LEN = {"zip_reader": 65536, "tar_reader": 65536, "gzip_stream": 8192, "unpack": 16384,
           "inflate": 4096}


def scratch():
    """The parent of the targets' temporary folders: in memory when it can."""
    base = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    return tempfile.mkdtemp(prefix="updater-fuzz-run-", dir=base)


def run_target(build, target, seconds):
    binary = os.path.join(build, "bin", target + "_fuzz")
    env = dict(os.environ, TMPDIR=scratch())
    env.setdefault("ASAN_OPTIONS", "detect_leaks=1")
    lines = []
    try:
        regressions = os.path.join(HERE, "regressions", target)
        kept = sorted(os.path.join(regressions, n) for n in os.listdir(regressions)) \
            if os.path.isdir(regressions) else []
        if kept:
            r = subprocess.run([binary] + kept, env=env, capture_output=True, text=True)
            if r.returncode != 0:
                return False, "%s: a regression input fails again\n%s" % (target, r.stderr[-6000:])
            lines.append("%s: %d regression inputs pass" % (target, len(kept)))
        corpus = os.path.join(build, "fuzz-corpus", target)
        crashes = os.path.join(build, "fuzz-crashes", target)
        os.makedirs(corpus, exist_ok=True)
        os.makedirs(crashes, exist_ok=True)
        seeds = os.path.join(build, "fuzz-seeds", target)
        r = subprocess.run([binary, "-max_total_time=%d" % seconds,
                            "-artifact_prefix=" + crashes + "/", "-max_len=%d" % MAX_LEN[target]]
                           + OPTIONS + [corpus, seeds],
                           env=env, capture_output=True, text=True)
        execs = re.search(r"stat::number_of_executed_units: (\d+)", r.stderr)
        cov = re.findall(r"cov: (\d+) ft: (\d+)", r.stderr)
        lines.append("%s: %s executions in %d s, coverage %s, corpus %d inputs" % (
            target, execs.group(1) if execs else "?", seconds,
            "%s edges %s features" % cov[-1] if cov else "?", len(os.listdir(corpus))))
        if r.returncode != 0:
            lines.append(r.stderr[-8000:])
            return False, "\n".join(lines)
        return True, "\n".join(lines)
    finally:
        shutil.rmtree(env["TMPDIR"], ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("targets", nargs="*")
    opts = parser.parse_args()
    opts.build = os.path.abspath(opts.build)
    targets = opts.targets or TARGETS
    for t in targets:
        if t not in TARGETS:
            parser.error("unknown target " + t)
    ok = True
    with concurrent.futures.ThreadPoolExecutor(opts.jobs) as pool:
        for passed, report in pool.map(lambda t: run_target(opts.build, t, opts.seconds), targets):
            print(report)
            sys.stdout.flush()
            ok = ok and passed
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
