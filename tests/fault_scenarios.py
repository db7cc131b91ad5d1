#!/usr/bin/env python3
"""Faults the updater must survive without losing anything, on the native
build: a disk that fills up, a second stage killed at any moment, and
command lines that are empty, blank or very long.

Each kill stops the second stage with SIGKILL, either on entry to the Nth
call that changes a file (a preloaded helper counts them, so the moment is
the same in every run) or after a delay. The installation is then checked
at that moment (nothing touched outside it; the archive still there unless
the move had completed) and after a re-run (byte for byte the new version).

The Windows build, under Wine, is killed from outside only (no preloading
there), at moments spread by time.

usage: fault_scenarios.py --bin BUILD/bin (--killpoint killpoint.so | --wine WINE) [-k NAME]
"""

import argparse
import ctypes
import hashlib
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time
import zipfile

sys.dont_write_bytecode = True  # no cache folder in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from update_scenarios import (Build, Install, Skip, check, expect_fatal,  # noqa: E402
                              messages, run_all, targz_archive)

KILLPOINT = None  # the preloaded helper, set by main


# --- trees and what they must become ----------------------------------------

def state(root, ignore=("standin.record",)):
    """Every folder and file below root: folders as "<dir>", files as their
    SHA-1 and whether they are read-only."""
    out = {}
    for folder, dirs, names in os.walk(root):
        for name in dirs + names:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            if rel in ignore:
                continue
            if os.path.isdir(path) and not os.path.islink(path):
                out[rel] = "<dir>"
            else:
                with open(path, "rb") as f:
                    digest = hashlib.sha1(f.read()).hexdigest()
                out[rel] = (digest, not os.stat(path).st_mode & 0o200)
    return out


def describe_difference(got, want):
    lines = []
    for rel in sorted(set(got) | set(want)):
        if got.get(rel) != want.get(rel):
            lines.append("  %s: have %s, want %s" % (rel, got.get(rel, "nothing"),
                                                     want.get(rel, "nothing")))
    return "\n".join(lines[:20]) + ("\n  ..." if len(lines) > 20 else "")


def expected_after(before, update, updater):
    """What an installation whose state is before holds after the update
    (a dict of paths below zembril/ to (bytes, mode)) is installed."""
    want = {rel: v for rel, v in before.items()
            if not (os.sep not in rel and v != "<dir>" and re.search(r"\.(dll|dmp)$", rel))}
    for name, (data, mode) in update.items():
        rel = name[len("zembril/"):]
        want[rel] = (hashlib.sha1(data).hexdigest(), not mode & 0o200)
        parent = os.path.dirname(rel)
        while parent:
            want[parent] = "<dir>"
            parent = os.path.dirname(parent)
    for gone in ("zembril.zip", "zembril.tar.gz", "zembril_update", "zembril.exe",
                 "zembril.png", "zembril_core.exe"):
        want.pop(gone, None)
    with open(updater, "rb") as f:
        want["updater.old"] = (hashlib.sha1(f.read()).hexdigest(), False)
    return want


def write_zip(path, update, stored_from=1 << 20):
    with zipfile.ZipFile(path, "w") as z:
        for name, (data, mode) in update.items():
            info = zipfile.ZipInfo(name)
            info.create_system = 3
            info.external_attr = (0o100000 | mode) << 16
            # Big random files stored: quick to make, and the stored path is used.
            info.compress_type = zipfile.ZIP_STORED if len(data) >= stored_from \
                else zipfile.ZIP_DEFLATED
            z.writestr(info, data, compresslevel=1)


def write_targz(path, update):
    targz_archive(path, update.items(), level=1)


def small_update(version, files=40):
    rng = random.Random(version)
    update = {"zembril/version.txt": (version.encode(), 0o644),
              "zembril/lib/core.dll": (b"core " + version.encode(), 0o644),
              "zembril/ro.txt": (b"read only " + version.encode(), 0o444)}
    for i in range(files):
        update["zembril/data/%02d/f%03d.txt" % (i % 5, i)] = (
            ("%s %d " % (version, i)).encode() * rng.randrange(1, 400), 0o644)
    return update


def large_update(version, files=3000, big=6, big_size=16 << 20):
    """A few thousand small files in sixty folders and a few big ones: about
    a hundred megabytes."""
    rng = random.Random(version)
    update = {"zembril/version.txt": (version.encode(), 0o644),
              "zembril/lib/core.dll": (b"core " + version.encode(), 0o644)}
    for i in range(files):
        size = rng.choice((0, 10, 300, 2000, 9000))
        data = (("v%s-%d|" % (version, i)).encode() * (size // 6 + 1))[:size]
        update["zembril/pkg%02d/sub%d/file%04d.bin" % (i % 60, i % 3, i)] = (
            data, 0o444 if i % 97 == 0 else 0o644)
    for i in range(big):
        update["zembril/big/blob%d.bin" % i] = (rng.randbytes(big_size), 0o644)
    return update


def prepare(inst, update_v1_like=None):
    """The installation of version 1: the files of Install, plus older
    copies of part of the update's files."""
    for name, (data, mode) in (update_v1_like or {}).items():
        inst.put(name[len("zembril/"):], b"old " + data[:64], mode | 0o200)
    inst.put("zembril.exe", b"old release")
    shutil.copy(inst.p("updater.exe"), inst.p("updater.old"))


# --- running the second stage ----------------------------------------------

def second_stage_env(kill_at=0, log=None):
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env["LD_PRELOAD"] = KILLPOINT
    env["KILLPOINT_AT"] = str(kill_at)
    if log:
        env["KILLPOINT_LOG"] = log
    return env


def run_second_stage(inst, kill_at=0, log=None, args=()):
    return subprocess.run([inst.p("updater.old")] + list(args), cwd=inst.dir,
                          env=second_stage_env(kill_at, log), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=300)


def read_log(path):
    calls = []
    if not os.path.exists(path):
        return calls
    with open(path) as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            calls.append((int(parts[0]), parts[1], [os.path.normpath(p) for p in parts[2:]
                                                    if p != "KILLED"]))
    return calls


def expect_only_inside(calls, folder):
    for n, op, paths in calls:
        for p in paths:
            check(p == folder or p.startswith(folder + os.sep),
                  "call %d, %s, acts outside the installation folder: %s" % (n, op, p))


def rerun_to_completion(inst, want, outside, outside_before, what="a fault"):
    if inst.exists("standin.record"):
        os.remove(inst.p("standin.record"))
    log = inst.p("..", "rerun.log")
    r = run_second_stage(inst, log=log)
    check(r.returncode == 0, "%s, then the re-run ended with %d: %s"
          % (what, r.returncode, messages(r)))
    inst.wait_for_application()
    expect_only_inside(read_log(log), inst.dir)
    os.remove(log)
    got = state(inst.dir)
    check(got == want, "%s, then after the re-run the installation differs:\n%s"
          % (what, describe_difference(got, want)))
    check(state(outside) == outside_before, what + ": a file outside the installation changed")


class Scene:
    """An installation folder beside a folder that nothing may touch."""

    def __init__(self, build, root):
        self.root = root
        self.build = build
        self.outside = os.path.join(root, "outside")
        os.makedirs(self.outside)
        with open(os.path.join(self.outside, "keep.txt"), "wb") as f:
            f.write(b"not the updater's")
        self.outside_before = state(self.outside)

    def fresh_install(self):
        path = os.path.join(self.root, "install")
        if os.path.exists(path):
            shutil.rmtree(path)
        return Install(self.build, self.root)


# --- killed at any moment ---------------------------------------------------

def pick_moments(calls, inst, spread=12, in_move=5, in_staging_removal=3):
    """Moments spread over the whole run, every call of the purge, more of
    them in the move, a few in the removal of the staging folder, and every
    call after that."""
    staging = inst.p("zembril_update")
    below = lambda paths: paths and paths[0].startswith(staging)
    renames = [n for n, op, paths in calls if op == "rename" and below(paths)]
    check(renames, "the counted run moved nothing")
    first, last = renames[0], renames[-1]
    removal = [n for n, _, paths in calls if n > last and below(paths)]
    moments = {1 + (first - 1) * i // spread for i in range(spread)}
    moments |= {first + (last - first) * i // max(1, in_move - 1) for i in range(in_move)}
    moments |= {removal[len(removal) * i // in_staging_removal] for i in range(in_staging_removal)
                if removal}
    moments |= {n for n, _, paths in calls if n > last and not below(paths)}
    # The purge, just before the move.
    moments |= {n for n, op, paths in calls if op == "unlink" and
                os.path.dirname(paths[0]) == inst.dir and re.search(r"\.(dll|dmp)$", paths[0])}
    return sorted(moments)


def kill_series(scene, archive_name, update, extra_archives=(), external_kills=0,
                max_moments=None):
    """Runs the update once counting its calls, then once per moment: killed
    there, checked, run again to completion and checked byte for byte."""
    root = scene.root
    pristine = os.path.join(root, "pristine")
    os.makedirs(pristine, exist_ok=True)
    archives = [(archive_name, update)] + list(extra_archives)
    for name, content in archives:
        path = os.path.join(pristine, name)
        if not os.path.exists(path):
            (write_zip if name.endswith(".zip") else write_targz)(path, content)

    def fresh():
        inst = scene.fresh_install()
        prepare(inst, update)
        for name, _ in archives:
            os.link(os.path.join(pristine, name), inst.p(name))
        return inst

    inst = fresh()
    before = state(inst.dir)
    want = expected_after(before, update, inst.p("updater.exe"))
    log = os.path.join(root, "count.log")
    started = time.monotonic()
    r = run_second_stage(inst, log=log)
    duration = time.monotonic() - started
    check(r.returncode == 0, "the uninterrupted run failed: %s" % messages(r))
    inst.wait_for_application()
    calls = read_log(log)
    expect_only_inside(calls, inst.dir)
    check(state(inst.dir) == want, "the uninterrupted run differs:\n" +
          describe_difference(state(inst.dir), want))
    # Straight from the log: the archive goes only after the last move.
    staging = inst.p("zembril_update")
    last_move = max(n for n, op, paths in calls if op == "rename" and paths[0].startswith(staging))
    for n, op, paths in calls:
        if op == "unlink" and paths[0] in (inst.p(a) for a, _ in archives):
            check(n > last_move, "call %d deletes %s before the move ended (call %d)"
                  % (n, paths[0], last_move))
    # And nothing after the chosen archive goes: until then a re-run redoes it all.
    gone = [n for n, op, paths in calls if op == "unlink" and paths[0] == inst.p(archive_name)]
    check(gone and gone[0] == calls[-1][0], "calls after the archive was deleted: %s"
          % [c for c in calls if gone and c[0] > gone[0]][:5])
    moments = pick_moments(calls, inst)
    if max_moments:
        moments = moments[:: max(1, len(moments) // max_moments)]
    os.remove(log)

    def after_kill(inst, what, finished=False):
        if finished:  # the kill came too late: the application runs, let it end
            inst.wait_for_application()
        check(state(scene.outside) == scene.outside_before,
              what + ": a file outside the installation changed")
        if os.path.exists(inst.p(archive_name)):
            rerun_to_completion(inst, want, scene.outside, scene.outside_before, what)
            return
        # Gone: then the update must be complete already, and there is
        # nothing left for a re-run to do.
        got = state(inst.dir)
        check(got == want, what + ": the archive is gone, but the update is not complete:\n" +
              describe_difference(got, want))
        r = run_second_stage(inst)
        check(r.returncode == 1 and messages(r)[-1:] == ["no update"],
              what + ", then the re-run: %d %s" % (r.returncode, messages(r)))
        check(state(inst.dir) == want, what + ": the re-run changed the installation")

    for n in moments:
        inst = fresh()
        r = run_second_stage(inst, kill_at=n, log=log)
        what = "killed at call %d of %d (%s)" % (n, calls[-1][0],
                                                 " ".join([calls[n - 1][1]] + calls[n - 1][2]))
        check(r.returncode == -signal.SIGKILL, what + ": ended with %d" % r.returncode)
        expect_only_inside(read_log(log), inst.dir)
        os.remove(log)
        after_kill(inst, what)
    for i in range(external_kills):
        inst = fresh()
        delay = 1.0 + (duration - 1.0) * (i + 1) / (external_kills + 1)
        p = subprocess.Popen([inst.p("updater.old")], cwd=inst.dir,
                             env=second_stage_env(), stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(delay)
        p.send_signal(signal.SIGKILL)
        status = p.wait()
        after_kill(inst, "killed from outside after %.2f s" % delay, finished=status == 0)
    return len(moments) + external_kills


def killed_while_installing_a_large_zip(build, root):
    n = kill_series(Scene(build, root), "zembril.zip", large_update("2"), external_kills=4)
    return "%d kills" % n


def killed_while_installing_a_large_tar_gz(build, root):
    n = kill_series(Scene(build, root), "zembril.tar.gz", large_update("2"), max_moments=10)
    return "%d kills" % n


def killed_with_both_default_archives(build, root):
    """The zip is the one installed; the tar.gz beside it holds another
    version. Whatever moment the run dies at, the re-run must install the zip
    again, never the tar.gz."""
    n = kill_series(Scene(build, root), "zembril.zip", small_update("2"),
                    extra_archives=[("zembril.tar.gz", small_update("3"))])
    return "%d kills" % n


# --- disk full --------------------------------------------------------------

class Tmpfs:
    def __init__(self, path, size, inodes=None):
        self.path = path
        os.makedirs(path)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", self.options(size, inodes), "tmpfs",
                            path], capture_output=True, text=True)
        if r.returncode != 0:
            os.rmdir(path)
            raise Skip("cannot mount a tmpfs: " + (r.stderr.strip() or "refused"))

    @staticmethod
    def options(size, inodes):
        return "size=%d" % size + (",nr_inodes=%d" % inodes if inodes else "")

    def resize(self, size, inodes=None):
        subprocess.run(["mount", "-o", "remount," + self.options(size, inodes), self.path],
                       check=True)

    def inodes_used(self):
        st = os.statvfs(self.path)
        return st.f_files - st.f_ffree

    def bytes_used(self):
        st = os.statvfs(self.path)
        return (st.f_blocks - st.f_bfree) * st.f_frsize

    def close(self):
        subprocess.run(["umount", "-l", self.path])


def staged_inodes(update):
    """The files and folders that unpacking update makes, the staging folder
    included."""
    dirs = {"zembril_update"}
    for name in update:
        parent = os.path.dirname(name)
        while parent:
            dirs.add(parent)
            parent = os.path.dirname(parent)
    return len(update) + len(dirs)


def disk_update():
    update = small_update("2", files=10)
    # Compresses to almost nothing, and does not fit on the disk.
    update["zembril/data/huge.bin"] = (b"\0" * (4 << 20), 0o644)
    update["zembril/newdir/deeper/n.txt"] = (b"in a new folder", 0o644)
    return update


def disk_full(build, root, limit):
    """Unpacks onto a disk that cannot take the update; limit says what runs
    out and where. The run must fail cleanly, keep the archive, and succeed
    once there is room again."""
    scene = Scene(build, root)
    mount = Tmpfs(os.path.join(root, "disk"), 64 << 20)
    try:
        inst = Install(build, mount.path)
        update = disk_update()
        write_zip(inst.p("zembril.zip"), update)
        prepare(inst)
        before = state(inst.dir)
        want = expected_after(before, update, inst.p("updater.exe"))
        staged = staged_inodes(update)
        if limit == "space":
            mount.resize(mount.bytes_used() + (1 << 20))
        elif limit == "inodes while unpacking":
            mount.resize(64 << 20, mount.inodes_used() + staged // 2)
        else:  # inodes while moving: the staging folder fits, the new folders do not
            mount.resize(64 << 20, mount.inodes_used() + staged)
        r = run_second_stage(inst)
        if limit == "inodes while moving":
            msgs = expect_fatal(r, r"^mkdir \S+: No space left on device$", notice=True)
            check(not inst.exists("stale.dll"), "the purge did not run")
            check(inst.get("data/00/f000.txt") == update["zembril/data/00/f000.txt"][0],
                  "nothing was moved before the disk ran out")
        else:
            msgs = expect_fatal(r, r"^Create file zembril_update/zembril/(\S+): .*No space left",
                                notice=False)
            failed = re.match(r"^Create file (\S+):", msgs[-1]).group(1)
            check(inst.exists(failed) or limit != "space",
                  "the file named, %s, is not the one that filled the disk" % failed)
            after = state(inst.dir)
            for rel, v in before.items():
                check(after.get(rel) == v, "installed file %s changed" % rel)
        check(inst.exists("zembril.zip"), "the archive was deleted")
        check(state(scene.outside) == scene.outside_before, "a file outside changed")
        mount.resize(64 << 20, 100000)
        rerun_to_completion(inst, want, scene.outside, scene.outside_before,
                            "a full disk (%s)" % limit)
        return msgs[-1]
    finally:
        mount.close()


def disk_full_while_unpacking(build, root):
    return disk_full(build, root, "space")


def no_inodes_left_while_unpacking(build, root):
    return disk_full(build, root, "inodes while unpacking")


def no_inodes_left_while_moving(build, root):
    return disk_full(build, root, "inodes while moving")


# --- command lines ----------------------------------------------------------

def spawn(program, argv, cwd):
    """Starts program with exactly argv (even an empty one), which Python's
    own process start refuses; returns (status, standard error)."""
    libc = ctypes.CDLL(None, use_errno=True)
    err_r, err_w = os.pipe()
    arr = (ctypes.c_char_p * (len(argv) + 1))(*[a.encode() for a in argv], None)
    env = [("%s=%s" % kv).encode() for kv in os.environ.items() if kv[0] != "DISPLAY"]
    envp = (ctypes.c_char_p * (len(env) + 1))(*env, None)
    pid = os.fork()
    if pid == 0:
        try:
            os.chdir(cwd)
            os.dup2(err_w, 2)
            devnull = os.open(os.devnull, os.O_RDWR)
            os.dup2(devnull, 0)
            os.dup2(devnull, 1)
            libc.execve(program.encode(), arr, envp)
        finally:
            os._exit(127)
    os.close(err_w)
    with os.fdopen(err_r, "rb") as f:
        stderr = f.read()
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), stderr.decode("utf-8", "replace")


LOG_LINE = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")


def command_lines(build, root):
    """Each command line ends with a clear status and changes nothing; a
    long argument is passed on whole, and ignored when it names nothing."""
    inst = Install(build, root)
    inst.put("update.zip", b"not read: named by a path longer than the system takes")
    long_arg = "x" * 100_000
    cases = [
        # argv, program name, exit status, last log message (None: no log line)
        ([], "updater.old", 1, r"^wrong name$"),  # the system gives argument 0 as ""
        ([""], "updater.old", 1, r"^wrong name$"),
        ([" \t "], "updater.old", 1, r"^wrong name$"),
        (["./updater.old", long_arg], "updater.old", 1, r"^no update$"),
        (["./updater.old", "./" * 3000 + "update.zip"], "updater.old", 1, r"^no update$"),
        (["./updater.old"] + ["arg"] * 20_000, "updater.old", 1, r"^no update$"),
        (["launcher.exe", long_arg], "launcher.exe", 1, r"^launcher is not for your platform"),
    ]
    for argv, program, status, message in cases:
        shutil.copy(inst.p("updater.exe"), inst.p(program))
        before = state(inst.dir)
        code, stderr = spawn(inst.p(program), argv, inst.dir)
        shown = repr(argv)[:60]
        check(code == status, "%s: exit status %d, want %d\n%s" % (shown, code, status, stderr))
        lines = [LOG_LINE.sub("", l) for l in stderr.splitlines() if LOG_LINE.match(l)]
        if message is None:
            check(not lines, "%s: log lines %r" % (shown, lines))
        else:
            check(lines and re.search(message, lines[-1]), "%s: log %r" % (shown, lines[-2:]))
        check(state(inst.dir) == before, "%s changed the folder" % shown)
        os.remove(inst.p(program))
    # The first stage passes a long argument on whole: the second stage gets
    # it (and, with it naming nothing, installs the default archive).
    from update_scenarios import zip_archive, release
    zip_archive(inst.p("zembril.zip"), release("2"))
    code, stderr = spawn(inst.p("updater.exe"), ["updater.exe", long_arg], inst.dir)
    check(code == 0, "first stage with a long argument: exit %d\n%s" % (code, stderr))
    inst.wait_for_application()
    check(b"version 2" in inst.get("standin.record"), "not updated: %s" % inst.record())
    return "%d command lines" % (len(cases) + 1)


# --- killed under Wine -------------------------------------------------------

def killed_under_wine(build, root, kills=6):
    """The Windows build's second stage, its Wine process killed with SIGKILL
    (what TerminateProcess does to it) at moments spread over the run, then
    run again to completion."""
    scene = Scene(build, root)
    update = large_update("2", files=300, big=3, big_size=4 << 20)
    for name, (data, mode) in list(update.items()):
        update[name] = (data, 0o644)  # Wine keeps read-only as Unix bits: not compared here
    pristine = os.path.join(root, "zembril.zip")
    write_zip(pristine, update)

    def fresh():
        inst = scene.fresh_install()
        prepare(inst, update)
        os.link(pristine, inst.p("zembril.zip"))
        return inst

    def start(inst):
        shutil.copy(inst.p("updater.exe"), inst.p("updater.old"))
        return subprocess.Popen(build.command(inst.p("updater.old"), []), cwd=inst.dir,
                                env=build.env(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def finish(inst, want, what):
        if inst.exists("standin.record"):
            os.remove(inst.p("standin.record"))
        p = start(inst)
        check(p.wait(timeout=600) == 0, what + ": the re-run failed")
        inst.wait_for_application(timeout=60)
        got = state(inst.dir)
        check(got == want, what + ", then after the re-run:\n" + describe_difference(got, want))
        check(state(scene.outside) == scene.outside_before, what + ": a file outside changed")

    inst = fresh()
    want = expected_after(state(inst.dir), update, inst.p("updater.exe"))
    started = time.monotonic()
    finish(inst, want, "the uninterrupted run")
    duration = time.monotonic() - started
    for i in range(kills):
        inst = fresh()
        delay = duration * (i + 1) / (kills + 1)
        p = start(inst)
        time.sleep(delay)
        p.send_signal(signal.SIGKILL)
        if p.wait() == 0:  # too late: the application runs, let it end
            inst.wait_for_application(timeout=60)
        what = "killed after %.2f s of %.2f" % (delay, duration)
        if inst.exists("zembril.zip"):
            finish(inst, want, what)
        else:
            got = state(inst.dir)
            check(got == want, what + ": the archive is gone, the update incomplete:\n" +
                  describe_difference(got, want))
    return "%d kills" % kills


WINE_SCENARIOS = [killed_under_wine]

SCENARIOS = [
    command_lines,
    disk_full_while_unpacking,
    no_inodes_left_while_unpacking,
    no_inodes_left_while_moving,
    killed_with_both_default_archives,
    killed_while_installing_a_large_zip,
    killed_while_installing_a_large_tar_gz,
]


def main():
    global KILLPOINT
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--killpoint", help="the native build's preloaded helper")
    parser.add_argument("--wine", help="run the Windows build's scenarios through this")
    parser.add_argument("-k", dest="only")
    opts = parser.parse_args()
    if not opts.wine and not opts.killpoint:
        parser.error("--killpoint or --wine")
    KILLPOINT = opts.killpoint and os.path.abspath(opts.killpoint)
    build = Build(opts.bin, opts.wine and os.path.abspath(opts.wine))
    # In memory when it can be: thousands of files are made per kill.
    base = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    return run_all(WINE_SCENARIOS if opts.wine else SCENARIOS,
                   lambda scenario, root: scenario(build, root), opts.only,
                   prefix="updater-fault-", base=base)


if __name__ == "__main__":
    sys.exit(main())
