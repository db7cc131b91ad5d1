"""File-system calls per installed file, counted over one update run.

Natively from `strace -f -c` (every system call of the process and its
threads, the loader's opening of libraries included); under Wine from
Wine's relay trace, counting the KERNEL32 calls that return into the
program's own image, so that work Wine or the C runtime does inside
themselves is not counted.
"""

import os
import re
import subprocess

# The system calls that touch files, folders or descriptors of files.
FS_SYSCALLS = {
    "open", "openat", "openat2", "creat", "close", "close_range",
    "read", "pread64", "readv", "preadv", "preadv2",
    "write", "pwrite64", "writev", "pwritev", "pwritev2",
    "lseek", "ftruncate", "fallocate", "fsync", "fdatasync", "sendfile", "copy_file_range",
    "rename", "renameat", "renameat2", "link", "linkat", "symlink", "symlinkat",
    "unlink", "unlinkat", "mkdir", "mkdirat", "rmdir",
    "stat", "lstat", "fstat", "newfstatat", "statx", "access", "faccessat", "faccessat2",
    "readlink", "readlinkat", "getdents", "getdents64",
    "chmod", "fchmod", "fchmodat", "chown", "fchown", "fchownat", "lchown",
    "utimensat", "futimesat", "utime", "utimes", "fcntl", "flock", "ioctl",
    "chdir", "fchdir", "getcwd",
}

# The KERNEL32 calls that reach the file system (each passes the file-system
# filters on Windows, a scanner among them).
FS_WIN32 = {
    "CreateFileW", "CreateFileA", "CreateFile2", "ReadFile", "WriteFile", "CloseHandle",
    "SetFilePointer", "SetFilePointerEx", "SetEndOfFile", "FlushFileBuffers",
    "GetFileAttributesW", "GetFileAttributesA", "GetFileAttributesExW", "SetFileAttributesW",
    "FindFirstFileW", "FindFirstFileExW", "FindNextFileW", "FindClose",
    "MoveFileExW", "MoveFileW", "ReplaceFileW", "DeleteFileW", "CreateDirectoryW",
    "RemoveDirectoryW", "CreateHardLinkW", "CreateSymbolicLinkW",
    "GetFileInformationByHandle", "GetFileInformationByHandleEx", "SetFileInformationByHandle",
    "GetFileType", "GetFinalPathNameByHandleW", "GetFileSize", "GetFileSizeEx",
    "DeviceIoControl", "LockFileEx", "UnlockFileEx", "GetFileTime", "SetFileTime",
    "GetLongPathNameW", "GetShortPathNameW", "SetCurrentDirectoryW", "GetCurrentDirectoryW",
    "GetVolumeInformationByHandleW", "GetVolumePathNameW",
}

# Counted apart: no file-system work, but made per file.
APART_WIN32 = ["FormatMessageW", "GetFullPathNameW", "MultiByteToWideChar", "WideCharToMultiByte"]


def parse_strace(text):
    """{syscall: calls} from the summary table of `strace -c`."""
    counts = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) in (5, 6) and parts[0][0].isdigit() and parts[-1] != "total":
            counts[parts[-1]] = counts.get(parts[-1], 0) + int(parts[3])
    return counts


def strace_update(argv, out):
    """Runs argv (an update run) under `strace -f -c`; {syscall: calls}."""
    subprocess.run(["strace", "-f", "-c", "-o", out, "--"] + argv, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    with open(out) as f:
        return parse_strace(f.read())


CALL = re.compile(r"^(?:[0-9a-f]+:)*Call (\w+)\.(\w+)\(.*\) ret=([0-9a-f]+)$")
IMAGE = (0x140000000, 0x180000000)  # where a 64-bit exe is loaded, and above it


def parse_relay(path):
    """{(module, name): calls} of the calls returning into the exe's image."""
    counts = {}
    with open(path, errors="replace") as f:
        for line in f:
            m = CALL.match(line.rstrip("\n"))
            if m and IMAGE[0] <= int(m.group(3), 16) < IMAGE[1]:
                key = (m.group(1).upper(), m.group(2))
                counts[key] = counts.get(key, 0) + 1
    return counts


def relay_update(wine_run, prefix, argv, out):
    """Runs argv under Wine with the relay trace into out, in the session
    that tools/wine-run keeps (booted first, so that the trace is the
    program's alone); {(module, name): calls}."""
    subprocess.run([wine_run, "cmd.exe", "/c", "exit"], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="+relay",
               WINEDLLOVERRIDES="mscoree=d;mshtml=d")
    with open(out, "w") as trace:
        subprocess.run(["wine"] + argv, check=True, env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=trace)
    return parse_relay(out)


def native_summary(counts, files):
    fs = {k: v for k, v in counts.items() if k in FS_SYSCALLS}
    return {"files": files, "total": sum(fs.values()), "per_file": sum(fs.values()) / files,
            "calls": dict(sorted(fs.items(), key=lambda kv: -kv[1])),
            "other": sum(v for k, v in counts.items() if k not in FS_SYSCALLS)}


def win32_summary(counts, files):
    k32 = {name: n for (module, name), n in counts.items() if module == "KERNEL32"}
    fs = {k: v for k, v in k32.items() if k in FS_WIN32}
    return {"files": files, "total": sum(fs.values()), "per_file": sum(fs.values()) / files,
            "calls": dict(sorted(fs.items(), key=lambda kv: -kv[1])),
            "apart": {k: k32.get(k, 0) for k in APART_WIN32}}


def table(summary, title):
    files = summary["files"]
    lines = [f"| {title} | calls | per installed file |", "|---|---|---|"]
    for name, n in summary["calls"].items():
        lines.append(f"| {name} | {n} | {n / files:.2f} |")
    lines.append(f"| all of them | {summary['total']} | {summary['per_file']:.2f} |")
    for name, n in summary.get("apart", {}).items():
        lines.append(f"| ({name}, apart) | {n} | {n / files:.2f} |")
    return lines
