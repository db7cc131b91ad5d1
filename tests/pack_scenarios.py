#!/usr/bin/env python3
"""End-to-end scenarios of zembril-pack, the vendor's program: a release
folder packed, then installed by the real updater byte for byte; the same
folder packed twice to the same bytes; names refused before anything is
written; and `check` on a table of archives made by real tools (zip, 7z,
bsdtar, GNU tar, gzip, Python), each also installed by the updater, whose
outcome must agree with the verdict.

The same table runs against the native build and, through the Wine wrapper,
against the Windows build.

usage: pack_scenarios.py --bin BUILD/bin [--wine tools/wine-run [--program UPDATER]] [-k NAME]
"""

import json
import os
import shutil
import stat
import subprocess
import sys
import tarfile
import zipfile

sys.dont_write_bytecode = True  # no cache folder in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Build, Install, Skip, arguments, check, run_all, snapshot,  # noqa: E402
                     zip_archive)


class Pack:
    def __init__(self, build):
        self.build = build
        self.program = os.path.join(build.bin, "zembril-pack.exe" if build.windows
                                    else "zembril-pack")

    def run(self, args, cwd, env=None):
        """args: strings, or ("path", linux_path) for a path the program sees."""
        given = [self.build.path(a[1]) if isinstance(a, tuple) else a for a in args]
        return self.build.run(self.program, given, cwd=cwd, env=env, timeout=300)

    def pack(self, folder, out, *more, env=None):
        return self.run(["pack", ("path", folder), "-o", ("path", out)] + list(more),
                        cwd=os.path.dirname(out), env=env)

    def check(self, archive, *more):
        return self.run(["check", ("path", archive)] + list(more), cwd=os.path.dirname(archive))


def text(result):
    return (result.stdout + result.stderr).decode("utf-8", "replace")


def write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def make_release(root):
    """A release folder with what an update carries: nested folders, an
    executable, a read-only file, a file too big to be kept in memory while
    packed, a long path (past the 100 bytes of a tar name) and a non-ASCII name."""
    rel = os.path.join(root, "release")
    write(os.path.join(rel, "fornalt.exe"), b"MZ program " * 1000, 0o755)
    write(os.path.join(rel, "lib", "core.dll"), os.urandom(70000))
    write(os.path.join(rel, "data", "readonly.txt"), b"do not touch\n", 0o444)
    write(os.path.join(rel, "data", "empty.txt"), b"")
    write(os.path.join(rel, "data", "caf\u00e9 \u00fcber.txt".encode().decode()), b"utf-8 name\n")
    big = b"".join(b"line %d of a big file\n" % i for i in range(900000))  # about 20 MB
    write(os.path.join(rel, "assets", "big.pak"), big)
    deep = os.path.join(rel, *(["folder-with-a-long-name"] * 6), "leaf.txt")
    write(deep, b"deep\n")
    return rel


def content_and_mode(path):
    st = os.lstat(path)
    with open(path, "rb") as f:
        return f.read(), bool(st.st_mode & stat.S_IWUSR), bool(st.st_mode & stat.S_IXUSR)


def tree(root):
    """{relative path: (content, writable, executable)} of the files below root."""
    return {rel: v for rel, v in snapshot(root, content_and_mode).items() if v != "<dir>"}


# --- pack, then install -----------------------------------------------------

def packed_release_installs_byte_for_byte(build, root):
    rel = make_release(root)
    pack = Pack(build)
    for name in ("zembril.zip", "zembril.tar.gz"):
        inst = Install(build, os.path.join(root, name + "-install"))
        out = inst.p(name)
        result = pack.pack(rel, out)
        check(result.returncode == 0, "pack %s failed:\n%s" % (name, text(result)))
        check(not [f for f in os.listdir(inst.dir) if f.endswith(".part")],
              "a temporary file was left behind")
        os.remove(inst.p("fornalt.exe"))  # the release delivers its own
        run = inst.run_second_stage()
        check(run.returncode == 0, "the update with %s failed:\n%s" % (name, text(run)))
        want = tree(rel)
        got = {k: v for k, v in tree(inst.dir).items() if k in want}
        for path, (content, writable, executable) in want.items():
            check(path in got, "%s: %s not installed" % (name, path))
            check(got[path][0] == content, "%s: %s differs" % (name, path))
            check(got[path][1] == writable, "%s: %s writable is %s, want %s"
                  % (name, path, got[path][1], writable))
            if not build.windows:
                check(got[path][2] == executable, "%s: %s executable bit lost" % (name, path))
        check(not os.path.exists(inst.p(name)), "%s: the default archive was not deleted" % name)
    return "%d files each" % len(tree(rel))


def same_folder_packs_to_the_same_bytes(build, root):
    rel = make_release(root)
    pack = Pack(build)
    out = os.path.join(root, "out")
    os.makedirs(out)
    for name in ("a.zip", "a.tar.gz"):
        first, second = os.path.join(out, "1" + name), os.path.join(out, "2" + name)
        check(pack.pack(rel, first).returncode == 0, "pack failed")
        # Other times on disk, and another time of packing, change nothing.
        for folder, _, names in os.walk(rel):
            for n in names:
                os.utime(os.path.join(folder, n), (1e9, 1e9))
        check(pack.pack(rel, second).returncode == 0, "pack failed")
        with open(first, "rb") as a, open(second, "rb") as b:
            check(a.read() == b.read(), "%s: two packs of one folder differ" % name)
        third = os.path.join(out, "3" + name)
        check(pack.pack(rel, third, env={"SOURCE_DATE_EPOCH": "1700000000"}).returncode == 0,
              "pack with SOURCE_DATE_EPOCH failed")
        with open(first, "rb") as a, open(third, "rb") as b:
            check(a.read() != b.read(), "%s: SOURCE_DATE_EPOCH changed nothing" % name)
    with zipfile.ZipFile(os.path.join(out, "3a.zip")) as z:
        check(z.infolist()[0].date_time == (2023, 11, 14, 22, 13, 20),
              "stored time %s" % (z.infolist()[0].date_time,))
    with tarfile.open(os.path.join(out, "3a.tar.gz")) as t:
        check(t.getmembers()[0].mtime == 1700000000, "tar mtime")
    with zipfile.ZipFile(os.path.join(out, "1a.zip")) as z:
        names = z.namelist()
        check(names == sorted(names) and names[0] == "zembril/", "entries: %s" % names[:3])
    return None


def refused_names_write_nothing(build, root):
    pack = Pack(build)
    cases = [
        (["aux.txt"], "aux.txt", "reserved device name"),
        (["notes."], "notes.", "ends in a dot"),
        (["a:b"], "a:b", ":"),
        (["Readme.txt", "README.txt"], "README.txt", "for one name"),
    ]
    if build.windows:
        cases = cases[:1]  # the others cannot even be made through Wine's file names
    for i, (names, shown, why) in enumerate(cases):
        rel = os.path.join(root, "release%d" % i)
        write(os.path.join(rel, "ok.txt"), b"ok")
        for n in names:
            write(os.path.join(rel, "sub", n), b"x")
        out = os.path.join(root, "out%d" % i, "zembril.zip")
        os.makedirs(os.path.dirname(out))
        result = pack.pack(rel, out)
        check(result.returncode == 1, "%s: pack exit status %d" % (names, result.returncode))
        # Through Wine a device name cannot even be looked at: the failure names it.
        check(shown in text(result) and (why in text(result) or build.windows),
              "%s: message:\n%s" % (names, text(result)))
        check(os.listdir(os.path.dirname(out)) == [], "%s: something was written" % names)
    return None


def links_only_when_asked(build, root):
    if build.windows:
        raise Skip("Wine makes no symbolic links")
    rel = os.path.join(root, "release")
    write(os.path.join(rel, "real.txt"), b"real")
    os.symlink("real.txt", os.path.join(rel, "link.txt"))
    pack = Pack(build)
    plain, linked = os.path.join(root, "plain.zip"), os.path.join(root, "linked.zip")
    check(pack.pack(rel, plain).returncode == 0, "pack failed")
    with zipfile.ZipFile(plain) as z:
        check(z.read("zembril/link.txt") == b"real", "without --links the link is a copy")
    result = pack.pack(rel, linked, "--links")
    check(result.returncode == 0 and "privilege" in text(result), text(result))
    inst = Install(build, os.path.join(root, "i"))
    shutil.copy(linked, inst.p("zembril.zip"))
    check(inst.run_second_stage().returncode == 0, "update failed")
    check(os.readlink(inst.p("link.txt")) == "real.txt", "link not installed")
    return None


def usage(build, root):
    pack = Pack(build)
    result = pack.run(["--help"], cwd=root)
    check(result.returncode == 0 and b"check ARCHIVE" in result.stdout, text(result))
    for args in ([], ["pack"], ["pack", root], ["pack", root, "-o", "x.rar"], ["frob"],
                 ["check"], ["check", "a", "b"], ["check", "a.zip", "--bogus"]):
        result = pack.run(args, cwd=root)
        check(result.returncode == 2 and b"usage:" in result.stderr,
              "%s: status %d\n%s" % (args, result.returncode, text(result)))
    result = pack.run(["check", "missing.zip"], cwd=root)
    check(result.returncode == 1 and b"missing.zip: " in result.stderr, text(result))
    return None


# --- check against the updater ----------------------------------------------

def tool(args, cwd):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def source(root, files=(("zembril/version.txt", b"2"), ("zembril/lib/core.dll", b"core 2"))):
    src = os.path.join(root, "src")
    for name, data in files:
        write(os.path.join(src, name), data)
    return src


def by_zip(root, files=None, out="zembril.zip", *opts):
    src = source(root, files) if files else source(root)
    tool(["zip", "-r", "-q"] + list(opts) + [os.path.join(root, out), "."], src)
    return os.path.join(root, out)


def by_tool(args_of, out, files=None):
    def make(root):
        src = source(root, files) if files else source(root)
        os.makedirs(os.path.join(src, "zembril", "nothing"))
        tool(args_of(os.path.join(root, out)), src)
        return os.path.join(root, out)
    return make


def by_python_zip(entries, out="zembril.zip", dos=False):
    def make(root):
        path = os.path.join(root, out)
        zip_archive(path, entries, dos=dos, stored_from=0)
        return path
    return make


def sparse_tar(root):
    src = os.path.join(root, "src")
    os.makedirs(os.path.join(src, "zembril"))
    write(os.path.join(src, "zembril", "version.txt"), b"2")
    with open(os.path.join(src, "zembril", "holes.bin"), "wb") as f:
        f.seek(4 << 20)
        f.write(b"end")
    out = os.path.join(root, "zembril.tar.gz")
    tool(["tar", "--sparse", "--format=pax", "-czf", out, "zembril"], src)
    return out


def gzip_of_text(root):
    out = os.path.join(root, "zembril.tar.gz")
    write(os.path.join(root, "notes.txt"), b"just text\n" * 100)
    with open(out, "wb") as f:
        subprocess.run(["gzip", "-c", os.path.join(root, "notes.txt")], stdout=f, check=True)
    return out


def symlink_zip(root):
    src = source(root)
    os.symlink("version.txt", os.path.join(src, "zembril", "current.txt"))
    out = os.path.join(root, "zembril.zip")
    tool(["zip", "-r", "-q", "-y", out, "."], src)
    return out


TOP = (("zembril/version.txt", b"2"),)
BIG = TOP + (("zembril/words.txt", b"compressible words " * 1000),)

# name, maker, verdict (0 installs, 1 fails, None: whatever the updater does,
# for rules that other work is changing), words the report must hold.
TABLE = [
    ("good zip -r", lambda r: by_zip(r), 0, []),
    ("good GNU tar", by_tool(lambda o: ["tar", "-czf", o, "zembril"], "zembril.tar.gz"), 0, []),
    ("good bsdtar", by_tool(lambda o: ["bsdtar", "-czf", o, "zembril"], "zembril.tar.gz"), 0, []),
    ("good 7z zip", by_tool(lambda o: ["7z", "a", "-tzip", "-bd", o, "zembril"], "zembril.zip"),
     0, []),
    ("good Python zip", by_python_zip(TOP), 0, []),
    ("no top folder", lambda r: by_zip(r, (("version.txt", b"2"), ("lib/core.dll", b"c"))), 1,
     ["top folder"]),
    ("backslash names made on Windows",
     by_python_zip((("zembril\\version.txt", b"2"), ("zembril\\lib\\core.dll", b"c")),
                   dos=True), 0, []),
    ("device name", lambda r: by_zip(r, TOP + (("zembril/aux.txt", b"x"),)), 1,
     ["aux.txt", "reserved device name"]),
    ("trailing dot", by_tool(lambda o: ["tar", "-czf", o, "zembril"], "zembril.tar.gz",
                             TOP + (("zembril/notes.", b"x"),)), 1, ["notes.", "dot"]),
    ("colon", by_tool(lambda o: ["bsdtar", "-czf", o, "zembril"], "zembril.tar.gz",
                      TOP + (("zembril/a:b", b"x"),)), 1, ["a:b"]),
    ("short name", by_python_zip(TOP + (("zembril/FORNAL~1.EXE", b"x"),)), None, []),
    ("climbs out", by_python_zip(TOP + (("../outside.txt", b"x"),)), 1, ["leaves"]),
    ("letter case", lambda r: by_zip(r, TOP + (("zembril/Read.txt", b"1"),
                                               ("zembril/READ.txt", b"2"))), 0,
     ["for one file"]),
    ("symbolic link", symlink_zip, None, ["symbolic link", "privilege"]),
    ("sparse file", sparse_tar, 0, []),
    ("bzip2 method", lambda r: by_zip(r, BIG, "zembril.zip", "-Z", "bzip2"), 1,
     ["compression method 12"]),
    ("LZMA by 7z", by_tool(lambda o: ["7z", "a", "-tzip", "-mm=LZMA", "-bd", o, "zembril"],
                           "zembril.zip", BIG), 1, ["compression method 14"]),
    ("gzip of text", gzip_of_text, 1, ["not a tar archive"]),
    ("upper-case ending", lambda r: by_zip(r, None, "zembril.ZIP"), 1, [".zip"]),
    ("old release files", lambda r: by_zip(r, TOP + (("zembril/zembril.exe", b"old"),
                                                     ("zembril/zembril.png", b"old"))), 0,
     ["clean-up"]),
    ("loose libraries and dumps", lambda r: by_zip(r, TOP + (("zembril/new.dll", b"d"),
                                                             ("zembril/crash.dmp", b"d"))), 0,
     ["purge"]),
    ("empty folder", by_tool(lambda o: ["tar", "-czf", o, "zembril"],
                             "zembril.tar.gz"), 0, ["empty folder"]),
    ("outside the top folder", lambda r: by_zip(r, TOP + (("extra/other.txt", b"x"),)), 0,
     ["outside the top folder"]),
]


def check_agrees_with_the_updater(build, root):
    pack = Pack(build)
    rows = []
    for name, make, verdict, words in TABLE:
        if name == "symbolic link" and build.windows:
            continue  # Wine makes no links, and Unix links must not meet the Windows build
        case = os.path.join(root, "case-%d" % len(rows))
        os.makedirs(case)
        archive = make(case)
        result = pack.check(archive)
        report = text(result)
        check(result.returncode in (0, 1), "%s: check status %d\n%s"
              % (name, result.returncode, report))
        as_json = json.loads(pack.check(archive, "--json").stdout)
        check(as_json["installs"] == (result.returncode == 0), "%s: --json disagrees" % name)
        if verdict is not None:
            check(result.returncode == verdict, "%s: check says %d, want %d\n%s"
                  % (name, result.returncode, verdict, report))
        for word in words:
            check(word in report, "%s: report lacks %r:\n%s" % (name, word, report))
        inst = Install(build, os.path.join(case, "i"))
        shutil.copy(archive, inst.p(os.path.basename(archive)))
        run = inst.run_second_stage([os.path.basename(archive)])
        check(run.returncode == result.returncode,
              "%s: check says %d, the updater ends with %d\n%s\n%s"
              % (name, result.returncode, run.returncode, report, text(run)))
        rows.append("%s=%d" % (name, result.returncode))
    return "%d archives" % len(rows)


SCENARIOS = [
    packed_release_installs_byte_for_byte,
    same_folder_packs_to_the_same_bytes,
    refused_names_write_nothing,
    links_only_when_asked,
    usage,
    check_agrees_with_the_updater,
]


def main():
    parser = arguments()
    parser.add_argument("--wine")
    parser.add_argument("--program", help="the updater to run (default: BIN/updater.exe)")
    opts = parser.parse_args()
    build = Build(opts.bin, opts.wine, opts.program)
    return run_all(SCENARIOS, lambda scenario, root: scenario(build, root), opts.only,
                   prefix="pack-scenario-")


if __name__ == "__main__":
    sys.exit(main())
