#!/usr/bin/env python3
"""Big inputs for the native build's second stage, end to end: an archive of
100,000 entries, a single entry of 5 GiB (zeros, so the archive stays
small), a sparse file of 5 GiB that is almost all hole, and names at and
past the system's length limits. Each must end
with the update installed or a clear failure, never with a crash. Peak
memory (GNU time's maximum resident set) and time are printed, not judged.

Long (a few minutes, about 6 GiB of free disk): run by `make stress`, not
by the test command.

usage: big_inputs.py --bin BUILD/bin [-k NAME] [--dir DIR]
"""

import os
import re
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import zlib

sys.dont_write_bytecode = True  # no cache folder in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Build, Install, archive, arguments, check, messages, run_all,  # noqa: E402
                     scenario, targz_archive, zip_archive)

GIB = 1 << 30


def measured_second_stage(inst, args=()):
    """Runs the second stage under GNU time; returns (result, peak KiB, s)."""
    inst.archive_size = sum(os.path.getsize(inst.p(n)) for n in os.listdir(inst.dir)
                            if n.startswith("zembril."))
    program = inst.second_stage_program(copy=True)
    report = inst.p("..", "time.txt")
    started = time.monotonic()
    r = subprocess.run(["/usr/bin/time", "-o", report, "-f", "%M", program] +
                       list(args), cwd=inst.dir, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=3600)
    seconds = time.monotonic() - started
    if r.returncode == 0:
        inst.wait_for_application()  # it writes into the folder: let it finish
    with open(report) as f:
        peak = int(f.read().split()[-1])
    os.remove(report)
    return r, peak, seconds


def figures(inst, peak, seconds):
    return "peak %d MiB, %.1f s, archive %.1f MiB" % (peak // 1024, seconds,
                                                       inst.archive_size / (1 << 20))


# --- 100,000 entries ----------------------------------------------------------

ENTRIES = 100_000


def many_names(count):
    return ["zembril/many/%03d/%05d.txt" % (i // 1000, i) for i in range(count)]


def many_entries(build, root, kind, count):
    inst = Install(build, root)
    path = inst.p("zembril." + kind)
    entries = [(name, name.encode()) for name in ["zembril/version.txt"] + many_names(count)]
    if kind == "zip":
        zip_archive(path, entries, stored_from=0)
    else:
        targz_archive(path, entries, level=1)
    r, peak, seconds = measured_second_stage(inst)
    note = figures(inst, peak, seconds)
    check(r.returncode == 0, "exit %d: %s" % (r.returncode, messages(r)[-1:]))
    last = many_names(count)[-1]
    check(inst.get(last[len("zembril/"):]) == last.encode(), "last entry missing")
    return note


# --- one entry of 5 GiB of zeros ------------------------------------------------

ZEROS = 5 * GIB
CHUNK = 1 << 20


def deflated_zeros(total):
    """A raw deflate stream of total zero bytes, made of one compressed chunk
    repeated: after a full flush the compressor starts afresh, so every
    chunk compresses to the same bytes."""
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    first = c.compress(b"\0" * CHUNK) + c.flush(zlib.Z_FULL_FLUSH)
    again = c.compress(b"\0" * CHUNK) + c.flush(zlib.Z_FULL_FLUSH)
    return first + again * (total // CHUNK - 1) + c.flush(zlib.Z_FINISH)


def crc_of_zeros(total):
    crc, block = 0, b"\0" * (64 * CHUNK)
    for _ in range(total // len(block)):
        crc = zlib.crc32(block, crc)
    return crc


def write_zip64_zeros(path, name, total):
    """One deflated entry of total zeros, with zip64 sizes: made by hand, as
    Python's zipfile would have to compress all 5 GiB itself."""
    data = deflated_zeros(total)
    crc = crc_of_zeros(total)
    name = name.encode()
    extra = struct.pack("<HHQQ", 1, 16, total, len(data))
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 8, 0, 0x21, crc, 0xFFFFFFFF,
                        0xFFFFFFFF, len(name), len(extra)) + name + extra
    central_extra = struct.pack("<HHQQQ", 1, 24, total, len(data), 0)
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 3 << 8 | 45, 45, 0, 8, 0, 0x21,
                          crc, 0xFFFFFFFF, 0xFFFFFFFF, len(name), len(central_extra), 0, 0, 0,
                          0o100644 << 16, 0xFFFFFFFF) + name + central_extra
    with open(path, "wb") as f:
        f.write(local)
        f.write(data)
        offset = f.tell()
        f.write(central)
        end64 = f.tell()
        f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 1, 1, len(central),
                            offset))
        f.write(struct.pack("<IIQI", 0x07064B50, 0, end64, 1))
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), 0xFFFFFFFF, 0))


def write_targz_zeros(path, name, total):
    """A tar archive of one entry of total zeros, gzipped as several members
    (one stream to the reader): one compressed gibibyte repeated."""
    header = tarfile.TarInfo(name)
    header.size = total
    head = header.tobuf(format=tarfile.GNU_FORMAT)
    gib = gzip_member(b"\0" * GIB)
    with open(path, "wb") as f:
        f.write(gzip_member(head))
        for _ in range(total // GIB):
            f.write(gib)
        f.write(gzip_member(b"\0" * 1024))


def gzip_member(data):
    c = zlib.compressobj(9, zlib.DEFLATED, 16 + 15)
    return c.compress(data) + c.flush()


def expect_zeros(path, total):
    check(os.path.getsize(path) == total, "%s holds %d bytes, want %d"
          % (path, os.path.getsize(path), total))
    with open(path, "rb") as f:
        for offset in (0, total // 2, total - CHUNK):
            f.seek(offset)
            check(f.read(CHUNK) == b"\0" * CHUNK, "%s: not zeros at %d" % (path, offset))


def five_gib_entry(build, root, kind):
    inst = Install(build, root)
    path = inst.p("zembril." + kind)
    (write_zip64_zeros if kind == "zip" else write_targz_zeros)(path, "zembril/zeros.bin", ZEROS)
    r, peak, seconds = measured_second_stage(inst)
    note = figures(inst, peak, seconds)
    check(r.returncode == 0, "exit %d: %s" % (r.returncode, messages(r)[-1:]))
    expect_zeros(inst.p("zeros.bin"), ZEROS)
    return note


# --- a sparse file of 5 GiB, almost all hole ---------------------------------------

def five_gib_sparse(build, root, fmt):
    """GNU tar --sparse keeps only the data of a file that is almost all hole;
    installing it costs neither its size in memory nor in writing: the holes
    stay holes."""
    inst = Install(build, root)
    src = os.path.join(root, "src")
    stretches = [(0, b"start" * 1000), (ZEROS // 2 + 12345, b"middle" * 1000),
                 (ZEROS - 4, b"end!")]
    os.makedirs(os.path.join(src, "zembril"))
    with open(os.path.join(src, "zembril/sparse.bin"), "wb") as f:
        f.truncate(ZEROS)
        for offset, data in stretches:
            f.seek(offset)
            f.write(data)
    subprocess.run(["tar", "--format=" + fmt, "--sparse", "-czf", inst.p("zembril.tar.gz"),
                    "zembril"], cwd=src, check=True)
    r, peak, seconds = measured_second_stage(inst)
    check(r.returncode == 0, "exit %d: %s" % (r.returncode, messages(r)[-1:]))
    path = inst.p("sparse.bin")
    check(os.path.getsize(path) == ZEROS, "size %d, want %d" % (os.path.getsize(path), ZEROS))
    with open(path, "rb") as f:
        for offset, data in stretches:
            f.seek(offset)
            check(f.read(len(data)) == data, "%r missing at %d" % (data[:8], offset))
        f.seek(GIB)
        check(f.read(CHUNK) == b"\0" * CHUNK, "no zeros in the hole")
    allocated = os.stat(path).st_blocks * 512
    check(allocated < 64 * CHUNK, "the holes take %d bytes on disk" % allocated)
    return figures(inst, peak, seconds) + ", %d KiB on disk" % (allocated >> 10)


# --- names at the limits ----------------------------------------------------------

def name_of(length, element=200):
    """An entry name of exactly length bytes below zembril/, in folders of
    element bytes."""
    rest = length - len("zembril/")
    parts = []
    while rest > element + 1:
        parts.append("d" * element)
        rest -= element + 1
    parts.append("f" * rest)
    return "zembril/" + "/".join(parts)


def read_below(folder, rel):
    """rel's content, opened relative to folder: the absolute path may be
    longer than the system takes."""
    dir_fd = os.open(folder, os.O_RDONLY)
    try:
        fd = os.open(rel, os.O_RDONLY, dir_fd=dir_fd)
        with os.fdopen(fd, "rb") as f:
            return f.read()
    except OSError:
        return None
    finally:
        os.close(dir_fd)


def names_at_the_limits(build, root):
    """The longest element (255 bytes) and the longest path the system takes
    (4,095 bytes, the staging folder's included) are installed; past those
    the system refuses, and names over 4,096 bytes (up to a zip name's 65,535
    or a pax path's megabyte) are refused before any folder is looked at."""
    name255 = "n" * 255
    longest = name_of(4095 - len("zembril_update/"))
    cases = [
        # kind, entries, exit status, message pattern for a failure
        ("zip", [("zembril/" + name255, b"255"), (longest, b"deep")], 0, None),
        ("tar.gz", [("zembril/" + name255, b"255"), (longest, b"deep")], 0, None),
        ("zip", [("zembril/" + "n" * 256, b"256")], 1,
         r"^Create file zembril_update/zembril/n{256}: .*File name too long$"),
        ("zip", [(name_of(4096 - len("zembril_update/")), b"4k")], 1, r"File name too long$"),
        ("zip", [(name_of(4097), b"4k")], 1, r"^Refuse entry .*longer than 4096 bytes$"),
        ("zip", [("zembril/" + "x/" * 32_700 + "y", b"64k")], 1, r"longer than 4096 bytes$"),
        ("tar.gz", [("zembril/" + "p/" * 500_000 + "q", b"1m")], 1, r"longer than 4096 bytes$"),
        ("tar.gz", [("zembril/" + "p/" * 600_000 + "q", b"1m")], 1,
         r"^Read tar stream: extended header of \d+ bytes exceeds 1 MiB$"),
    ]
    notes = []
    for kind, entries, status, pattern in cases:
        case_root = tempfile.mkdtemp(dir=root)
        inst = Install(build, case_root)
        path = inst.p("zembril." + kind)
        archive(path, entries)
        r, peak, _ = measured_second_stage(inst)
        size = max(len(n) for n, _ in entries)
        check(r.returncode == status, "%s, name of %d bytes: exit %d, want %d: %s"
              % (kind, size, r.returncode, status, [m[:200] for m in messages(r)[-1:]]))
        if pattern:
            last = messages(r)[-1]
            check(re.search(pattern, last), "%s, name of %d bytes: %s" % (kind, size, last[:200]))
            check(inst.get("version.txt") == b"1", "installed after a failure")
        else:
            check(inst.get(name255) == b"255" and read_below(inst.dir, longest[8:]) == b"deep",
                  "not installed")
        notes.append("%d:%dM" % (size, peak // 1024))
        subprocess.run(["rm", "-rf", case_root], check=True)
    return "name bytes:peak memory " + " ".join(notes)


SCENARIOS = [
    names_at_the_limits,
    # Three sizes of zip, to show time and memory growing linearly.
    scenario("many_entries_zip_25k", many_entries, "zip", ENTRIES // 4),
    scenario("many_entries_zip_50k", many_entries, "zip", ENTRIES // 2),
    scenario("many_entries_zip", many_entries, "zip", ENTRIES),
    scenario("many_entries_tar_gz", many_entries, "tar.gz", ENTRIES),
    scenario("five_gib_entry_zip", five_gib_entry, "zip"),
    scenario("five_gib_entry_tar_gz", five_gib_entry, "tar.gz"),
    scenario("five_gib_sparse_posix", five_gib_sparse, "posix"),
    scenario("five_gib_sparse_gnu", five_gib_sparse, "gnu"),
]


def main():
    parser = arguments()
    parser.add_argument("--dir", help="where to work (needs about 6 GiB free)")
    opts = parser.parse_args()
    build = Build(opts.bin, None)
    return run_all(SCENARIOS, lambda each, root: each(build, root), opts.only,
                   prefix="updater-big-", base=opts.dir)


if __name__ == "__main__":
    sys.exit(main())
