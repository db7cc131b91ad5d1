"""What the end-to-end scenario scripts share; it tests nothing itself.

One runner for both builds (the native programs as they are, the Windows
ones through the Wine wrapper, with paths as Windows names them), one
archive writer (zip and tar.gz, from a list of entries), an installation
folder with a stand-in application, the one pattern of a log line, one wait,
one snapshot of a folder, the check of an installation after a kill, and
the loop that runs a table of scenarios, each in a fresh folder.
"""

import argparse
import hashlib
import io
import os
import re
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import time
import traceback
import zipfile

NOTICE = "Update failed. Please close the running instance and run the updater again."


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait(ready, timeout=30, step=0.05):
    """Polls ready() until it holds (True) or timeout seconds pass (False)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if ready():
            return True
        time.sleep(step)
    return False


# --- running the programs -----------------------------------------------------

class Build:
    """How to run the programs of the build under test."""

    def __init__(self, bin_dir, wine, program=None):
        self.bin = os.path.abspath(bin_dir)
        self.shipped = os.path.join(self.bin, "updater.exe")  # its name in every build
        self.updater = os.path.abspath(program) if program else self.shipped
        self.strict = program is not None
        self.wine = os.path.abspath(wine) if wine else None
        self.windows = wine is not None
        self.ext = ".exe" if self.windows else ""

    def helper(self, name):
        return os.path.join(self.bin, name + self.ext)

    def command(self, program, args):
        return ([self.wine] if self.wine else []) + [program] + list(args)

    def env(self, extra=None):
        env = dict(os.environ)
        env.pop("DISPLAY", None)  # no notice can wait for a click
        env.update(extra or {})
        return env

    def run(self, program, args=(), cwd=None, timeout=60, env=None):
        return subprocess.run(self.command(program, args), cwd=cwd, env=self.env(env),
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=timeout)

    def start(self, program, args=(), cwd=None, env=None, stderr=subprocess.DEVNULL):
        return subprocess.Popen(self.command(program, args), cwd=cwd, env=self.env(env),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=stderr)

    def path(self, linux_path):
        """A path as the program under test sees it: Wine shows the Unix root
        as drive Z:."""
        if not self.windows:
            return linux_path
        return "Z:" + linux_path.replace("/", "\\")

    @property
    def os_name(self):
        return "windows" if self.windows else sys.platform


# --- what the programs say --------------------------------------------------

LINE = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)$")


def text_of(result):
    return result.stderr.decode("utf-8", "replace")


def log_messages(text):
    """The messages of the log lines in text, without their time stamps."""
    return [m.group(1) for m in map(LINE.match, text.splitlines()) if m]


def messages(result):
    return log_messages(text_of(result))


def result_is_windows(result):
    return result.args[0].endswith("wine-run")


def expect_fatal(result, message_re, notice):
    """Exit status 1, a last log line matching message_re, and the notice
    shown or not; returns the log's messages."""
    msgs = messages(result)
    text = text_of(result)
    check(result.returncode == 1, "exit status %d, want 1; stderr:\n%s"
          % (result.returncode, text))
    check(msgs and re.search(message_re, msgs[-1]),
          "last log line %r does not match %r; output:\n%s"
          % (msgs[-1] if msgs else None, message_re, text))
    # The POSIX build shows the notice on standard error; under Wine without a
    # display the box cannot appear, and nothing is printed for it.
    if notice and not result_is_windows(result):
        check("Vostrel Updater\n" + NOTICE + "\n\n" in text, "no notice on stderr:\n" + text)
    if not notice:
        check(NOTICE not in text, "an unexpected notice:\n" + text)
    return msgs


# --- archives ---------------------------------------------------------------

class Link:
    """The content of a symbolic link entry."""

    def __init__(self, target):
        self.target = target


def zip_archive(path, entries, names_as_given=False, dos=False, stored_from=None, level=None):
    """entries: (name, content) pairs; content None makes a folder entry, a
    tuple (bytes, mode) gives Unix permission bits, a Link a symbolic link.
    dos: made on MS-DOS, with attribute bits instead of modes. Files of
    stored_from bytes or more are stored (quick to make); level is zlib's."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, content in entries:
            info = zip_info(name, content, names_as_given, dos)
            if isinstance(content, Link):
                z.writestr(info, content.target)
                continue
            data = b"" if content is None else content[0] if isinstance(content, tuple) \
                else content
            if content is not None:
                stored = stored_from is not None and len(data) >= stored_from
                info.compress_type = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
            z.writestr(info, data, compresslevel=level)


def zip_info(name, content, names_as_given, dos):
    """The header of one entry of zip_archive."""
    folder = content is None
    info = zipfile.ZipInfo(name if names_as_given or not folder else name + "/")
    info.create_system = 0 if dos else 3
    if dos:
        info.external_attr = 0x10 if folder else 0x20
    elif isinstance(content, Link):
        info.external_attr = 0o120777 << 16
    elif folder:
        info.external_attr = (0o40755 << 16) | 0x10
    else:
        mode = content[1] if isinstance(content, tuple) else 0o644
        info.external_attr = (0o100000 | mode) << 16
    return info


def targz_archive(path, entries, level=9):
    """entries as for zip_archive; level is gzip's."""
    with tarfile.open(path, "w:gz", compresslevel=level, format=tarfile.PAX_FORMAT) as t:
        for name, content in entries:
            info = tarfile.TarInfo(name)
            if isinstance(content, Link):
                info.type = tarfile.SYMTYPE
                info.linkname = content.target
                t.addfile(info)
                continue
            if content is None:
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
                t.addfile(info)
                continue
            mode = 0o644
            if isinstance(content, tuple):
                content, mode = content
            info.size = len(content)
            info.mode = mode
            t.addfile(info, io.BytesIO(content))


def archive(path, entries, **options):
    """A zip or a tar.gz of entries, as path's ending says."""
    (zip_archive if path.endswith(".zip") else targz_archive)(path, entries, **options)


def release(version, extra=()):
    """The entries of a release of the stand-in application."""
    return [("zembril", None),
            ("zembril/version.txt", version.encode()),
            ("zembril/lib/core.dll", b"core " + version.encode()),
            ("zembril/data/readme.txt", b"readme " + version.encode())] + list(extra)


# --- folders ------------------------------------------------------------------

def content(path):
    with open(path, "rb") as f:
        return f.read()


def digest_and_read_only(path):
    """A file as the kill checks compare it: its SHA-1 (the trees are big)
    and whether it is read-only."""
    return hashlib.sha1(content(path)).hexdigest(), not os.stat(path).st_mode & 0o200


def snapshot(root, fingerprint=content, ignore=()):
    """Every folder and file below root, by relative path: folders (and links
    to them) as "<dir>", files as fingerprint(path)."""
    out = {}
    for folder, dirs, names in os.walk(root):
        for name in dirs + names:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            if rel in ignore:
                continue
            out[rel] = "<dir>" if os.path.isdir(path) else fingerprint(path)
    return out


def state(root):
    """What a kill check compares: the snapshot by digests, without the
    application's record (its start is checked on its own)."""
    return snapshot(root, digest_and_read_only, ignore=("standin.record",))


def describe_difference(got, want):
    lines = []
    for rel in sorted(set(got) | set(want)):
        if got.get(rel) != want.get(rel):
            lines.append("  %s: have %s, want %s" % (rel, got.get(rel, "nothing"),
                                                     want.get(rel, "nothing")))
    return "\n".join(lines[:20]) + ("\n  ..." if len(lines) > 20 else "")


# --- the installation folder ------------------------------------------------

class Install:
    def __init__(self, build, root, folder="install"):
        self.build = build
        self.root = root
        self.dir = os.path.join(root, folder)
        os.makedirs(self.dir)
        shutil.copy(build.updater, self.p("updater.exe"))
        shutil.copy(build.helper("standin"), self.p("fornalt.exe"))
        self.put("version.txt", b"1")
        self.put("lib/core.dll", b"core 1")
        self.put("stale.dll", b"stale")
        self.put("crash.dmp", b"dump")
        self.put("user/settings.cfg", b"mine")

    def p(self, *parts):
        return os.path.join(self.dir, *parts)

    def put(self, rel, data, mode=0o644):
        path = self.p(rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if os.path.exists(path):
            os.chmod(path, 0o644)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)

    def get(self, rel):
        try:
            return content(self.p(rel))
        except OSError:
            return None

    def exists(self, rel):
        return os.path.lexists(self.p(rel))

    def remove(self, rel):
        if self.exists(rel):
            os.remove(self.p(rel))

    def snapshot(self):
        return snapshot(self.dir)

    def snapshot_but_the_second_stage(self):
        """The folder as before a second stage run: its copy set aside."""
        after = self.snapshot()
        after.pop("updater.old", None)
        return after

    def record(self):
        data = self.get("standin.record")
        return data.decode() if data is not None else None

    def run_first_stage(self, args=(), name="updater.exe", cwd=None):
        """Runs the first stage and returns its result; the chain goes on."""
        program = self.p(name)
        if name != "updater.exe":
            shutil.copy(self.p("updater.exe"), program)
        return self.build.run(program, args, cwd=cwd or self.dir)

    def second_stage_program(self, copy):
        """The second stage's program; copy: made afresh from updater.exe."""
        if copy:
            # Copied aside and renamed: an earlier updater.old may still be ending.
            shutil.copy(self.p("updater.exe"), self.p("updater.old.part"))
            os.replace(self.p("updater.old.part"), self.p("updater.old"))
        return self.p("updater.old")

    def run_second_stage(self, args=(), env=None, timeout=60, copy=True):
        """Runs the second stage itself and waits for it."""
        return self.build.run(self.second_stage_program(copy), args, cwd=self.dir, env=env,
                              timeout=timeout)

    def start_second_stage(self, env=None, copy=True, stderr=subprocess.DEVNULL):
        return self.build.start(self.second_stage_program(copy), [], cwd=self.dir, env=env,
                                stderr=stderr)

    def wait_for_application(self, timeout=30):
        check(wait(lambda: self.record() is not None, timeout),
              "the application was not started within %d s" % timeout)
        return self.record()


def expect_updated(inst, version, started_in=None, check_cwd=True):
    record = inst.wait_for_application()
    check("version %s" % version in record, "application found:\n" + record)
    check("arg ./fornalt.exe\n" in record and record.count("arg ") == 1,
          "application arguments:\n" + record)
    cwd = inst.build.path(started_in or inst.dir)
    check(not check_cwd or "cwd %s\n" % cwd in record,
          "application working directory (want %s):\n%s" % (cwd, record))
    check(inst.get("lib/core.dll") == b"core " + version.encode(), "lib/core.dll not updated")
    check(inst.get("user/settings.cfg") == b"mine", "a file of the user was touched")
    for gone in ("stale.dll", "crash.dmp", "zembril_update", "zembril.zip", "zembril.tar.gz"):
        check(not inst.exists(gone), gone + " is still there")


# --- kills ------------------------------------------------------------------

class Outside:
    """A folder beside the installation folder that nothing may touch."""

    def __init__(self, root):
        self.dir = os.path.join(root, "outside")
        os.makedirs(self.dir)
        with open(os.path.join(self.dir, "keep.txt"), "wb") as f:
            f.write(b"not the updater's")
        self.before = state(self.dir)

    def expect_unchanged(self, what):
        check(state(self.dir) == self.before, what + ": a file outside the installation changed")


def kill_from_outside(inst, delay, env=None):
    """Starts the second stage, kills it with SIGKILL after delay seconds (on
    Windows what TerminateProcess does to its Wine process) and returns its
    exit status. Killed too late, the application runs: it is let end."""
    stage = inst.start_second_stage(env)
    time.sleep(delay)
    stage.send_signal(signal.SIGKILL)
    status = stage.wait()
    if status == 0:
        inst.wait_for_application(timeout=60)
    return status


def rerun_to_completion(inst, want, outside, what, rerun):
    """rerun(inst) runs the second stage again: it must end well and leave
    the installation as want, byte for byte."""
    inst.remove("standin.record")
    r = rerun(inst)
    check(r.returncode == 0, "%s, then the re-run ended with %d: %s"
          % (what, r.returncode, messages(r)))
    inst.wait_for_application(timeout=60)
    got = state(inst.dir)
    check(got == want, "%s, then after the re-run the installation differs:\n%s"
          % (what, describe_difference(got, want)))
    outside.expect_unchanged(what)


def expect_after_a_kill(inst, archive, want, outside, what, rerun):
    """After a kill: nothing outside changed; with the archive still there,
    a re-run completes the update; with it gone, the update is complete
    already and a re-run finds nothing to do."""
    outside.expect_unchanged(what)
    if inst.exists(archive):
        rerun_to_completion(inst, want, outside, what, rerun)
        return
    got = state(inst.dir)
    check(got == want, what + ": the archive is gone, but the update is not complete:\n" +
          describe_difference(got, want))
    r = rerun(inst)
    check(r.returncode == 1 and messages(r)[-1:] == ["no update"],
          what + ", then the re-run: %d %s" % (r.returncode, messages(r)))
    check(state(inst.dir) == want, what + ": the re-run changed the installation")


# --- running a table of scenarios ---------------------------------------------

def scenario(name, function, *args, **options):
    """The row of a table: function called with its scenario's arguments and
    then args and options, under name."""
    def run(*given):
        return function(*given, *args, **options)
    run.__name__ = name
    return run


def arguments():
    """The options every scenario script takes; each adds its own."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin folder")
    parser.add_argument("-k", dest="only", help="only the scenarios whose name holds this")
    return parser


def run_all(scenarios, run, only=None, prefix="updater-scenario-", base=None):
    """Runs each scenario (those whose name holds only, when given) in a fresh
    folder under base: run(scenario, root) returns a note or None. Prints one
    line per scenario and a summary; returns the exit status."""
    passed = failed = skipped = 0
    for each in scenarios:
        if only and only not in each.__name__:
            continue
        root = tempfile.mkdtemp(prefix=prefix, dir=base)
        started = time.monotonic()
        try:
            note = run(each, root)
            passed += 1
            print("ok   %-45s %5.1fs  %s" % (each.__name__, time.monotonic() - started,
                                            note or ""))
        except Skip as e:
            skipped += 1
            print("skip %-45s %s" % (each.__name__, e))
        except Exception as e:  # one scenario's failure must not hide the others
            failed += 1
            print("FAIL %s: %s" % (each.__name__, e))
            if not isinstance(e, Failure):
                traceback.print_exc()
        finally:
            subprocess.run(["chmod", "-R", "u+w", root])
            shutil.rmtree(root, ignore_errors=True)
        sys.stdout.flush()
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 1 if failed or not passed else 0
