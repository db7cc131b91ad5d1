#!/usr/bin/python3
"""The unpacking and update benchmark, side by side with bsdtar, unzip, 7z and
GNU tar, and against two bounds made of zlib alone: the least a zlib-based
unpacker can take (ours inflates with a faster decoder of its own, so it can
beat them).

For each scale it makes (once, then reuses) a deterministic application-like
update tree, packs it with Info-ZIP zip and with GNU tar and gzip at their
default levels, and runs every command several times, alternating them,
after one warm-up run each. Each run unpacks into a fresh folder under
build/bench/run/, removed afterwards; the page cache is left alone.
Reported: the median wall time and the median peak resident memory (of the
process and its children, from /usr/bin/time), each time's ratio to bsdtar
and to the lower bound of its format, and the share of each step of the
update run.

Writes build/bench/results.md, results.json and plot.png.

With --wine it adds the Windows build under Wine (bench/wine.py): the
update against the Wine floor (floor_windows.cpp), with and without the
simulated scanner, and its Win32 calls per file (bench/calls.py); the page
lists each goal as met or not (bench/goals.py).

usage: bench/run.py [--quick] [--scale S] [--plot-scales S,S,S] [--runs N] [--wine]
       bench/run.py --wine-smoke
       bench/run.py --smoke BIN
"""

import argparse
import datetime
import hashlib
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import calls  # noqa: E402
import goals  # noqa: E402
import tree  # noqa: E402
import wine  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(ROOT, "build", "bench")
BENCH = os.path.join(WORK, "release", "bin", "unpack_bench")
SCANNER_BENCH = BENCH + "_scanner"
WINDOWS_BENCH = wine.BENCH
RUN = os.path.join(WORK, "run")
DEST = os.path.join(RUN, "dest")
INSTALL = os.path.join(RUN, "install")
MIB = 1 << 20


# --- the data -------------------------------------------------------------

class Data:
    """The tree, its two archives and an installation of the version before."""

    def __init__(self, scale):
        self.scale = scale
        self.dir = os.path.join(WORK, "data", f"scale-{scale:g}")
        self.tree = os.path.join(self.dir, "tree")
        self.zip = os.path.join(self.dir, "zembril.zip")
        self.targz = os.path.join(self.dir, "zembril.tar.gz")
        self.install = os.path.join(self.dir, "install")
        self.stamp = os.path.join(self.dir, "stamp")
        self.files = self.bytes = 0

    def ready(self):
        try:
            with open(self.stamp) as f:
                saved = json.load(f)
        except (OSError, ValueError):
            return False
        if saved.get("version") != tree.VERSION:
            return False
        self.files, self.bytes = saved["files"], saved["bytes"]
        return True

    def make(self):
        if self.ready():
            return
        print(f"making the scale {self.scale:g} update (once; kept in {rel(self.dir)}) at "
              f"{elapsed()}", flush=True)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.tree)
        self.files, self.bytes = tree.write(self.tree, self.scale)
        # Both archives at once: one core each.
        zipper = subprocess.Popen(["zip", "-r", "-q", self.zip, "zembril"], cwd=self.tree)
        with open(self.targz, "wb") as out:
            tar = subprocess.Popen(["tar", "-cf", "-", "zembril"], cwd=self.tree,
                                   stdout=subprocess.PIPE)
            gz = subprocess.Popen(["gzip"], stdin=tar.stdout, stdout=out)
            tar.stdout.close()
            statuses = [gz.wait(), tar.wait(), zipper.wait()]
        if any(statuses):
            sys.exit("packing the update failed")
        self.make_install()
        with open(self.stamp, "w") as f:
            json.dump({"version": tree.VERSION, "files": self.files, "bytes": self.bytes}, f)

    def digests(self):
        """The digest of each file of the update, by its path under zembril/."""
        if not hasattr(self, "_digests"):
            files = listing(os.path.join(self.tree, "zembril"))
            self._digests = {name: digest(path) for name, path in files.items()}
        return self._digests

    def make_install(self):
        """The previous version, installed: nine in ten of the new version's
        files (same names and sizes, which is what replacing them costs),
        files the new version dropped, loose libraries and crash dumps, and
        the files of an older release."""
        os.makedirs(self.install)
        new = os.path.join(self.tree, "zembril")
        subprocess.run(["cp", "-a", new + "/.", self.install], check=True)
        count = 0
        for folder, _, names in sorted(os.walk(self.install)):
            for name in sorted(names):
                count += 1
                if count % 10 == 0:  # new in this version
                    os.remove(os.path.join(folder, name))
        legacy = os.path.join(self.install, "legacy")
        os.makedirs(legacy)
        for i in range(max(2, round(100 * self.scale))):
            write_file(os.path.join(legacy, f"old{i:03d}.txt"), f"old file {i}\n".encode() * 200)
        for i in range(max(1, round(5 * self.scale))):
            write_file(os.path.join(self.install, f"oldplugin{i}.dll"), bytes(256 << 10))
        for i in range(3):
            write_file(os.path.join(self.install, f"crash{i}.dmp"), bytes(2 * MIB))
        for name in ["zembril.exe", "zembril.png", "zembril_core.exe", "updater.exe"]:
            write_file(os.path.join(self.install, name), bytes(64 << 10))


STARTED = time.time()


def elapsed():
    return f"{time.time() - STARTED:.0f} s"


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


def rel(path):
    return os.path.relpath(path, ROOT)


def remove(path):
    if os.path.lexists(path):
        subprocess.run(["rm", "-rf", path], check=True)


# --- the commands ---------------------------------------------------------

class Command:
    """One measured command. prepare() lays out its fresh folder; check()
    looks at the result of a warm-up run."""

    def __init__(self, name, fmt, kind, argv, prepare, check=None):
        self.name, self.fmt, self.kind = name, fmt, kind
        self.argv, self.prepare, self.check = argv, prepare, check


def fresh_dest():
    remove(DEST)
    os.makedirs(DEST)


def fresh_install(data, fmt="zip", previous=True):
    """INSTALL with the update's archive (of format fmt) in it, where the
    update run looks for it, and the version before installed beside it
    unless previous is False: then the run fills a fresh folder, as bsdtar
    does."""
    archive = data.zip if fmt == "zip" else data.targz
    def prepare():
        remove(INSTALL)
        if previous:
            subprocess.run(["cp", "-a", data.install, INSTALL], check=True)
        else:
            os.makedirs(INSTALL)
        os.link(archive, os.path.join(INSTALL, os.path.basename(archive)))
        # An installed version lies on disk, not only in the page cache: its
        # blocks are freed when the update replaces it.
        os.sync()
    return prepare


def commands(data, full):
    ours = os.path.join(DEST, "zembril_update")
    unpacked = lambda root: lambda: same_tree(data, os.path.join(root, "zembril"))
    cmds = [
        Command("ours zip", "zip", "ours", [BENCH, "unpack-zip", data.zip, ours], fresh_dest,
                unpacked(ours)),
        Command("bsdtar -xf", "zip", "peer", ["bsdtar", "-xf", data.zip, "-C", DEST], fresh_dest,
                unpacked(DEST)),
        Command("inflate 2 threads", "zip", "bound", [BENCH, "inflate-zip", data.zip, "2"], None),
        Command("ours tar.gz", "tar.gz", "ours", [BENCH, "unpack-targz", data.targz, ours],
                fresh_dest, unpacked(ours)),
        Command("bsdtar -xzf", "tar.gz", "peer", ["bsdtar", "-xzf", data.targz, "-C", DEST],
                fresh_dest, unpacked(DEST)),
        Command("gunzip to memory", "tar.gz", "bound", [BENCH, "gunzip", data.targz], None),
        # The whole second stage but its wait, into a fresh installation
        # folder: the same files written as bsdtar writes, and the moves and
        # clean-up on top.
        Command("update run zip", "zip", "update", [BENCH, "update", INSTALL],
                fresh_install(data, "zip", previous=False), lambda: updated(data)),
        Command("update run tar.gz", "tar.gz", "update", [BENCH, "update", INSTALL],
                fresh_install(data, "tar.gz", previous=False), lambda: updated(data)),
    ]
    if not full:
        return cmds
    cmds[2:2] = [
        Command("unzip -q", "zip", "peer", ["unzip", "-q", data.zip, "-d", DEST], fresh_dest,
                unpacked(DEST)),
        Command("7z x", "zip", "peer", ["7z", "x", "-bd", "-y", "-o" + DEST, data.zip],
                fresh_dest, unpacked(DEST)),
        Command("inflate 1 thread", "zip", "bound", [BENCH, "inflate-zip", data.zip, "1"], None),
    ]
    cmds[-2:-2] = [
        Command("tar -xzf", "tar.gz", "peer", ["tar", "-xzf", data.targz, "-C", DEST],
                fresh_dest, unpacked(DEST)),
    ]
    cmds += [
        Command("sha256 of the zip", "zip", "verify", [BENCH, "sha256", data.zip], None),
        Command("sha256 of the tar.gz", "tar.gz", "verify", [BENCH, "sha256", data.targz], None),
        # Over the version before: what the user waits for, replacing it.
        Command("update run zip, over the version before", "zip", "update-over",
                [BENCH, "update", INSTALL], fresh_install(data), lambda: updated(data)),
        Command("update steps", "zip", "steps", [BENCH, "update-steps", INSTALL],
                fresh_install(data), lambda: updated(data)),
        # The fresh run with each newly written file's close taking 2 ms.
        Command("update run zip, scanner", "zip", "scanner", [SCANNER_BENCH, "update", INSTALL],
                fresh_install(data, previous=False), lambda: updated(data)),
    ]
    return cmds


def digest(path):
    h = hashlib.blake2b(digest_size=16)
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            h.update(chunk)
    return h.hexdigest()


def listing(root):
    out = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            out[os.path.relpath(path, root)] = path
    return out


def same_tree(data, actual):
    want, got = data.digests(), listing(actual)
    if want.keys() != got.keys():
        return f"files differ: {len(want)} expected, {len(got)} unpacked"
    for name, path in got.items():
        if digest(path) != want[name]:
            return f"content of {name} differs"
    return None


def updated(data):
    return left_behind() or installed(data)


def left_behind():
    for gone in ["zembril_update", "zembril.zip", "zembril.tar.gz", "zembril.exe", "crash0.dmp",
                 "oldplugin0.dll"]:
        if os.path.lexists(os.path.join(INSTALL, gone)):
            return f"{gone} is still in the installation folder"
    return None


def installed(data):
    new = listing(os.path.join(data.tree, "zembril"))
    for name, path in new.items():
        installed = os.path.join(INSTALL, name)
        if not os.path.isfile(installed) or os.path.getsize(installed) != os.path.getsize(path):
            return f"{name} was not installed"
    return None


# --- running --------------------------------------------------------------

def measure(cmds, runs):
    """Warm-up, then runs rounds of every command in turn."""
    samples = {c.name: [] for c in cmds}
    for c in cmds:
        run_child(c, check=True)
    for r in range(runs):
        for c in cmds:
            samples[c.name].append(run_child(c))
        print(f"  round {r + 1}/{runs} done at {elapsed()}", flush=True)
    return samples


def run_child(cmd, check=False):
    """(wall seconds, peak RSS in bytes, CPU seconds, stdout) of one run. The
    peak and the CPU time come from /usr/bin/time: a child forked from this
    Python process would count Python's own memory as its peak."""
    if cmd.prepare:
        cmd.prepare()
    usage = os.path.join(RUN, "usage")
    start = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-o", usage, "-f", "%M %U %S"] + cmd.argv,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    if proc.returncode:
        sys.exit(f"{cmd.name} failed ({proc.returncode}): {' '.join(cmd.argv)}")
    problem = cmd.check() if check and cmd.check else None
    if problem:
        sys.exit(f"{cmd.name}: wrong result: {problem}")
    # Removed at once, while its files are still only in the page cache: a
    # later sync would write them out, and removing them would then cost more.
    remove(DEST)
    remove(INSTALL)
    with open(usage) as f:
        kib, user, system = f.read().split()[-3:]
    return wall, int(kib) * 1024, float(user) + float(system), proc.stdout.decode()


def steps_of(out):
    fields = dict(f.split("=") for f in out.split() if "=" in f)
    return {k: float(fields[k]) for k in ["unpack", "purge", "move", "cleanup"]}


def summarise(data, cmds, samples):
    rows = []
    for c in cmds:
        s = samples[c.name]
        walls = [x[0] for x in s]
        row = {
            "name": c.name, "format": c.fmt, "kind": c.kind,
            "archive_bytes": os.path.getsize(data.zip if c.fmt == "zip" else data.targz),
            "time": statistics.median(walls), "time_min": min(walls), "time_max": max(walls),
            "rss": statistics.median(x[1] for x in s),
            "cpu": statistics.median(x[2] for x in s),
        }
        ops = [f for x in s for f in x[3].split() if f.startswith("seconds=")]
        if ops:  # the operation alone, as our benchmark program timed it
            row["op_time"] = statistics.median(float(f.split("=")[1]) for f in ops)
        if c.kind == "steps":
            steps = [steps_of(x[3]) for x in s]
            row["steps"] = {k: statistics.median(st[k] for st in steps) for k in steps[0]}
        rows.append(row)
    by_name = {r["name"]: r for r in rows}
    peer = {"zip": by_name.get("bsdtar -xf"), "tar.gz": by_name.get("bsdtar -xzf")}
    bound = {"zip": by_name.get("inflate 2 threads"), "tar.gz": by_name.get("gunzip to memory")}
    for r in rows:
        r["vs_bsdtar"] = r["time"] / peer[r["format"]]["time"]
        r["vs_bound"] = r["time"] / bound[r["format"]]["time"]
    return rows


# --- reporting ------------------------------------------------------------

def table(rows):
    lines = ["| command | archive | time s (min–max) | × bsdtar | × bound | CPU s | peak RSS MiB |",
             "|---|---|---|---|---|---|---|"]
    for r in rows:
        lines.append(f"| {r['name']} | {r['format']} | {r['time']:.3f} ({r['time_min']:.3f}–"
                     f"{r['time_max']:.3f}) | {r['vs_bsdtar']:.2f} | {r['vs_bound']:.2f} | "
                     f"{r['cpu']:.2f} | {r['rss'] / MIB:.1f} |")
    return lines


def contention(rows):
    """How much of the second core the commands had: other work on the
    machine takes it first from the parallel ones."""
    by = {r["name"]: r for r in rows}
    one, two = by.get("inflate 1 thread"), by.get("inflate 2 threads")
    if not one or not two:
        return []
    return [f"Second core: the two-thread inflate bound ran {one['time'] / two['time']:.2f}× as "
            f"fast as the one-thread bound (2× when both cores are free); the one-thread "
            f"bound got {one['cpu'] / one['time']:.0%} of a core."]


def steps_table(rows):
    r = next((r for r in rows if r["kind"] == "steps"), None)
    if not r:
        return []
    total = sum(r["steps"].values())
    lines = ["| step | time s | share |", "|---|---|---|"]
    for k, v in r["steps"].items():
        lines.append(f"| {k} | {v:.3f} | {100 * v / total:.1f} % |")
    lines.append(f"| all | {total:.3f} | 100 % |")
    mc = r["steps"]["move"] + r["steps"]["cleanup"]
    lines.append("")
    lines.append(f"Move + clean-up: {mc:.3f} s, {100 * mc / r['steps']['unpack']:.1f} % of the "
                 f"unpacking (target ≤ 10 %).")
    return lines


def targets(rows, main_result, largest):
    by = {r["name"]: r for r in rows}
    zip_, tgz = by["ours zip"], by["ours tar.gz"]
    lines = []

    def line(ok, text):
        lines.append(f"- [{'x' if ok else ' '}] {text}")

    line(zip_["vs_bsdtar"] <= 1 / 1.5,
         f"zip ≥ 1.5× faster than bsdtar: {1 / zip_['vs_bsdtar']:.2f}×")
    line(zip_["vs_bound"] <= 1.5, f"zip within 1.5× of the two-thread inflate bound: "
         f"{zip_['vs_bound']:.2f}×")
    line(tgz["vs_bsdtar"] <= 1 / 1.2,
         f"tar.gz ≥ 1.2× faster than bsdtar: {1 / tgz['vs_bsdtar']:.2f}×")
    peak = max(zip_["rss"], tgz["rss"]) / MIB
    line(peak <= 64, f"peak RSS ≤ 64 MiB: zip {zip_['rss'] / MIB:.1f}, tar.gz {tgz['rss'] / MIB:.1f} MiB")
    if largest:
        first, last = main_result, largest
        for name in ["ours zip", "ours tar.gz"]:
            a = next(r for r in first["rows"] if r["name"] == name)
            b = next(r for r in last["rows"] if r["name"] == name)
            grow = b["rss"] / a["rss"]
            line(grow <= 1.10, f"{name}: peak RSS at scale {last['scale']:g} vs "
                 f"{first['scale']:g}: {b['rss'] / MIB:.1f} vs {a['rss'] / MIB:.1f} MiB "
                 f"({grow:.2f}×); time {b['time'] / a['time']:.2f}× for "
                 f"{b['archive_bytes'] / a['archive_bytes']:.2f}× the archive")
    # A signed build hashes the archive before unpacking it: the measured
    # operation alone, from the program's own line, against the unpacking.
    for fmt, ours in (("zip", zip_), ("tar.gz", tgz)):
        sha = by.get("sha256 of the " + fmt)
        if sha:
            share = sha["op_time"] / ours["op_time"]
            line(share < 0.10, f"{fmt}: the signature check's hashing < 10 % of the unpacking: "
                 f"{1000 * sha['op_time']:.0f} ms, {100 * share:.1f} %")
    steps = next((r for r in rows if r["kind"] == "steps"), None)
    if steps:
        s = steps["steps"]
        share = (s["move"] + s["cleanup"]) / s["unpack"]
        line(share <= 0.10, f"move + clean-up ≤ 10 % of the unpacking: {100 * share:.1f} %")
    return lines


def versions():
    def first_line(argv, pick=0):
        try:
            out = subprocess.run(argv, capture_output=True, text=True).stdout.splitlines()
            out = [l for l in out if l.strip()]
            return out[pick].strip() if out else "?"
        except OSError:
            return "missing"
    return {
        "bsdtar": first_line(["bsdtar", "--version"]),
        "unzip": first_line(["unzip", "-v"]),
        "7z": first_line(["7z", "i"], 0),
        "tar": first_line(["tar", "--version"]),
        "gzip": first_line(["gzip", "--version"]),
        "zip": first_line(["zip", "-v"], 1),
    }


def plot(scaled, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("no plot: python3-matplotlib is missing (tools/install-deps installs it)")
        return False
    fig, (left, right) = plt.subplots(1, 2, figsize=(12, 5))
    # The commands measured at every scale.
    names = [r["name"] for r in scaled[0]["rows"]
             if all(any(x["name"] == r["name"] for x in s["rows"]) for s in scaled)]
    for name in names:
        pts = [(next(r for r in s["rows"] if r["name"] == name)) for s in scaled]
        xs = [p["archive_bytes"] / MIB for p in pts]
        style = {"ours": "-o", "peer": "--s", "bound": ":^"}.get(pts[0]["kind"], "-.")
        left.plot(xs, [p["time"] for p in pts], style, label=name)
        right.plot(xs, [p["rss"] / MIB for p in pts], style, label=name)
    left.set(title="Wall time (median)", xlabel="archive size, MiB", ylabel="seconds")
    right.set(title="Peak resident memory (median)", xlabel="archive size, MiB", ylabel="MiB")
    right.axhline(64, color="grey", linewidth=0.8)
    right.annotate("64 MiB target", (right.get_xlim()[0], 64), textcoords="offset points",
                   xytext=(4, 4), color="grey", fontsize=8)
    for ax in (left, right):
        ax.set_xlim(left=0)
        ax.set_ylim(bottom=0)
        ax.grid(True, linewidth=0.3)
    left.legend(fontsize=8)
    scales = ", ".join(f"{s['scale']:g}" for s in scaled)
    fig.suptitle(f"Unpacking the generated update at scales {scales}")
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    return True


# --- the Windows build under Wine -----------------------------------------

def windows_figures(data, runs):
    """Goals 2 to 4 for the Windows build on data: its calls per file, and its
    time against the floor's, with and without the scanner."""
    wine.build()
    try:
        fresh_install(data)()
        # The trace of the whole update (some 300 MB at scale 1), removed once counted.
        trace = os.path.join(RUN, "relay.log")
        counts = calls.relay_update(wine.WINE_RUN, wine.PREFIX,
                                    [WINDOWS_BENCH, "update", "Z:" + INSTALL], trace)
        os.remove(trace)
        problem = updated(data)
        if problem:
            sys.exit(f"the traced Windows update went wrong: {problem}")
        remove(INSTALL)
        summary = calls.win32_summary(counts, data.files)
        print(f"Windows calls per file: {summary['per_file']:.2f} ({elapsed()})", flush=True)
        times = wine.time_second_stage(
            INSTALL, os.path.join(data.tree, "zembril"), fresh_install(data),
            lambda floor: installed(data) if floor else updated(data), runs,
            os.path.join(RUN, "floor-manifest.txt"))
        remove(INSTALL)
    finally:
        wine.stop()
    return {"calls": summary, "times": times, "files": data.files}


def native_calls(data):
    """Goal 2 natively: the update run of data under strace."""
    fresh_install(data)()
    counts = calls.strace_update([BENCH, "update", INSTALL], os.path.join(RUN, "strace.txt"))
    problem = updated(data)
    remove(INSTALL)
    if problem:
        sys.exit(f"the traced update went wrong: {problem}")
    return calls.native_summary(counts, data.files)


def wine_smoke():
    """Each Windows program of the benchmark once, on a tiny update, and the
    relay trace's count of the update's calls."""
    wine.build()
    data = Data(0.02)
    data.make()
    z = wine.z
    ours = os.path.join(DEST, "zembril_update")
    manifest = os.path.join(RUN, "floor-manifest.txt")
    os.makedirs(RUN, exist_ok=True)
    wine.write_manifest(os.path.join(data.tree, "zembril"), manifest)
    bench, scanner, floor = WINDOWS_BENCH, wine.SCANNER, wine.FLOOR
    cases = [
        ([bench, "unpack-zip", z(data.zip), z(ours)], fresh_dest,
         lambda: same_tree(data, os.path.join(ours, "zembril"))),
        ([bench, "unpack-targz", z(data.targz), z(ours)], fresh_dest,
         lambda: same_tree(data, os.path.join(ours, "zembril"))),
        ([bench, "inflate-zip", z(data.zip), "2"], None, None),
        ([bench, "gunzip", z(data.targz)], None, None),
        ([bench, "update-steps", z(INSTALL)], fresh_install(data), lambda: updated(data)),
        ([bench, "update", z(INSTALL)], fresh_install(data), lambda: updated(data)),
        ([bench, "update", z(INSTALL)], fresh_install(data, "tar.gz"), lambda: updated(data)),
        ([scanner, "update", z(INSTALL)], fresh_install(data), lambda: updated(data)),
        ([floor, z(manifest), z(os.path.join(INSTALL, "zembril_update")), z(INSTALL)],
         fresh_install(data), lambda: installed(data)),
    ]
    failed = 0
    try:
        for argv, prepare, check in cases:
            if prepare:
                prepare()
            start = time.perf_counter()
            proc = subprocess.run([wine.WINE_RUN] + argv, stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True, timeout=300)
            wall = time.perf_counter() - start
            problem = (f"exit status {proc.returncode}: {proc.stderr.strip()}" if proc.returncode
                       else check() if check else None)
            failed += bool(problem)
            name = " ".join(os.path.basename(a).removesuffix(".exe") for a in argv[:2]
                            if not a.startswith("Z:"))
            print(f"  {'FAIL' if problem else 'ok  '} {name:30} {wall:6.2f} s  "
                  f"{' '.join(proc.stdout.split())}{'  ' + problem if problem else ''}")
        fresh_install(data)()
        traced = calls.win32_summary(calls.relay_update(
            wine.WINE_RUN, wine.PREFIX, [bench, "update", z(INSTALL)],
            os.path.join(RUN, "relay.log")), data.files)
        # Every file is created, written, closed and moved at least once.
        problem = updated(data) or (None if traced["per_file"] >= 4 else
                                    f"only {traced['per_file']:.2f} calls per file counted")
        failed += bool(problem)
        print(f"  {'FAIL' if problem else 'ok  '} relay trace of the update   "
              f"{traced['per_file']:.2f} KERNEL32 file-system calls per file"
              f"{'  ' + problem if problem else ''}")
    finally:
        wine.stop()
        remove(DEST)
        remove(INSTALL)
    print(f"wine smoke: {len(cases) + 1 - failed} passed, {failed} failed")
    return failed == 0


def smoke(bin_dir):
    """The native programs once each on a tiny update, untimed, for the
    test suite: both archives install, strace's count is read, and the
    scanner build waits once for each file it writes."""
    global BENCH, SCANNER_BENCH, RUN, DEST, INSTALL
    BENCH = os.path.join(bin_dir, "unpack_bench")
    SCANNER_BENCH = BENCH + "_scanner"
    RUN = tempfile.mkdtemp(prefix="bench-smoke-")
    DEST, INSTALL = os.path.join(RUN, "dest"), os.path.join(RUN, "install")
    data = Data(0.02)
    data.make()
    problems = []

    def check(name, problem):
        problems.append(problem)
        print(f"  {'FAIL' if problem else 'ok  '} {name}{'  ' + problem if problem else ''}")

    try:
        for fmt in ("zip", "tar.gz"):
            fresh_install(data, fmt)()
            proc = subprocess.run([BENCH, "update", INSTALL], capture_output=True)
            check(f"update run, {fmt}", f"exit status {proc.returncode}" if proc.returncode
                  else updated(data))
        native = native_calls(data)  # exits when the update went wrong
        # Every file is at least created, written, closed and renamed.
        check(f"strace count: {native['per_file']:.2f} calls per file",
              None if native["per_file"] >= 4 else "fewer than 4 calls per file counted")
        fresh_install(data)()
        counts = calls.strace_update([SCANNER_BENCH, "update", INSTALL],
                                     os.path.join(RUN, "scanner.txt"))
        waits = counts.get("clock_nanosleep", 0) + counts.get("nanosleep", 0)
        check(f"scanner build: {waits} waits for {data.files} files",
              updated(data) or (None if waits >= data.files else "a written file was not waited on"))
    finally:
        remove(RUN)
    failed = sum(bool(p) for p in problems)
    print(f"bench smoke: {len(problems) - failed} passed, {failed} failed")
    return failed == 0


# --- main -----------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--quick", action="store_true",
                    help="a small run: scale 0.2, plot at 0.1, 0.2, 0.4, 3 runs")
    ap.add_argument("--scale", type=float, help="scale of the full table (default 1)")
    ap.add_argument("--plot-scales", help="scales of the plot (default 0.5,1,2)")
    ap.add_argument("--runs", type=int, help="measured runs of each command (default 5)")
    ap.add_argument("--wine", action="store_true",
                    help="also the Windows build under Wine (goals 2 to 4; builds the windows "
                         "preset's benchmark targets; minutes)")
    ap.add_argument("--wine-runs", type=int, default=3,
                    help="measured runs of each Windows program (default 3)")
    ap.add_argument("--wine-smoke", action="store_true",
                    help="only run the Windows build once under Wine, on a tiny update")
    ap.add_argument("--smoke", metavar="BIN",
                    help="only check the native programs in BIN once each, untimed (a test)")
    args = ap.parse_args()
    if args.wine_smoke:
        sys.exit(0 if wine_smoke() else 1)
    if args.smoke:
        sys.exit(0 if smoke(args.smoke) else 1)
    scale = args.scale or (0.2 if args.quick else 1.0)
    plot_scales = sorted({float(s) for s in (args.plot_scales or (
        "0.1,0.2,0.4" if args.quick else "0.5,1,2")).split(",")} | {scale})
    runs = args.runs or (3 if args.quick else 5)
    for program in (BENCH, SCANNER_BENCH):
        if not os.access(program, os.X_OK):
            sys.exit(f"{rel(program)} is missing: build it with `make bench`")

    load_before = os.getloadavg()
    datasets = {s: Data(s) for s in plot_scales}
    for d in datasets.values():
        d.make()
    os.makedirs(RUN, exist_ok=True)

    results = []
    for s in plot_scales:
        d = datasets[s]
        full = s == scale
        cmds = commands(d, full)
        print(f"scale {s:g}: {d.files} files, {d.bytes / 1e6:.0f} MB; zip "
              f"{os.path.getsize(d.zip) / 1e6:.0f} MB, tar.gz {os.path.getsize(d.targz) / 1e6:.0f}"
              f" MB; {len(cmds)} commands x (1 + {runs}) runs", flush=True)
        rows = summarise(d, cmds, measure(cmds, runs))
        results.append({"scale": s, "files": d.files, "bytes": d.bytes, "rows": rows,
                        "full": full, "load": os.getloadavg()})
    native = native_calls(datasets[scale])
    print(f"native calls per file: {native['per_file']:.2f} ({elapsed()})", flush=True)
    windows = windows_figures(datasets[scale], args.wine_runs) if args.wine else None
    load_after = os.getloadavg()

    main_result = next(r for r in results if r["full"])
    rows = main_result["rows"]
    out = [
        "# Unpacking benchmark",
        "",
        f"{datetime.datetime.now():%Y-%m-%d %H:%M}, {platform.node()}, {os.cpu_count()} cores. "
        f"Load average (1, 5, 15 min) before: {fmt_load(load_before)}; after: "
        f"{fmt_load(load_after)}. Median of {runs} runs after one warm-up run each, "
        f"commands alternating; page cache warm. Times are wall times of the whole process; "
        f"memory is the peak resident set of the process and its children.",
        "",
        f"## Scale {scale:g}: {main_result['files']} files, {main_result['bytes'] / 1e6:.0f} MB; "
        f"zip {os.path.getsize(datasets[scale].zip) / 1e6:.0f} MB, tar.gz "
        f"{os.path.getsize(datasets[scale].targz) / 1e6:.0f} MB",
        "",
        "× bsdtar: time over bsdtar's on the same archive; × bound: time over the two-thread "
        "inflate bound (zip) or gunzip into memory (tar.gz), both zlib's inflate alone.",
        "",
    ] + table(rows) + [""] + contention(rows) + [""]
    if any(r["kind"] == "steps" for r in rows):
        out += ["## Steps of the update run (update-steps, medians)", ""] + steps_table(rows) + [""]
    largest = results[-1] if results[-1] is not main_result else None
    out += goals.section(main_result, largest, native, windows, " ".join(sys.argv[1:]))
    out += ["## Native calls per installed file (strace -f -c over the update run, "
            f"{native['files']} files)", ""] + calls.table(native, "system call") + [""]
    if windows:
        out += [f"## Win32 calls per installed file (Wine's relay trace of a "
                f"{windows['calls']['files']}-file update, calls returning into "
                "unpack_bench.exe)", ""] + calls.table(windows["calls"], "KERNEL32 call") + [""]
    out += ["## Other targets", ""] + targets(rows, main_result, largest) + [""]
    out += ["## By scale", "", "| scale | command | archive MB | time s | peak RSS MiB |",
            "|---|---|---|---|---|"]
    for res in results:
        for r in res["rows"]:
            if r["kind"] in ("ours", "peer", "bound", "update"):
                out.append(f"| {res['scale']:g} | {r['name']} | {r['archive_bytes'] / 1e6:.0f} | "
                           f"{r['time']:.3f} | {r['rss'] / MIB:.1f} |")
    out += ["", "## Tools", ""] + [f"- {k}: {v}" for k, v in versions().items()]
    text = "\n".join(out) + "\n"

    md = os.path.join(WORK, "results.md")
    with open(md, "w") as f:
        f.write(text)
    with open(os.path.join(WORK, "results.json"), "w") as f:
        json.dump({"runs": runs, "load_before": load_before, "load_after": load_after,
                   "results": results, "native_calls": native, "windows": windows}, f, indent=1)
    png = os.path.join(WORK, "plot.png")
    plotted = len(results) > 1 and plot(results, png)
    print()
    print(text)
    print(f"written: {rel(md)}{', ' + rel(png) if plotted else ''} "
          f"({elapsed()})")


def fmt_load(load):
    return ", ".join(f"{x:.2f}" for x in load)


if __name__ == "__main__":
    main()
