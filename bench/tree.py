"""A deterministic, application-like update tree for the benchmark.

At scale 1 it holds about 3,000 files and 270 MB under the top folder
zembril/: many small text files (scripts, markup, translations), mid-size
binaries that deflate to about two thirds of their size, and a few
incompressible assets. Counts scale linearly, sizes do not, so the bytes
and the number of files grow together.
"""

import os
import random

# Bump when the tree changes, so that cached archives are made again.
VERSION = 1

KIB = 1 << 10
MIB = 1 << 20

TEXT_FILES = 2700
BINARIES = 250
ASSETS = 8
TOP_LIBRARIES = 40  # of the binaries: libraries beside the program, purged by an update

TEXT_EXTENSIONS = [".qml", ".js", ".json", ".xml", ".ini", ".txt", ".html", ".css", ".lua", ".ts"]
BINARY_EXTENSIONS = [".dll", ".dll", ".dll", ".pak", ".dat", ".bin"]
ASSET_EXTENSIONS = [".png", ".ogg", ".pak", ".webm"]


def log_uniform(rng, low, high):
    return int(low * (high / low) ** rng.random())


def make_corpus(rng, size):
    """Source-like text from a fixed vocabulary: deflates to roughly a third."""
    syllables = ["ab", "el", "on", "ri", "ta", "ke", "mo", "ul", "st", "ar", "in", "qu", "ve",
                 "zo", "pr", "ex", "de", "ly", "sh", "ch", "or", "um", "at", "io"]
    words = ["".join(rng.choices(syllables, k=rng.randint(1, 4))) for _ in range(3000)]
    words += ["function", "return", "property", "var", "if", "else", "for", "true", "false",
              "null", "import", "id:", "width:", "height:", "anchors.fill:", "parent", "=",
              "{", "}", "(", ")", ";", ":", ","] * 40
    lines = []
    total = 0
    while total < size:
        indent = "    " * rng.randint(0, 4)
        line = indent + " ".join(rng.choices(words, k=rng.randint(2, 12))) + "\n"
        lines.append(line)
        total += len(line)
    return "".join(lines).encode()


# "Code" bytes: a skewed distribution, as in machine code and data tables.
_SKEW = bytes([0x00] * 90 + [0xFF] * 20 + [0x48] * 12 + [0x89] * 10 + [0x8B] * 10 +
              [0xE8] * 6 + [0x0F] * 8 + [0x24] * 6 + list(range(94)))
assert len(_SKEW) == 256


def binary_content(rng, size):
    """4 KiB blocks: a third random, half skewed, the rest repeated records."""
    out = bytearray()
    record = rng.randbytes(48)
    counter = 0
    while len(out) < size:
        kind = rng.random()
        if kind < 0.35:
            out += rng.randbytes(4096)
        elif kind < 0.80:
            out += rng.randbytes(4096).translate(_SKEW)
        else:
            for _ in range(64):
                out += record + counter.to_bytes(4, "little") + bytes(12)
                counter += 1
    return bytes(out[:size])


def folders(rng, count):
    """Nested folders below zembril/, as an application's tree has them."""
    tops = ["qml", "plugins", "resources", "share", "translations", "scripts", "data"]
    result = []
    for i in range(count):
        top = tops[i % len(tops)]
        depth = rng.randint(1, 3)
        parts = [top] + [f"{rng.choice(['core', 'ui', 'net', 'media', 'gl', 'text'])}{rng.randint(0, 40)}"
                         for _ in range(depth)]
        result.append("/".join(parts))
    return sorted(set(result))


def files(scale):
    """(relative path, content maker) for every file of the tree at scale."""
    rng = random.Random(20240501)
    corpus = make_corpus(rng, 2 * MIB)
    n_text = max(10, round(TEXT_FILES * scale))
    n_binary = max(4, round(BINARIES * scale))
    n_asset = max(1, round(ASSETS * scale))
    n_top = max(2, round(TOP_LIBRARIES * scale))
    dirs = folders(rng, max(4, round(150 * scale)))
    entries = [("zembril/fornalt.exe", ("binary", 3 * MIB, rng.getrandbits(64)))]
    for i in range(n_text):
        path = f"zembril/{rng.choice(dirs)}/t{i:05d}{rng.choice(TEXT_EXTENSIONS)}"
        entries.append((path, ("text", log_uniform(rng, KIB, 64 * KIB), rng.getrandbits(64))))
    for i in range(n_binary):
        if i < n_top:
            path = f"zembril/lib{i:03d}.dll"
        else:
            path = f"zembril/{rng.choice(dirs)}/b{i:04d}{rng.choice(BINARY_EXTENSIONS)}"
        entries.append((path, ("binary", log_uniform(rng, 64 * KIB, 2200 * KIB), rng.getrandbits(64))))
    for i in range(n_asset):
        path = f"zembril/assets/a{i:02d}{rng.choice(ASSET_EXTENSIONS)}"
        entries.append((path, ("random", rng.randint(5 * MIB, 9 * MIB), rng.getrandbits(64))))
    return corpus, entries


def content(corpus, spec):
    kind, size, seed = spec
    rng = random.Random(seed)
    if kind == "random":
        return rng.randbytes(size)
    if kind == "binary":
        return binary_content(rng, size)
    out = bytearray()
    while len(out) < size:
        start = rng.randrange(len(corpus) - 8 * KIB)
        out += corpus[start:start + rng.randint(256, 8 * KIB)]
    return bytes(out[:size])


def write(root, scale):
    """Writes the tree under root (which gets zembril/); returns (files, bytes)."""
    corpus, entries = files(scale)
    total = 0
    for path, spec in entries:
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        data = content(corpus, spec)
        with open(full, "wb") as f:
            f.write(data)
        total += len(data)
    return len(entries), total
