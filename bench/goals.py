"""The four speed goals of the update, each with its figure, its target,
whether it is met, and the command that measures it."""

MIB = 1 << 20


def row(goal, figure, target, met, command):
    state = "–" if target == "–" else "not measured" if met is None else "met" if met else "not met"
    return f"| {goal} | {figure} | {target} | {state} | `{command}` |"


def find(result, name):
    return next((r for r in result["rows"] if r["name"] == name), None)


def section(main, largest, native, windows, args):
    """Markdown lines of the goals. main and largest are the results of the
    full scale and of the largest one; native and windows the call counts
    and Wine figures (windows None when not run)."""
    bench, wine_cmd = "make bench", "make bench BENCH_ARGS=--wine"
    lines = ["## Goals", "",
             f"This page: `bench/run.py {args}`." if args else "This page: `bench/run.py`.", "",
             "| goal | figure | target | state | command |", "|---|---|---|---|---|"]
    for fmt, peer, target in (("zip", "bsdtar -xf", 1.6), ("tar.gz", "bsdtar -xzf", 1.25)):
        ours, theirs = find(main, f"update run {fmt}"), find(main, peer)
        speed = theirs["time"] / ours["time"]
        lines.append(row(f"1. second stage (update run into a fresh installation folder), {fmt}, "
                         f"vs `{peer}` into a fresh folder",
                         f"{speed:.2f}× as fast ({ours['time']:.3f} s vs {theirs['time']:.3f} s)",
                         f"≥ {target}× as fast", speed >= target, bench))
    over = find(main, "update run zip, over the version before")
    if over:
        theirs = find(main, "bsdtar -xf")
        lines.append(row("1. (for comparison) the same, zip, over an installation of the "
                         "version before", f"{theirs['time'] / over['time']:.2f}× as fast "
                         f"({over['time']:.3f} s)", "–", None, bench))
    peaks = {fmt: find(main, f"update run {fmt}")["rss"] for fmt in ("zip", "tar.gz")}
    lines.append(row("1. peak memory of the update run",
                     ", ".join(f"{k} {v / MIB:.1f} MiB" for k, v in peaks.items()),
                     "≤ 64 MiB", max(peaks.values()) <= 64 * MIB, bench))
    if largest:
        for fmt in ("zip", "tar.gz"):
            a, b = find(main, f"update run {fmt}"), find(largest, f"update run {fmt}")
            grow = b["rss"] / a["rss"]
            lines.append(row(f"1. peak memory flat, {fmt}, scale {largest['scale']:g} vs "
                             f"{main['scale']:g} ({b['archive_bytes'] / a['archive_bytes']:.2f}× "
                             "the archive)",
                             f"{b['rss'] / MIB:.1f} vs {a['rss'] / MIB:.1f} MiB ({grow:.2f}×)",
                             "≤ 1.10×", grow <= 1.10, bench))
    lines.append(row(f"2. file-system calls per installed file, native ({native['files']} files)",
                     f"{native['per_file']:.2f}", "≤ 6", native["per_file"] <= 6, bench))
    if windows:
        c = windows["calls"]
        lines.append(row(f"2. KERNEL32 file-system calls per installed file, Windows build "
                         f"({c['files']} files)", f"{c['per_file']:.2f}", "≤ 6",
                         c["per_file"] <= 6, wine_cmd))
        fm = c["apart"]["FormatMessageW"]
        lines.append(row("2. error texts formatted in a run without errors (FormatMessageW)",
                         str(fm), "0", fm == 0, wine_cmd))
        t = windows["times"]
        ratio = t["update"]["time"] / t["floor"]["time"]
        lines.append(row(f"3. Windows update under Wine vs the Wine floor "
                         f"({windows['files']} files)",
                         f"{ratio:.2f}× ({t['update']['time']:.2f} s vs "
                         f"{t['floor']['time']:.2f} s)", "≤ 1.25×", ratio <= 1.25, wine_cmd))
    else:
        lines.append(row("2. calls per installed file, Windows build", "–", "≤ 6", None,
                         wine_cmd))
        lines.append(row("3. Windows update under Wine vs the Wine floor", "–", "≤ 1.25×", None,
                         wine_cmd))
    plain, scanned = find(main, "update run zip"), find(main, "update run zip, scanner")
    if scanned:
        extra = scanned["time"] - plain["time"]
        lines.append(row(f"4. scanner's 2 ms per closed new file, native, {main['files']} files",
                         f"{extra:+.2f} s ({scanned['time']:.2f} s vs {plain['time']:.2f} s)",
                         "≤ +1.5 s", extra <= 1.5, bench))
    if windows:
        t = windows["times"]
        extra = t["update, scanner"]["time"] - t["update"]["time"]
        lines.append(row(f"4. scanner's 2 ms per closed new file, Windows build under Wine, "
                         f"{windows['files']} files",
                         f"{extra:+.2f} s ({t['update, scanner']['time']:.2f} s vs "
                         f"{t['update']['time']:.2f} s)", "≤ +1.5 s", extra <= 1.5, wine_cmd))
    else:
        lines.append(row("4. scanner's cost, Windows build", "–", "≤ +1.5 s", None, wine_cmd))
    lines += ["", "The second stage is timed from outside as `unpack_bench update`: a process "
              "that runs the update run (choose the archive, unpack, purge, move, clean up) in "
              "a fresh installation folder (goals 1 and 4 natively) or one of the version before "
              "(goals 2, 3 and 4 under Wine: what a user's update replaces), without the second "
              "stage's 1 s wait and the start of the application after it. The scanner's build waits 2 ms in each "
              "close of a file it opened for writing; closing them one after another would add "
              "2 ms × the files written.", ""]
    return lines
