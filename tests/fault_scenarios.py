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

sys.dont_write_bytecode = True  # no cache folder in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Build, Install, Outside, Skip, arguments, check,  # noqa: E402
                     describe_difference, expect_after_a_kill, expect_fatal, kill_from_outside,
                     log_messages, messages, release, rerun_to_completion, run_all, scenario, state,
                     targz_archive, zip_archive)


# --- trees and what they must become ----------------------------------------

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


def write_archive(path, update):
    """update as a zip or a tar.gz, quickly made: big random files stored,
    the rest compressed at the lowest level."""
    if path.endswith(".zip"):
        zip_archive(path, update.items(), stored_from=1 << 20, level=1)
    else:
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


def installs(build, root, archives, update):
    """A maker of fresh installations of version 1 below root, each given
    the archives (name, update) as links to copies made once."""
    pristine = os.path.join(root, "pristine")
    os.makedirs(pristine, exist_ok=True)
    for name, content in archives:
        write_archive(os.path.join(pristine, name), content)

    def fresh():
        path = os.path.join(root, "install")
        if os.path.exists(path):
            shutil.rmtree(path)
        inst = Install(build, root)
        prepare(inst, update)
        for name, _ in archives:
            os.link(os.path.join(pristine, name), inst.p(name))
        return inst
    return fresh


# --- running the second stage ----------------------------------------------

class Rig:
    """The build under test and, natively, the preloaded helper that logs
    each call that changes a file and kills the program on entry to the Nth."""

    def __init__(self, build, killpoint=None):
        self.build = build
        self.killpoint = killpoint

    def env(self, kill_at=0, log=None):
        env = {"LD_PRELOAD": self.killpoint, "KILLPOINT_AT": str(kill_at)}
        if log:
            env["KILLPOINT_LOG"] = log
        return env

    def run_preloaded(self, inst, kill_at=0, log=None):
        """Runs the installation's updater.old as it is, preloaded."""
        return inst.run_second_stage(env=self.env(kill_at, log), timeout=300, copy=False)

    def rerun(self, inst):
        """The second stage run again after a fault: it, too, acts only
        inside the installation folder."""
        log = inst.p("..", "rerun.log")
        r = self.run_preloaded(inst, log=log)
        expect_only_inside(read_log(log), inst.dir)
        if os.path.exists(log):
            os.remove(log)
        return r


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


def counted_run(rig, inst, want, archives, chosen):
    """The uninterrupted run, its calls logged: it installs want, acts only
    inside the folder, and deletes the archives only after the last move and
    the chosen one last of all. Returns its calls and how long it took."""
    log = os.path.join(inst.root, "count.log")
    started = time.monotonic()
    r = rig.run_preloaded(inst, log=log)
    duration = time.monotonic() - started
    check(r.returncode == 0, "the uninterrupted run failed: %s" % messages(r))
    inst.wait_for_application()
    calls = read_log(log)
    os.remove(log)
    expect_only_inside(calls, inst.dir)
    check(state(inst.dir) == want, "the uninterrupted run differs:\n" +
          describe_difference(state(inst.dir), want))
    # Straight from the log: the archive goes only after the last move.
    staging = inst.p("zembril_update")
    last_move = max(n for n, op, paths in calls if op == "rename" and paths[0].startswith(staging))
    for n, op, paths in calls:
        if op == "unlink" and paths[0] in (inst.p(a) for a in archives):
            check(n > last_move, "call %d deletes %s before the move ended (call %d)"
                  % (n, paths[0], last_move))
    # And nothing after the chosen archive goes: until then a re-run redoes it all.
    gone = [n for n, op, paths in calls if op == "unlink" and paths[0] == inst.p(chosen)]
    check(gone and gone[0] == calls[-1][0], "calls after the archive was deleted: %s"
          % [c for c in calls if gone and c[0] > gone[0]][:5])
    return calls, duration


def killed_at(rig, inst, n, calls):
    """Runs the second stage killed on entry to call n; says which call."""
    log = os.path.join(inst.root, "count.log")
    r = rig.run_preloaded(inst, kill_at=n, log=log)
    what = "killed at call %d of %d (%s)" % (n, calls[-1][0],
                                             " ".join([calls[n - 1][1]] + calls[n - 1][2]))
    check(r.returncode == -signal.SIGKILL, what + ": ended with %d" % r.returncode)
    expect_only_inside(read_log(log), inst.dir)
    os.remove(log)
    return what


def kill_series(rig, root, archive, make_update=large_update, extra_archives=(),
                external_kills=0, max_moments=None):
    """Runs the update to version 2 (make_update's) once counting its calls,
    then once per moment: killed there, checked, run again to completion and
    checked byte for byte. external_kills more are killed from outside."""
    outside = Outside(root)
    update = make_update("2")
    archives = [(archive, update)] + list(extra_archives)
    fresh = installs(rig.build, root, archives, update)
    inst = fresh()
    want = expected_after(state(inst.dir), update, inst.p("updater.exe"))
    calls, duration = counted_run(rig, inst, want, [a for a, _ in archives], archive)
    moments = pick_moments(calls, inst)
    if max_moments:
        moments = moments[:: max(1, len(moments) // max_moments)]
    for n in moments:
        inst = fresh()
        what = killed_at(rig, inst, n, calls)
        expect_after_a_kill(inst, archive, want, outside, what, rig.rerun)
    for i in range(external_kills):
        inst = fresh()
        delay = 1.0 + (duration - 1.0) * (i + 1) / (external_kills + 1)
        kill_from_outside(inst, delay, rig.env())
        expect_after_a_kill(inst, archive, want, outside,
                            "killed from outside after %.2f s" % delay, rig.rerun)
    return "%d kills" % (len(moments) + external_kills)


def killed_with_both_default_archives(rig, root):
    """The zip is the one installed; the tar.gz beside it holds another
    version. Whatever moment the run dies at, the re-run must install the zip
    again, never the tar.gz."""
    return kill_series(rig, root, "zembril.zip", small_update,
                       extra_archives=[("zembril.tar.gz", small_update("3"))])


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


def disk_full(rig, root, limit):
    """Unpacks onto a disk that cannot take the update; limit says what runs
    out and where. The run must fail cleanly, keep the archive, and succeed
    once there is room again."""
    outside = Outside(root)
    mount = Tmpfs(os.path.join(root, "disk"), 64 << 20)
    try:
        inst = Install(rig.build, mount.path)
        update = disk_update()
        write_archive(inst.p("zembril.zip"), update)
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
        r = rig.run_preloaded(inst)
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
        outside.expect_unchanged("the full disk")
        mount.resize(64 << 20, 100000)
        rerun_to_completion(inst, want, outside, "a full disk (%s)" % limit, rig.rerun)
        return msgs[-1]
    finally:
        mount.close()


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


def command_lines(rig, root):
    """Each command line ends with a clear status and changes nothing; a
    long argument is passed on whole, and ignored when it names nothing."""
    inst = Install(rig.build, root)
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
        lines = log_messages(stderr)
        if message is None:
            check(not lines, "%s: log lines %r" % (shown, lines))
        else:
            check(lines and re.search(message, lines[-1]), "%s: log %r" % (shown, lines[-2:]))
        check(state(inst.dir) == before, "%s changed the folder" % shown)
        os.remove(inst.p(program))
    # The first stage passes a long argument on whole: the second stage gets
    # it (and, with it naming nothing, installs the default archive).
    zip_archive(inst.p("zembril.zip"), release("2"))
    code, stderr = spawn(inst.p("updater.exe"), ["updater.exe", long_arg], inst.dir)
    check(code == 0, "first stage with a long argument: exit %d\n%s" % (code, stderr))
    inst.wait_for_application()
    check(b"version 2" in inst.get("standin.record"), "not updated: %s" % inst.record())
    return "%d command lines" % (len(cases) + 1)


# --- killed under Wine -------------------------------------------------------

def killed_under_wine(rig, root, kills=6):
    """The Windows build's second stage, its Wine process killed with SIGKILL
    (what TerminateProcess does to it) at moments spread over the run, then
    run again to completion."""
    outside = Outside(root)
    update = large_update("2", files=300, big=3, big_size=4 << 20)
    for name, (data, mode) in list(update.items()):
        update[name] = (data, 0o644)  # Wine keeps read-only as Unix bits: not compared here
    fresh = installs(rig.build, root, [("zembril.zip", update)], update)

    def rerun(inst):
        return inst.run_second_stage(timeout=600)

    inst = fresh()
    want = expected_after(state(inst.dir), update, inst.p("updater.exe"))
    started = time.monotonic()
    rerun_to_completion(inst, want, outside, "the uninterrupted run", rerun)
    duration = time.monotonic() - started
    for i in range(kills):
        inst = fresh()
        delay = duration * (i + 1) / (kills + 1)
        kill_from_outside(inst, delay)
        expect_after_a_kill(inst, "zembril.zip", want, outside,
                            "killed after %.2f s of %.2f" % (delay, duration), rerun)
    return "%d kills" % kills


WINE_SCENARIOS = [killed_under_wine]

SCENARIOS = [
    command_lines,
    scenario("disk_full_while_unpacking", disk_full, "space"),
    scenario("no_inodes_left_while_unpacking", disk_full, "inodes while unpacking"),
    scenario("no_inodes_left_while_moving", disk_full, "inodes while moving"),
    killed_with_both_default_archives,
    scenario("killed_while_installing_a_large_zip", kill_series, "zembril.zip",
             external_kills=4),
    # Every moment of a tar.gz is much like the zip's: a sample of them.
    scenario("killed_while_installing_a_large_tar_gz", kill_series, "zembril.tar.gz",
             max_moments=10),
]


def main():
    parser = arguments()
    parser.add_argument("--killpoint", help="the native build's preloaded helper")
    parser.add_argument("--wine", help="run the Windows build's scenarios through this")
    opts = parser.parse_args()
    if not opts.wine and not opts.killpoint:
        parser.error("--killpoint or --wine")
    rig = Rig(Build(opts.bin, opts.wine), opts.killpoint and os.path.abspath(opts.killpoint))
    # In memory when it can be: thousands of files are made per kill.
    base = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    return run_all(WINE_SCENARIOS if opts.wine else SCENARIOS,
                   lambda each, root: each(rig, root), opts.only,
                   prefix="updater-fault-", base=base)


if __name__ == "__main__":
    sys.exit(main())
