#!/usr/bin/env python3
"""KLONO's benchmark: whole processes, timed run by run in turn, medians.

    bench/run.sh [--runs N] [--ratio-runs N] [--quick]

Compares klono with the floor (the same bytes copied with no change) on new
copies and over existing ones, with the best plain copy (the floor reserving
each copy's room first, as klono does) and the same copy reading each block
once before writing it (the looking copy), with a record-at-a-time loop, a
plain Python script and a numpy script, and measures peak resident memory
for a small and a large module and the start-up time. Prints
one table with the goal beside each figure and writes the same figures to
results.json in the work directory, so that two runs can be compared. A
ratio is the median of the ratios of runs taken in turn, shown with its 95 %
confidence interval, so that a difference can be told from noise.
"""
import argparse
import json
import os
import random
import statistics
import struct
import subprocess
import sys
import time

RECORD = 26


def make_module(path, size):
    records = size // RECORD
    rng = random.Random(size)
    with open(path, "wb") as out:
        chunk = bytearray()
        for i in range(records):
            chunk += bytes((i * 7 + j) & 0xFF for j in range(21))
            chunk += struct.pack("<i", rng.randint(-2**30, 2**30))
            chunk += bytes([i & 0xFF])
            if len(chunk) > 1 << 22:
                out.write(chunk)
                chunk = bytearray()
        out.write(chunk)


def run(cmd, cwd):
    """Runs cmd with no controlling terminal and returns its wall time. Dirty
    pages of the run before are written back first, so that no run pays for
    another's writes."""
    os.sync()
    start = time.perf_counter()
    status = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True).returncode
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit(f"benchmark: {' '.join(cmd)} failed with {status}")
    return elapsed


def peak_kib(cmd, cwd):
    """Peak resident memory of cmd, measured by GNU time around it alone (a
    child's own figure would include the memory of the Python that forked it)."""
    report = os.path.join(cwd, "peak.txt")
    run(["/usr/bin/time", "-f", "%M", "-o", report] + cmd, cwd)
    with open(report) as f:
        return int(f.read().split()[-1])


def python_with_numpy():
    """A Python that imports numpy: this one, or Debian's (python3-numpy)."""
    for python in (sys.executable, "/usr/bin/python3"):
        if os.path.exists(python) and subprocess.run(
                [python, "-c", "import numpy"], stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL).returncode == 0:
            return python
    return None


def remove_copies(cwd):
    for name in os.listdir(cwd):
        if not name.endswith(".MDL") and os.path.isfile(os.path.join(cwd, name)):
            os.remove(os.path.join(cwd, name))


def interleaved(commands, runs, fresh=False):
    """Times each (cwd, cmd) runs times, taking them in turn; returns the
    times of each, in the order taken. fresh: the copies of the run before
    are removed first (untimed), so that every run creates its copies anew
    rather than emptying existing ones."""
    times = {name: [] for name in commands}
    for name, (cwd, cmd) in commands.items():  # warm the page cache and the binaries
        run(cmd, cwd)
    for _ in range(runs):
        for name, (cwd, cmd) in commands.items():
            if fresh:
                remove_copies(cwd)
            times[name].append(run(cmd, cwd))
    return times


def with_interval(values):
    """The median of values and its 95 % confidence interval, distribution-
    free: the order statistics of rank (n - 1.96 sqrt n) / 2 from either end,
    which for 10 values or fewer are the extremes."""
    ordered = sorted(values)
    n = len(ordered)
    rank = max(1, int((n - 1.96 * n ** 0.5) / 2))
    return statistics.median(ordered), (ordered[rank - 1], ordered[n - rank])


def ratio(times, a, b):
    """a's time over b's: the ratios of the runs taken side by side, their
    median and its interval."""
    return with_interval([x / y for x, y in zip(times[a], times[b])])


def median(times, name):
    return statistics.median(times[name])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="directory with klono, floor, record_loop")
    parser.add_argument("--work", required=True, help="scratch directory for modules and copies")
    parser.add_argument("--runs", type=int, default=5,
                        help="runs of the slow comparisons (record loop, Python)")
    parser.add_argument("--ratio-runs", type=int, default=31,
                        help="runs of klono against the floor, whose goals are tight")
    parser.add_argument("--quick", action="store_true", help="skip the 100 MB module")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    klono = os.path.join(args.bin, "klono")
    floor = os.path.join(args.bin, "floor")
    loop = os.path.join(args.bin, "record_loop")
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "klono.py")
    numpy_script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "klono_numpy.py")

    sizes = {"26KB": 26 * 1000, "1MB": 26 * 40000, "4MB": 26 * 160000}
    if not args.quick:
        sizes["100MB"] = 26 * 4000000
    for label, size in sizes.items():
        path = os.path.join(args.work, f"M{label}.MDL")
        if not os.path.exists(path) or os.path.getsize(path) != size:
            make_module(path, size)

    results = {}
    # klono against the floor: new copies (removed, untimed, before every
    # run), where both are bound by the CPU and the figure shows klono's own
    # cost; then over existing copies, where ext4 writes back at close a file
    # that was emptied and written again, a cost both pay alike that hides
    # the copy loop. The goals are read on new copies.
    for label, copies, goal in (("4MB", 64, 1.05), ("26KB", 255, 1.05), ("1MB", 64, None)):
        name = f"M{label}.MDL"
        pair = {"klono": (args.work, [klono, name, "7", str(copies)]),
                "floor": (args.work, [floor, name, str(copies)])}
        for fresh, how in ((True, "new copies"), (False, "over existing copies")):
            if goal is None and fresh:
                continue
            t = interleaved(pair, args.ratio_runs, fresh)
            value, spread = ratio(t, "klono", "floor")
            wanted = goal if fresh else None
            results[f"klono/floor {label} x{copies}, {how}"] = (
                value, f"<= {wanted:.2f}" if wanted else "", wanted is None or value <= wanted,
                spread)
            results[f"klono seconds {label} x{copies}, {how}"] = (median(t, "klono"), "", True)
            results[f"floor seconds {label} x{copies}, {how}"] = (median(t, "floor"), "", True)

    # Beside the best plain copy: the floor reserving each copy's room too,
    # as klono does from 128 KiB. This ratio is what klono's own work costs.
    # Beside it, the same copy looking at each block once (a byte of every
    # 64-byte line) between its read and its write: what any program that
    # reads the records in its own memory pays at least, whatever its loop.
    # And beside the write-once floor: the module read once into memory,
    # each copy written from there, its room reserved: what writing the
    # copies costs at all, which no program that writes them can beat.
    t = interleaved({"klono": (args.work, [klono, "M4MB.MDL", "7", "64"]),
                     "floor": (args.work, [floor, "M4MB.MDL", "64", "reserve"]),
                     "look": (args.work, [floor, "M4MB.MDL", "64", "reserve", "look"]),
                     "once": (args.work, [floor, "M4MB.MDL", "64", "once"])},
                    args.ratio_runs, True)
    value, spread = ratio(t, "klono", "floor")
    results["klono/best plain copy (floor reserving too), 4MB x64, new copies"] = (
        value, "<= 0.95", value <= 0.95, spread)
    value, spread = ratio(t, "look", "floor")
    results["looking copy/best plain copy, 4MB x64, new copies"] = (value, "", True, spread)
    value, spread = ratio(t, "klono", "look")
    results["klono/looking copy, 4MB x64, new copies"] = (value, "", True, spread)
    value, spread = ratio(t, "klono", "once")
    results["klono/write-once floor, 4MB x64, new copies"] = (
        value, "<= 1.15", value <= 1.15, spread)
    value, spread = ratio(t, "floor", "once")
    results["best plain copy/write-once floor, 4MB x64, new copies"] = (value, "", True, spread)
    # Beside what a user fluent in numpy writes instead, in a pair of their
    # own: the script's writes would weigh on the runs after them.
    numpy_python = python_with_numpy()
    if numpy_python:
        t = interleaved({"klono": (args.work, [klono, "M4MB.MDL", "7", "64"]),
                         "numpy": (args.work, [numpy_python, numpy_script, "M4MB.MDL", "7", "64"])},
                        args.runs * 3, True)
        value, spread = ratio(t, "numpy", "klono")
        results["numpy script/klono, 4MB x64, new copies"] = (
            value, ">= 3.50", value >= 3.5, spread)
    else:
        print("benchmark: no Python with numpy (Debian python3-numpy): its row is left out")

    # Each in a directory of its own, so that none truncates another's copies;
    # measured once over existing copies and once making them anew (ext4
    # writes a file back early when it was emptied and written again, which
    # costs every program the same and weighs most on the fastest).
    dirs = {}
    for name in ("klono", "floor", "loop", "python"):
        dirs[name] = os.path.join(args.work, name)
        os.makedirs(dirs[name], exist_ok=True)
        module = os.path.join(dirs[name], "M1MB.MDL")
        if not os.path.exists(module):
            os.link(os.path.join(args.work, "M1MB.MDL"), module)
    trio = {"klono": (dirs["klono"], [klono, "M1MB.MDL", "7", "16"]),
            "floor": (dirs["floor"], [floor, "M1MB.MDL", "16"]),
            "loop": (dirs["loop"], [loop, "M1MB.MDL", "7", "16"]),
            "python": (dirs["python"], [sys.executable, script, "M1MB.MDL", "7", "16"])}
    for fresh, how in ((True, "new copies"), (False, "over existing copies")):
        t = interleaved(trio, args.runs, fresh)
        value, spread = ratio(t, "loop", "klono")
        results[f"record loop/klono 1MB x16, {how}"] = (
            value, ">= 20" if fresh else "", value >= 20, spread)
        value, spread = ratio(t, "python", "klono")
        results[f"python/klono 1MB x16, {how}"] = (
            value, ">= 30" if fresh else "", value >= 30, spread)
        value, spread = ratio(t, "python", "floor")
        results[f"python/floor 1MB x16, {how}"] = (value, "", True, spread)
        results[f"klono seconds 1MB x16, {how}"] = (median(t, "klono"), "", True)

    # Peak memory: a module up to the bound (64 MiB) is held, so its peak is
    # its size and what klono needs besides, at most 3 MiB; a bigger one is
    # read chunk by chunk in fixed memory, as much as the smallest needs.
    def peak(name):
        return min(peak_kib([klono, name, "7", "2"], args.work) for _ in range(3))
    small_peak = peak("M26KB.MDL")
    results["peak KiB 26KB module"] = (small_peak, "", True)
    held_peak = peak("M4MB.MDL")
    limit = sizes["4MB"] / 1024 + 3072
    results["peak KiB 4MB module (held)"] = (held_peak, f"<= {limit:.0f}", held_peak <= limit)
    if not args.quick:
        big_peak = peak("M100MB.MDL")
        limit = 1.25 * small_peak + 1024
        results["peak KiB 100MB module (read a chunk at a time)"] = (
            big_peak, f"<= {limit:.0f}", big_peak <= limit)

    starts = []
    for _ in range(max(20, args.runs)):
        starts.append(run([klono], args.work))
    start, (low, high) = with_interval([s * 1000 for s in starts])
    results["start-up ms (no arguments)"] = (start, "< 5", start < 5, (low, high))

    width = max(len(k) for k in results)
    print(f"{'measure':<{width}}  {'value':>12}  {'95 % interval':>15}  goal")
    for name, (value, goal, ok, *spread) in results.items():
        shown = f"{value:.3f}" if isinstance(value, float) else str(value)
        interval = f"{spread[0][0]:.3f}-{spread[0][1]:.3f}" if spread else ""
        mark = "" if not goal else ("  ok" if ok else "  MISSED")
        results[name] = (value, goal, ok or not goal, spread[0] if spread else None)
        print(f"{name:<{width}}  {shown:>12}  {interval:>15}  {goal}{mark}")
    with open(os.path.join(args.work, "results.json"), "w") as out:
        json.dump({"when": time.strftime("%Y-%m-%dT%H:%M:%S"), "runs": args.runs,
                   "ratio_runs": args.ratio_runs,
                   "results": {k: {"value": v, "interval": i, "goal": g, "met": ok}
                               for k, (v, g, ok, i) in results.items()}}, out, indent=2)
    print(f"figures written to {os.path.join(args.work, 'results.json')}")
    for top, _, names in os.walk(args.work):  # the copies; the modules stay for the next run
        for name in names:
            if not name.endswith(".MDL") and not name.endswith(".json"):
                os.remove(os.path.join(top, name))
    return 0 if all(ok for _, _, ok, _ in results.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
