#!/usr/bin/env python3
"""Makes the seed corpora of the fuzz targets with the real tools.

Usage: make-seeds.py OUTDIR

OUTDIR gets one folder per target (zip_reader, tar_reader, gzip_stream,
unpack) of small archives made by Info-ZIP zip, bsdtar, GNU tar, gzip and
Python's zipfile, tarfile and gzip from a tiny tree: each seed stays small,
so that the fuzzer spends its time on structure, not on content.
"""

import gzip
import io
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile
import zlib

# The archive tests' fixtures are made of the same samples.
sys.dont_write_bytecode = True  # no cache folder in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "fixtures"))
from samples import (bsdtar_zip, commented, descriptors_zip, dos_zip, infozip,  # noqa: E402
                     put, run, sparse_tars, stubbed, tar_gz)


def make_tree(root):
    put(root, "zembril/a.txt", "alpha\n")
    put(root, "zembril/empty", b"")
    put(root, "zembril/ro.txt", "read only\n", 0o444)
    put(root, "zembril/lib/x.dll", "x" * 300)
    put(root, "zembril/ünï/名.txt", "utf-8\n")
    put(root, "zembril/" + "d" * 70 + "/" + "f" * 60 + ".txt", "long\n")
    os.makedirs(os.path.join(root, "zembril/emptydir"))
    os.symlink("a.txt", os.path.join(root, "zembril/to-a"))
    os.symlink("lib", os.path.join(root, "zembril/to-lib"))
    os.link(os.path.join(root, "zembril/a.txt"), os.path.join(root, "zembril/hard.txt"))


def zips(tree, out):
    infozip(out, tree, "infozip.zip")
    infozip(out, tree, "infozip-links.zip", "-y")
    infozip(out, tree, "infozip-stored.zip", "-0")
    commented(out, "infozip.zip", "comment.zip", b"comment PK\x05\x06\n")
    bsdtar_zip(out, tree, "bsdtar.zip")
    bsdtar_zip(out, tree, "bsdtar-stored.zip", "--options", "zip:compression=store")
    # Made on MS-DOS, with a code page 437 name.
    dos = os.path.join(out, "dos.zip")
    dos_zip(dos, [("zembril\\", 0x10, b""), ("zembril\\ro.txt", 0x21, b"ro"),
                  ("zembril\\sub\\b.txt", 0x20, b"b" * 40)])
    with open(dos, "r+b") as f:
        data = f.read().replace(b"sub\\b.txt", b"s\x81b\\b.txt")
        f.seek(0)
        f.write(data)
    descriptors_zip(os.path.join(out, "descriptors.zip"), 50)
    # zip64 records and extra fields, though small.
    with zipfile.ZipFile(os.path.join(out, "zip64.zip"), "w", zipfile.ZIP_DEFLATED) as zf:
        with zf.open("zembril/big.txt", "w", force_zip64=True) as f:
            f.write(b"zip64 " * 20)
        zf.writestr("zembril/small.txt", b"small")
    with zipfile.ZipFile(os.path.join(out, "utf8.zip"), "w", zipfile.ZIP_STORED) as zf:
        zf.writestr("zembril/ünïcödé.txt", b"flag 11")
        zf.writestr("zembril/", b"")
    stubbed(out, "infozip.zip", "stub.zip", b"MZ" + b"\x90" * 200)


def tars(tree, out):
    for fmt in ("gnu", "oldgnu", "pax", "ustar", "v7"):
        # v7 and ustar cannot hold every name: GNU tar says so and goes on.
        subprocess.run(["tar", "--format=" + fmt, "--blocking-factor=1", "-cf", os.path.join(out, fmt + ".tar"),
                        "zembril"], cwd=tree, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    run("bsdtar", "-b", "1", "-cf", os.path.join(out, "bsdtar.tar"), "zembril", cwd=tree)
    run("bsdtar", "-b", "1", "--format", "pax", "-cf", os.path.join(out, "bsdtar-pax.tar"), "zembril",
        cwd=tree)
    # Sparse files in each of GNU tar's forms: five stretches of data, one
    # more than an old GNU header holds, so that an extension block follows.
    sparse = os.path.join(os.path.dirname(tree), "sparse")
    path = os.path.join(sparse, "zembril", "holes.bin")
    os.makedirs(os.path.dirname(path))
    with open(path, "wb") as f:
        f.truncate(5 * 8192 + 100)
        for i in range(5):
            f.seek(i * 8192 + 3)
            f.write(b"data %d" % i)
    sparse_tars(out, sparse, "tar", "--blocking-factor=1", "-cf")
    with tarfile.open(os.path.join(out, "python-pax.tar"), "w", format=tarfile.PAX_FORMAT) as t:
        info = tarfile.TarInfo("zembril/" + "p" * 120 + "/x.txt")
        info.size = 3
        info.pax_headers = {"comment": "hello", "mtime": "1.5"}
        t.addfile(info, io.BytesIO(b"pax"))
        link = tarfile.TarInfo("zembril/" + "l" * 110)
        link.type = tarfile.SYMTYPE
        link.linkname = "t" * 120
        t.addfile(link)
    with tarfile.open(os.path.join(out, "python-gnu.tar"), "w", format=tarfile.GNU_FORMAT) as t:
        info = tarfile.TarInfo("zembril/" + "g" * 120)
        info.size = 4
        t.addfile(info, io.BytesIO(b"gnu\n"))
        hard = tarfile.TarInfo("zembril/hard")
        hard.type = tarfile.LNKTYPE
        hard.linkname = "zembril/" + "g" * 120
        t.addfile(hard)
        fifo = tarfile.TarInfo("zembril/fifo")
        fifo.type = tarfile.FIFOTYPE
        t.addfile(fifo)


def member(data, name=None, comment=None, extra=None, hcrc=False):
    """One gzip member with the optional header fields, built by hand."""
    flags = (0x02 if hcrc else 0) | (0x04 if extra else 0) | (0x08 if name else 0) | (
        0x10 if comment else 0)
    header = b"\x1f\x8b\x08" + bytes([flags]) + b"\0\0\0\0\0\x03"
    if extra:
        header += struct.pack("<H", len(extra)) + extra
    if name:
        header += name + b"\0"
    if comment:
        header += comment + b"\0"
    if hcrc:
        header += struct.pack("<H", zlib.crc32(header) & 0xFFFF)
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = c.compress(data) + c.flush()
    return header + body + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)


def gzips(tree, out, tar_dir):
    with open(os.path.join(tar_dir, "pax.tar"), "rb") as f:
        tar = f.read()
    text = b"plain text, no archive\n" * 20
    seeds = {
        "plain.gz": gzip.compress(text, mtime=0),
        "fields.gz": member(text, name=b"x.txt", comment=b"a comment", extra=b"AB\x02\0hi",
                            hcrc=True),
        "members.gz": member(text[:100]) + member(text[100:], name=b"second"),
        "empty.gz": gzip.compress(b"", mtime=0),
        "png.gz": gzip.compress(b"\x89PNG\r\n\x1a\n" + b"\0" * 40, mtime=0),
        "tar.gz": gzip.compress(tar, mtime=0),
        "tar-members.gz": member(tar[:700]) + member(tar[700:]),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    plain = os.path.join(out, "tool.txt")
    with open(plain, "wb") as f:
        f.write(text)
    run("gzip", "-9", "-N", plain)  # the gzip tool itself: its name field
    tar_gz(out, tree, "gnu.tar.gz", "--format=gnu")


def deflates(tar_dir, out):
    """Raw deflate data as zlib writes it at each level and strategy, each
    behind the byte that sets the inflate target's piece sizes."""
    with open(os.path.join(tar_dir, "pax.tar"), "rb") as f:
        tar = f.read()
    data = tar + bytes(range(256)) * 8 + b"a" * 3000
    strategies = {"default": zlib.Z_DEFAULT_STRATEGY, "filtered": zlib.Z_FILTERED,
                  "huffman": zlib.Z_HUFFMAN_ONLY, "rle": zlib.Z_RLE, "fixed": zlib.Z_FIXED}
    for level in (0, 1, 6, 9):
        for name, strategy in strategies.items():
            c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
            stream = c.compress(data) + c.flush()
            with open(os.path.join(out, f"level{level}-{name}.deflate"), "wb") as f:
                f.write(bytes([(level * 7 + len(name)) % 36]) + stream)


def main():
    out = sys.argv[1]
    shutil.rmtree(out, ignore_errors=True)
    dirs = {t: os.path.join(out, t)
            for t in ("zip_reader", "tar_reader", "gzip_stream", "unpack", "inflate")}
    for d in dirs.values():
        os.makedirs(d)
    with tempfile.TemporaryDirectory() as tmp:
        tree = os.path.join(tmp, "tree")
        make_tree(tree)
        zips(tree, dirs["zip_reader"])
        tars(tree, dirs["tar_reader"])
        gzips(tree, dirs["gzip_stream"], dirs["tar_reader"])
    deflates(dirs["tar_reader"], dirs["inflate"])
    # The whole unpacking takes every kind: zip and gzip as they are, tar
    # archives compressed by the target.
    for src in ("zip_reader", "tar_reader", "gzip_stream"):
        for name in os.listdir(dirs[src]):
            shutil.copy(os.path.join(dirs[src], name), os.path.join(dirs["unpack"], src + "-" + name))


if __name__ == "__main__":
    main()
