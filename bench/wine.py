"""The Windows build under Wine: the second stage against the Wine floor,
with and without a simulated scanner, and the calls it makes per file.

Every program runs under tools/wine-run in its one warm session and is
timed from outside, as a user waits for it; the runs alternate.
"""

import os
import statistics
import subprocess
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(ROOT, "build", "windows", "bin")
WINE_RUN = os.path.join(ROOT, "tools", "wine-run")
PREFIX = os.path.join(ROOT, "build", "wine-prefix")
BENCH = os.path.join(BIN, "unpack_bench.exe")
SCANNER = os.path.join(BIN, "unpack_bench_scanner.exe")
FLOOR = os.path.join(BIN, "floor.exe")


def z(path):
    return "Z:" + path


def build():
    subprocess.run(["cmake", "--preset", "windows"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "windows", "-j2", "--target", "unpack_bench",
                    "unpack_bench_scanner", "floor"], check=True)


def stop():
    subprocess.run([WINE_RUN, "--stop"], check=False)


def write_manifest(tree, path):
    """The floor's list of the update's folders (parents first) and files."""
    lines = []
    for folder, dirs, names in os.walk(tree):
        dirs.sort()
        rel = os.path.relpath(folder, tree)
        if rel != ".":
            lines.append(f"D {rel}")
        for name in sorted(names):
            size = os.path.getsize(os.path.join(folder, name))
            lines.append(f"F {size} {os.path.join(rel, name) if rel != '.' else name}")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def run(argv):
    """Wall seconds of one program under Wine; exits on failure."""
    start = time.perf_counter()
    proc = subprocess.run([WINE_RUN] + argv, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=600)
    wall = time.perf_counter() - start
    if proc.returncode:
        raise SystemExit(f"{' '.join(argv)} failed ({proc.returncode}): {proc.stderr.strip()}")
    return wall


def time_second_stage(install, tree, prepare, check, runs, manifest):
    """Median wall seconds (and all samples) of the update, the update with
    the scanner, and the floor, each into a fresh installation."""
    write_manifest(tree, manifest)
    staging = os.path.join(install, "zembril_update")
    cases = {
        "update": [BENCH, "update", z(install)],
        "update, scanner": [SCANNER, "update", z(install)],
        "floor": [FLOOR, z(manifest), z(staging), z(install)],
    }
    samples = {name: [] for name in cases}
    for r in range(runs + 1):  # the first round warms up and checks
        for name, argv in cases.items():
            prepare()
            wall = run(argv)
            problem = check(name == "floor")
            if problem:
                raise SystemExit(f"wine {name}: wrong result: {problem}")
            if r:
                samples[name].append(wall)
        print(f"  wine round {r}/{runs} done", flush=True)
    return {name: {"time": statistics.median(s), "samples": s} for name, s in samples.items()}
