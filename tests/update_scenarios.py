#!/usr/bin/env python3
"""End-to-end scenarios of the updater: the real program in a real
installation folder, with archives made by Python's zipfile and tarfile and a
stand-in application that records how it was started.

The same table runs against the native build and, through the Wine wrapper,
against the Windows build. Scenarios that reach a failed move run the second
stage directly (as updater.old), so that its log lines and exit status can be
read; in a normal chain they go to the null device.

On Windows the program under test is the one on the strict layer (--program
bin/strict/updater.exe): Wine then refuses what Windows refuses (renames onto
read-only files, links without the privilege, long current directories) and
a file can be held as a virus scanner holds it (a mark file beside it).

usage: update_scenarios.py --bin BUILD/bin [--wine tools/wine-run]
                           [--program UPDATER] [-k NAME]
"""

import gzip
import os
import re
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no cache folder in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Build, Install, Link, NOTICE, Skip, archive, arguments, check,  # noqa: E402
                     expect_fatal, expect_updated, messages, release, run_all, targz_archive,
                     text_of, wait, zip_archive)


# --- scenarios --------------------------------------------------------------

def zip_named_on_the_command_line(inst):
    zip_archive(inst.p("update.zip"), release("2"))
    r = inst.run_first_stage(["update.zip"])
    check(r.returncode == 0, "first stage exit %d" % r.returncode)
    msgs = messages(r)
    check(msgs == ["exe: updater.exe exe dir: " + inst.build.path(inst.dir)],
          "first stage log: %r" % msgs)
    expect_updated(inst, "2")
    check(inst.exists("update.zip"), "an archive named on the command line was deleted")
    check(inst.get("updater.old") == inst.get("updater.exe"), "updater.old is no copy")


def tar_gz_by_default(inst):
    targz_archive(inst.p("zembril.tar.gz"), release("2"))
    check(inst.run_first_stage().returncode == 0, "first stage failed")
    expect_updated(inst, "2")


def both_defaults_use_the_zip(inst):
    zip_archive(inst.p("zembril.zip"), release("2"))
    targz_archive(inst.p("zembril.tar.gz"), release("3"))
    check(inst.run_first_stage().returncode == 0, "first stage failed")
    expect_updated(inst, "2")


def no_archive(inst):
    before = inst.snapshot()
    r = inst.run_second_stage()
    expect_fatal(r, r"^no update$", notice=False)
    check(inst.snapshot_but_the_second_stage() == before, "the folder changed")


def arguments_are_passed_on_then_ignored(inst):
    # Passed on: with a recorder as ./updater.exe, the first stage (running as
    # updater-2.exe) starts the recorder's copy with its own arguments.
    shutil.copy(inst.p("updater.exe"), inst.p("updater-2.exe"))
    shutil.copy(inst.build.helper("argdump"), inst.p("updater.exe"))
    args = ["args.txt", "two words", 'a "quote"', "trail\\", "ünï"]
    r = inst.build.run(inst.p("updater-2.exe"), args, cwd=inst.dir)
    check(r.returncode == 0, "first stage exit %d" % r.returncode)
    wait(lambda: inst.exists("args.txt"))
    dump = (inst.get("args.txt") or b"").decode()
    want = "".join("[%s]\n" % a for a in ["./updater.old"] + args)
    check(dump.startswith(want), "the copy got:\n%s\nwant:\n%s" % (dump, want))
    # Ignored: three arguments, the first naming an archive that exists.
    shutil.copy(inst.p("updater-2.exe"), inst.p("updater.exe"))
    zip_archive(inst.p("zembril.zip"), release("2"))
    targz_archive(inst.p("other.tar.gz"), release("3"))
    r = inst.run_second_stage(["other.tar.gz", "b", "c"])
    check(r.returncode == 0, "second stage exit %d: %s" % (r.returncode, r.stderr))
    check("updating from ./zembril.zip" in messages(r), "log: %r" % messages(r))
    expect_updated(inst, "2")


def short_name(inst, rel):
    """The 8.3 short name of rel's last element (which must exist), as the
    system under test makes it."""
    path = inst.p(rel)
    r = inst.build.run(inst.build.helper("shortname"), [inst.build.path(path)])
    check(r.returncode == 0, "shortname failed: %r" % r.stderr)
    with open(path + ".short") as f:
        name = f.read()
    os.remove(path + ".short")
    return name


def archive_inside_the_staging_folder_is_kept(inst):
    """The staging folder is emptied before unpacking: an archive named inside
    it, by any spelling, is refused and left as it is."""
    os.makedirs(inst.p("zembril_update"))
    zip_archive(inst.p("zembril_update", "kept.zip"), release("2"))
    full = inst.build.path(inst.p("zembril_update", "kept.zip"))
    spellings = ["zembril_update/kept.zip", full]
    if inst.build.windows:
        alias = short_name(inst, "zembril_update")
        spellings += ["ZEMBRIL_UPDATE\\.\\kept.zip", "\\\\?\\" + full, alias + "\\kept.zip"]
    before = inst.snapshot()
    for name in spellings:
        r = inst.run_second_stage([name])
        expect_fatal(r, r"^Unpack .*kept\.zip: it lies inside the staging folder", notice=False)
        check(inst.snapshot_but_the_second_stage() == before,
              "the folder changed, named as " + name)


def upper_case_zip_ending_unpacks_nothing(inst):
    zip_archive(inst.p("X.ZIP"), release("2"))
    r = inst.run_second_stage(["X.ZIP"])
    expect_fatal(r, r"zembril_update.zembril", notice=True)
    check("updating from X.ZIP" in messages(r), "log: %r" % messages(r))
    check(not inst.exists("stale.dll") and not inst.exists("crash.dmp"), "no purge")
    check(not inst.exists("zembril_update"), "something was unpacked")
    check(inst.get("version.txt") == b"1", "something was installed")


def archive_without_the_top_folder(inst):
    zip_archive(inst.p("zembril.zip"), [("other/version.txt", b"2")])
    r = inst.run_second_stage()
    expect_fatal(r, r"zembril_update.zembril", notice=True)
    check(inst.get("zembril_update/other/version.txt") == b"2", "not unpacked")
    check(not inst.exists("stale.dll"), "libraries not purged")
    check(inst.exists("zembril.zip"), "the archive was deleted")


def gzip_of_plain_content(inst):
    with gzip.open(inst.p("zembril.tar.gz"), "wb") as f:
        f.write(b"just some text, no tar archive\n" * 100)
    r = inst.run_second_stage()
    expect_fatal(r, r"zembril_update", notice=True)
    check(os.path.isfile(inst.p("zembril_update")), "the staging folder is no file")
    check(inst.exists("zembril.tar.gz"), "the archive was deleted")


def entry_climbing_out_is_refused(inst):
    entries = release("2") + [("..\\outside.txt", b"escaped")]
    zip_archive(inst.p("zembril.zip"), entries, names_as_given=True)
    root = os.path.dirname(inst.dir)
    r = inst.run_second_stage()
    expect_fatal(r, r"outside\.txt", notice=False)
    check(not os.path.exists(os.path.join(root, "outside.txt")), "written outside")
    check(not inst.exists("outside.txt"), "written outside the staging folder")
    check(inst.exists("stale.dll") and inst.exists("crash.dmp"), "purged after a failure")
    check(inst.get("version.txt") == b"1", "installed after a failure")


def links_leading_out_change_nothing_outside(inst):
    """Two updates that would write beside the installation folder through a
    link, in both formats: the first carries the link and is refused; with
    such a link planted by other means, the second fails its move with the
    notice. A Unix link planted under Wine is seen through as a folder."""
    sentinel = os.path.join(os.path.dirname(inst.dir), "sentinel")
    os.makedirs(sentinel)
    with open(os.path.join(sentinel, "keep.txt"), "wb") as f:
        f.write(b"sentinel")
    formats = ("zembril.zip", "zembril.tar.gz")
    for name in formats:
        archive(inst.p(name), release("2", [("zembril/sub", Link("../sentinel"))]))
        r = inst.run_second_stage()
        expect_fatal(r, r'^Refuse entry "zembril/sub": its target "..(/|\\)sentinel" leads out',
                     notice=False)
        check(not inst.exists("sub"), "the link was installed from " + name)
        os.remove(inst.p(name))
    os.symlink("../sentinel", inst.p("sub"))
    for name in formats:
        archive(inst.p(name), release("3", [("zembril/sub/keep.txt", b"overwritten"),
                                            ("zembril/sub/new.txt", b"created")]))
        r = inst.run_second_stage()
        expect_fatal(r, r"^mv sub: it leads to .*sentinel, outside ", notice=True)
        check(inst.get("version.txt") == b"1", "version.txt installed after the failure")
        os.remove(inst.p(name))
    with open(os.path.join(sentinel, "keep.txt"), "rb") as f:
        check(f.read() == b"sentinel", "keep.txt beside the installation folder was overwritten")
    check(os.listdir(sentinel) == ["keep.txt"], "written beside: %r" % os.listdir(sentinel))


def alias_of_the_staging_folder_is_refused(inst):
    """An entry through the 8.3 alias of the staging folder would be moved
    back into it and deleted with it: the move fails instead, and the file is
    kept in the staging folder."""
    if not inst.build.windows:
        raise Skip("POSIX has no 8.3 short names")
    os.makedirs(inst.p("zembril_update"))
    alias = short_name(inst, "zembril_update")
    x83 = "zembril/%s/zembril/x83.txt" % alias
    zip_archive(inst.p("zembril.zip"), release("2", [("zembril/ok.txt", b"ok"), (x83, b"x83")]))
    r = inst.run_second_stage()
    if re.search(r"~\d+$", alias):
        # Windows' own form is refused by the name rules already.
        expect_fatal(r, r'^Refuse entry "%s": .*short name' % re.escape(x83), notice=False)
        return "alias %s: refused by name" % alias
    expect_fatal(r, r"^mv %s: it is another name of .*zembril_update$" % re.escape(alias),
                 notice=True)
    check(inst.get("zembril_update/" + x83) == b"x83", "x83.txt vanished")
    check(inst.get("version.txt") == b"1", "installed after the failure")
    return "alias " + alias


def deep_trees(inst):
    """256 folders install; of 2,000 levels the first too deep is refused."""
    deep = "/".join(["d"] * 255)
    targz_archive(inst.p("zembril.tar.gz"), release("2", [("zembril/%s/deep.txt" % deep, b"deep")]))
    check(inst.run_first_stage().returncode == 0, "first stage failed")
    expect_updated(inst, "2")
    check(inst.get(deep + "/deep.txt") == b"deep", "the deepest file is missing")
    levels = ["zembril/" + "/".join(["e"] * k) for k in range(1, 2001)]
    zip_archive(inst.p("zembril.zip"), release("3", [(name, None) for name in levels]))
    r = inst.run_second_stage()
    expect_fatal(r, r'^Refuse entry "%s/": it lies below more than 256 folders$' % levels[256],
                 notice=False)
    check(inst.get("version.txt") == b"2", "installed after the refusal")


def move_failure_then_rerun(inst):
    """A file that cannot be replaced: the notice names it, the files before it
    (by name) have moved, the archive stays; once it is free, a re-run
    completes."""
    entries = release("2", [("zembril/a.txt", b"a2"), ("zembril/b.txt", b"b2"),
                            ("zembril/c.txt", b"c2")])
    zip_archive(inst.p("zembril.zip"), entries)
    inst.put("b.txt", b"b1")
    holder = None
    if inst.build.windows:
        holder = start_hold(inst, "b.txt", 60000)
    else:
        # No mandatory locks on POSIX: a folder in the way fails the rename.
        os.remove(inst.p("b.txt"))
        os.makedirs(inst.p("b.txt", "in-the-way"))
    try:
        r = inst.run_second_stage()
        expect_fatal(r, r"b\.txt", notice=True)
        check(inst.get("a.txt") == b"a2", "a.txt (before b.txt) was not moved")
        check(inst.get("c.txt") is None, "c.txt (after b.txt) was moved")
        check(inst.exists("zembril.zip"), "the archive was deleted")
        check(not inst.exists("standin.record"), "the application was started")
    finally:
        if holder:
            holder.kill()
            holder.wait()
    if not inst.build.windows:
        shutil.rmtree(inst.p("b.txt"))
    check(inst.run_first_stage().returncode == 0, "re-run failed")
    expect_updated(inst, "2")
    check(inst.get("b.txt") == b"b2" and inst.get("c.txt") == b"c2", "re-run incomplete")


def refused_names_change_nothing(inst):
    for name, message in (("launcher.exe", r"^launcher is not for your platform %s$"
                           % inst.build.os_name),
                          ("Launcher-x64.exe", r"^launcher is not for your platform"),
                          ("setup.exe", r"^wrong name$"),
                          ("old-updater.exe", r"^wrong name$")):
        shutil.copy(inst.p("updater.exe"), inst.p(name))
        before = inst.snapshot()
        r = inst.build.run(inst.p(name), [], cwd=inst.dir)
        expect_fatal(r, message, notice=False)
        check(messages(r)[0] == "exe: %s exe dir: %s" % (name, inst.build.path(inst.dir)),
              "log: %r" % messages(r))
        check(inst.snapshot() == before, name + " changed the folder")
        os.remove(inst.p(name))


def started_from_another_folder(inst):
    zip_archive(inst.p("zembril.zip"), release("2"))
    elsewhere = os.path.join(os.path.dirname(inst.dir), "elsewhere")
    os.makedirs(elsewhere)
    r = inst.build.run(inst.p("updater.exe"), [], cwd=elsewhere)
    check(r.returncode == 0, "exit %d" % r.returncode)
    check(messages(r) == ["exe: updater.exe exe dir: " + inst.build.path(inst.dir)],
          "log: %r" % messages(r))
    expect_updated(inst, "2")
    check(os.listdir(elsewhere) == [], "the other folder was touched")


def other_names_of_the_first_stage(inst):
    for version, name in (("2", "Updater.EXE"), ("3", "updater-2.exe")):
        zip_archive(inst.p("zembril.zip"), release(version))
        inst.remove("standin.record")
        r = inst.run_first_stage(name=name)
        check(r.returncode == 0, "%s: exit %d" % (name, r.returncode))
        check(messages(r)[0].startswith("exe: %s exe dir:" % name), "log: %r" % messages(r))
        expect_updated(inst, version)
        # The copy is always made from ./updater.exe.
        check(inst.get("updater.old") == inst.get("updater.exe"), "updater.old is no copy")
        os.remove(inst.p(name))


def old_release_files_are_deleted(inst):
    for old in ("zembril.exe", "zembril.png", "zembril_core.exe"):
        inst.put(old, b"old")
    zip_archive(inst.p("zembril.zip"), release("2", [("zembril/zembril.png", b"new")]))
    check(inst.run_first_stage().returncode == 0, "first stage failed")
    expect_updated(inst, "2")
    for old in ("zembril.exe", "zembril.png", "zembril_core.exe"):
        check(not inst.exists(old), old + " is still there")


def read_only_file_updated_twice(inst):
    for version in ("2", "3"):
        zip_archive(inst.p("zembril.zip"),
                    release(version, [("zembril/ro.txt", (b"ro " + version.encode(), 0o444))]))
        inst.remove("standin.record")
        inst.put("stale.dll", b"stale")
        check(inst.run_first_stage().returncode == 0, "first stage failed")
        expect_updated(inst, version)
        check(inst.get("ro.txt") == b"ro " + version.encode(), "ro.txt not updated")


def unicode_names_and_long_paths(inst):
    deep = "/".join(["a-rather-long-folder-name-%02d" % i for i in range(10)])
    check(len(inst.dir) + len(deep) > 300, "not deep enough")
    entries = release("2", [("zembril/données/日本語 ファイル.txt", b"unicode"),
                            ("zembril/%s/deep.txt" % deep, b"deep")])
    targz_archive(inst.p("zembril.tar.gz"), entries)
    check(inst.run_first_stage().returncode == 0, "first stage failed")
    expect_updated(inst, "2")
    check(inst.get("données/日本語 ファイル.txt") == b"unicode", "unicode name missing")
    check(inst.get(deep + "/deep.txt") == b"deep", "long path missing")


def write_tree(root, entries):
    """entries as for zip_archive, written as files and folders below root."""
    for name, content in entries:
        path = os.path.join(root, name)
        if content is None:
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)


def sparse_file_from_gnu_tar(inst):
    """A file that GNU tar stores sparse installs byte for byte, and its holes
    stay holes: they take no space on disk."""
    src = os.path.join(os.path.dirname(inst.dir), "src")
    write_tree(src, release("2"))
    size, stretches = 64 << 20, [(0, b"start"), (30 << 20, b"middle"), ((64 << 20) - 3, b"end")]
    with open(os.path.join(src, "zembril/lib/sparse.bin"), "wb") as f:
        f.truncate(size)
        for offset, data in stretches:
            f.seek(offset)
            f.write(data)
    subprocess.run(["tar", "--format=posix", "--sparse", "-czf", inst.p("zembril.tar.gz"),
                    "zembril"], cwd=src, check=True)
    check(inst.run_first_stage().returncode == 0, "first stage failed")
    expect_updated(inst, "2")
    path = inst.p("lib/sparse.bin")
    check(os.path.getsize(path) == size, "size %d, want %d" % (os.path.getsize(path), size))
    with open(path, "rb") as f:
        for offset, data in stretches:
            f.seek(offset)
            check(f.read(len(data)) == data, "%r missing at %d" % (data, offset))
        f.seek(1 << 20)
        check(f.read(1 << 20) == bytes(1 << 20), "no zeros in the hole")
    allocated = os.stat(path).st_blocks * 512
    check(allocated < (1 << 20), "the holes take %d bytes on disk" % allocated)


def tar_gz_padded_with_zeros(inst):
    targz_archive(inst.p("zembril.tar.gz"), release("2"))
    with open(inst.p("zembril.tar.gz"), "ab") as f:
        f.write(bytes(1024))
    check(inst.run_first_stage().returncode == 0, "first stage failed")
    expect_updated(inst, "2")


def tar_gz_followed_by_other_bytes(inst):
    """Other bytes after the last gzip member fail the unpacking, say what they
    are, and leave the installation as it was."""
    targz_archive(inst.p("zembril.tar.gz"), release("2"))
    end = os.path.getsize(inst.p("zembril.tar.gz"))
    with open(inst.p("zembril.tar.gz"), "ab") as f:
        f.write(b"<html>404 Not Found</html>")
    before = inst.snapshot()
    r = inst.run_second_stage()
    expect_fatal(r, r'^Read tar stream: at byte %d, after the last gzip member: "<html>404 Not Fo", '
                 r"neither another member nor zero padding$" % end, notice=False)
    after = {k: v for k, v in inst.snapshot().items()
             if k != "updater.old" and not k.startswith("zembril_update")}
    check(after == before, "the installation changed")
def links_without_the_privilege(inst):
    """Links to a file and to a folder of the archive: on the strict layer
    Windows refuses links to a normal user, and copies of their targets are
    installed instead; natively the links themselves."""
    zip_archive(inst.p("zembril.zip"), release("2", [
        ("zembril/lib/sub/y.dat", b"y2"), ("zembril/core-link.dll", Link("lib/core.dll")),
        ("zembril/lib-link", Link("lib")), ("zembril/lib/up", Link("../version.txt"))]))
    check(inst.run_first_stage().returncode == 0, "first stage failed")
    expect_updated(inst, "2")
    check(inst.get("core-link.dll") == b"core 2", "the file link reads %r" % inst.get("core-link.dll"))
    check(inst.get("lib-link/sub/y.dat") == b"y2", "the folder link reads wrong")
    check(inst.get("lib-link/up") == b"2", "the file link inside the folder link reads wrong")
    if inst.build.strict:
        check(not os.path.islink(inst.p("lib-link")) and os.path.isdir(inst.p("lib-link")),
              "no folder stands in for the folder link")


def start_hold(inst, rel, ms):
    """Another process holds rel without sharing for ms milliseconds."""
    holder = inst.build.start(inst.build.helper("hold"), [inst.build.path(inst.p(rel)), str(ms)])
    check(wait(lambda: inst.exists(rel + ".held"), 30), "the holder did not start")
    os.remove(inst.p(rel + ".held"))
    return holder


def held_for_seconds_during_the_move(inst):
    """A file held for 3.5 s by another process when the move reaches it: the
    update waits for it, then completes without a notice."""
    if not inst.build.windows:
        raise Skip("POSIX has no mandatory file locks")
    zip_archive(inst.p("zembril.zip"), release("2", [("zembril/b.txt", b"b2")]))
    inst.put("b.txt", b"b1")
    holder = start_hold(inst, "b.txt", 3500)
    started = time.monotonic()
    try:
        r = inst.run_second_stage()
    finally:
        holder.wait()
    took = time.monotonic() - started
    check(r.returncode == 0, "exit %d:\n%s" % (r.returncode, text_of(r)))
    check(NOTICE not in text_of(r), "a notice")
    check(took > 2.5, "the hold was not met: %.1f s" % took)
    expect_updated(inst, "2")
    check(inst.get("b.txt") == b"b2", "b.txt not updated")


def updater_old_held_by_a_scanner(inst):
    """A scanner holds updater.old for 1.5 s when the first stage starts it:
    the start waits for it."""
    if not inst.build.strict:
        raise Skip("the scanner's hold is emulated on the strict layer")
    zip_archive(inst.p("zembril.zip"), release("2"))
    shutil.copy(inst.p("updater.exe"), inst.p("updater.old"))
    mark = inst.p("updater.old.scanner-hold")
    open(mark, "wb").close()
    first = inst.build.start(inst.p("updater.exe"), [], cwd=inst.dir)
    time.sleep(1.5)
    os.remove(mark)
    first.wait(timeout=60)
    expect_updated(inst, "2")


def console_signals_do_not_end_the_second_stage(inst):
    """Ctrl+C, Ctrl+\\ and a closed terminal while the second stage works: it
    goes on, and the application starts."""
    if inst.build.windows:
        raise Skip("Wine started from a script gives a program no console to close")
    import signal
    zip_archive(inst.p("zembril.zip"), release("2"))
    stage = inst.start_second_stage(stderr=subprocess.PIPE)
    time.sleep(0.3)  # inside the one-second wait
    for sig in (signal.SIGINT, signal.SIGQUIT, signal.SIGHUP):
        stage.send_signal(sig)
    _, err = stage.communicate(timeout=60)
    check(stage.returncode == 0, "exit %d: %s" % (stage.returncode, err))
    expect_updated(inst, "2")


def long_installation_folder(inst):
    """An installation folder of 300 characters, longer than any current
    directory Windows takes: both stages, the copy, both starts, the update."""
    folder = "install"
    while len(os.path.join(inst.root, folder)) < 300:
        folder = os.path.join(folder, "a-long-installation-folder-name")
    deep = Install(inst.build, inst.root, folder)
    check(len(deep.dir) >= 300, "not long enough")
    zip_archive(deep.p("zembril.zip"), release("2", [("zembril/lib/new.dll", b"new")]))
    # Started from a short folder: Wine cannot start a program in a long one.
    r = deep.run_first_stage(cwd=inst.root)
    check(r.returncode == 0, "first stage exit %d" % r.returncode)
    check(messages(r) == ["exe: updater.exe exe dir: " + deep.build.path(deep.dir)],
          "first stage log: %r" % messages(r))
    # Windows gives the application no current directory that long: it gets
    # the folder's short name where the volume has short names.
    expect_updated(deep, "2", check_cwd=not inst.build.windows)
    check(deep.get("lib/new.dll") == b"new", "lib/new.dll missing")
    check(deep.get("updater.old") == deep.get("updater.exe"), "updater.old is no copy")


class VirtualDisplay:
    """An Xvfb of its own, and a Wine session booted under it: a session
    shows its windows on the display it was booted with."""

    def __init__(self, build, prefix):
        self.build = build
        self.env = {"WINE_RUN_PREFIX": prefix}
        self.xvfb = None
        for n in range(90, 150):
            if os.path.exists("/tmp/.X%d-lock" % n) or os.path.exists("/tmp/.X11-unix/X%d" % n):
                continue
            self.xvfb = subprocess.Popen(["Xvfb", ":%d" % n, "-nolisten", "tcp", "-screen", "0",
                                          "1024x768x24"], stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if wait(lambda: os.path.exists("/tmp/.X11-unix/X%d" % n) or self.xvfb.poll() is not None,
                    10) and self.xvfb.poll() is None:
                self.env["DISPLAY"] = ":%d" % n
                break
            self.xvfb.terminate()  # not kill: Xvfb ends by removing its lock file
            self.xvfb.wait()
            self.xvfb = None
        check(self.xvfb, "no free display for Xvfb")
        self.stop_wine()

    def stop_wine(self):
        subprocess.run([self.build.wine, "--stop"], env=self.build.env(self.env))

    def window(self, caption):
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % caption],
                           env=self.build.env(self.env), capture_output=True)
        ids = r.stdout.split()
        return ids[0].decode() if ids else None

    def close(self):
        self.stop_wine()
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()


def notice_under_a_display(inst):
    """The box itself: found by its caption, photographed, dismissed with
    Enter; then the fatal line and exit status 1."""
    if not inst.build.windows:
        raise Skip("the POSIX build writes the notice to standard error (checked elsewhere)")
    zip_archive(inst.p("zembril.zip"), [("other/version.txt", b"2")])
    shot = os.path.join(os.path.dirname(inst.build.bin), "update-notice.png")
    # The prefix that the notice's own test uses too (CTest keeps them apart).
    root = os.path.dirname(os.path.dirname(inst.build.wine))
    display = VirtualDisplay(inst.build, os.path.join(root, "build", "wine-prefix-display"))
    try:
        stage = inst.start_second_stage(env=display.env, stderr=subprocess.PIPE)
        check(wait(lambda: display.window("Vostrel Updater")), "no window with the caption")
        time.sleep(0.5)  # mapped is not yet painted
        subprocess.run(["import", "-window", "root", shot], env=inst.build.env(display.env),
                       check=True)
        subprocess.run(["xdotool", "key", "--window", display.window("Vostrel Updater"),
                        "Return"], env=inst.build.env(display.env), capture_output=True)
        _, err = stage.communicate(timeout=30)
        expect_fatal(subprocess.CompletedProcess(stage.args, stage.returncode, b"", err),
                     r"zembril_update.zembril", notice=True)
        check(os.path.getsize(shot) > 0, "no photograph")
    finally:
        display.close()


def windows_executable(inst):
    """The manifest and version resource are embedded, and the program
    imports nothing from outside the system."""
    if not inst.build.windows:
        raise Skip("no Windows executable in this build")
    with open(inst.build.shipped, "rb") as f:
        exe = f.read()
    for text in (b'level="asInvoker"', b"<longPathAware", b">UTF-8</activeCodePage>",
                 b"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", b"Microsoft.Windows.Common-Controls",
                 b">PerMonitorV2</dpiAwareness>"):
        check(text in exe, "the manifest lacks %r" % text)
    # The strict layer is in the test build only.
    mark = ".scanner-hold".encode("utf-16-le")
    check(mark not in exe, "the shipped program holds the strict layer")
    if inst.build.strict:
        with open(inst.build.updater, "rb") as f:
            check(mark in f.read(), "the program under test lacks the strict layer")
    for key in ("ProductName", "FileDescription", "FileVersion"):
        check(key.encode("utf-16-le") in exe, "the version resource lacks " + key)
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", inst.build.shipped],
                          capture_output=True, text=True, check=True).stdout
    dlls = sorted(set(re.findall(r"DLL Name: (\S+)", dump)))
    check(dlls == ["KERNEL32.dll", "msvcrt.dll"], "imports %r" % dlls)


SCENARIOS = [
    zip_named_on_the_command_line,
    tar_gz_by_default,
    both_defaults_use_the_zip,
    no_archive,
    arguments_are_passed_on_then_ignored,
    archive_inside_the_staging_folder_is_kept,
    upper_case_zip_ending_unpacks_nothing,
    archive_without_the_top_folder,
    gzip_of_plain_content,
    entry_climbing_out_is_refused,
    links_leading_out_change_nothing_outside,
    alias_of_the_staging_folder_is_refused,
    deep_trees,
    move_failure_then_rerun,
    refused_names_change_nothing,
    started_from_another_folder,
    other_names_of_the_first_stage,
    old_release_files_are_deleted,
    read_only_file_updated_twice,
    unicode_names_and_long_paths,
    sparse_file_from_gnu_tar,
    tar_gz_padded_with_zeros,
    tar_gz_followed_by_other_bytes,
    links_without_the_privilege,
    held_for_seconds_during_the_move,
    updater_old_held_by_a_scanner,
    long_installation_folder,
    console_signals_do_not_end_the_second_stage,
    notice_under_a_display,
    windows_executable,
]


def main():
    parser = arguments()
    parser.add_argument("--wine")
    parser.add_argument("--program")
    opts = parser.parse_args()
    build = Build(opts.bin, opts.wine, opts.program)
    return run_all(SCENARIOS, lambda scenario, root: scenario(Install(build, root)), opts.only)


if __name__ == "__main__":
    sys.exit(main())
