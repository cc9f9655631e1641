#!/usr/bin/env python3
"""KLONO's benchmark: whole processes, timed run by run in turn, medians.

    bench/run.sh [--runs N] [--ratio-runs N] [--sizes 4MB,40MB] [--quick]

At every module size a user has, from 26 KB to 1 GB, sets klono beside the
best plain copy (the floor reserving each copy's room where klono does), the
looking copy (the same, reading each block once before writing it) and the
write-once floor (the module read once, each copy written from memory), on
new copies; with the modules as a program that writes them whole leaves
them, and, run as root, also after the page cache is dropped and each
module read back, as the kernel lays out a file read from disk. Then klono
over existing copies, a record-at-a-time loop, a plain Python script and a
numpy script, peak resident memory and the start-up time. Prints one table
with the goal beside each figure and writes the same figures to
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

# Each module size a user has: its label, its size in bytes (whole records)
# and how many copies are made of it, a few for the big ones, so that a
# whole run stays short.
SIZES = (
    ("26KB", 26 * 1000, 255),
    ("1MB", 26 * 40000, 64),
    ("4MB", 26 * 160000, 64),
    ("16MB", 26 * 640000, 16),
    ("40MB", 26 * 1600000, 8),
    ("64MB", 26 * 2580000, 4),
    ("100MB", 26 * 4000000, 4),
    ("1GB", 26 * 41300000, 2),
)


def sizes_named(labels):
    """The rows of SIZES that labels names (comma-separated), in SIZES's
    order; an unknown label is an error that names the known ones."""
    wanted = labels.split(",")
    known = [s[0] for s in SIZES]
    unknown = [label for label in wanted if label not in known]
    if unknown:
        raise argparse.ArgumentTypeError(
            f"no size {', '.join(unknown)}: the sizes are {', '.join(known)}")
    return [s for s in SIZES if s[0] in wanted]


# klono's goal beside the best plain copy: no more than the looking copy
# costs, what any program pays to look at every record.
GOAL = 1.06


def make_module(path, size):
    """Writes a module of size bytes in pieces of about 4 MB, as a program
    that saves a whole module (or cp) leaves it in the page cache: a module
    written in small pieces sits in small folios, which makes every reader
    of it slower and flatters a copier that reads it less. A bigger module
    repeats its first 4 MB, so that a gigabyte is made in seconds."""
    records = size // RECORD
    rng = random.Random(size)
    piece = bytearray()
    for i in range(min(records, 160000)):
        piece += bytes((i * 7 + j) & 0xFF for j in range(21))
        piece += struct.pack("<i", rng.randint(-2**30, 2**30))
        piece += bytes([i & 0xFF])
    with open(path, "wb") as out:
        left = records * RECORD
        while left > 0:
            out.write(piece[:left])
            left -= len(piece)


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


def reread(path):
    """As root: drops the page cache and reads the module back, so that it
    sits in the cache as the kernel lays out a file read from disk."""
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")
    with open(path, "rb") as f:
        while f.read(1 << 22):
            pass


def remove_copies(cwd):
    for name in os.listdir(cwd):
        if not name.endswith(".MDL") and os.path.isfile(os.path.join(cwd, name)):
            os.remove(os.path.join(cwd, name))


def interleaved(commands, runs, fresh=False, alternate=False):
    """Times each (cwd, cmd) runs times, taking them in turn; returns the
    times of each, in the order taken. fresh: the copies of the run before
    are removed first (untimed), so that every run creates its copies anew
    rather than emptying existing ones. alternate: the order is reversed
    every other turn, so that neither of two always runs after the other."""
    times = {name: [] for name in commands}
    for name, (cwd, cmd) in commands.items():  # warm the page cache and the binaries
        run(cmd, cwd)
    for turn in range(runs):
        order = list(commands.items())
        for name, (cwd, cmd) in (order[::-1] if alternate and turn % 2 else order):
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
    parser.add_argument("--ratio-runs", type=int, default=21,
                        help="runs of klono against the floors at each size")
    parser.add_argument("--sizes", type=sizes_named, default=SIZES,
                        help="only these sizes, comma-separated (say 4MB,40MB)")
    parser.add_argument("--quick", action="store_true", help="leave out the 1 GB module")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    klono = os.path.join(args.bin, "klono")
    floor = os.path.join(args.bin, "floor")
    loop = os.path.join(args.bin, "record_loop")
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "klono.py")
    numpy_script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "klono_numpy.py")

    sizes = [s for s in args.sizes if not (args.quick and s[0] == "1GB")]
    for label, size, _ in sizes + [s for s in SIZES if s[0] in ("26KB", "1MB", "4MB", "100MB")]:
        path = os.path.join(args.work, f"M{label}.MDL")
        if not os.path.exists(path) or os.path.getsize(path) != size:
            make_module(path, size)

    results = {}

    def ratio_row(name, times, a, b, goal=None, at_most=True):
        value, spread = ratio(times, a, b)
        met = goal is None or (value <= goal if at_most else value >= goal)
        shown = "" if goal is None else f"{'<=' if at_most else '>='} {goal:.2f}"
        results[name] = (value, shown, met, spread)

    # klono at each size beside the three floors, on new copies (removed,
    # untimed, before every run), where all are bound by the CPU; in each
    # layout of the page cache this run can make.
    layouts = ["as written"] + (["read back from disk"] if os.geteuid() == 0 else [])
    if len(layouts) == 1:
        print("benchmark: not root, so the layout of a module read back from disk is left out")
    for layout in layouts:
        for label, _, copies in sizes:
            name = f"M{label}.MDL"
            if layout != "as written":
                reread(os.path.join(args.work, name))
            n = str(copies)
            t = interleaved({"klono": (args.work, [klono, name, "7", n]),
                             "best": (args.work, [floor, name, n, "reserve"]),
                             "look": (args.work, [floor, name, n, "reserve", "look"]),
                             "once": (args.work, [floor, name, n, "once"])},
                            args.ratio_runs if copies > 2 else max(5, args.ratio_runs // 2), True)
            where = f"{label} x{copies}, {layout}"
            ratio_row(f"klono/best plain copy, {where}", t, "klono", "best", GOAL)
            ratio_row(f"looking copy/best plain copy, {where}", t, "look", "best")
            ratio_row(f"klono/write-once floor, {where}", t, "klono", "once")
            results[f"best plain copy ms, {where}"] = (median(t, "best") * 1000, "", True)

    # Over an earlier run's copies, where ext4 writes back at close a file
    # that was emptied and written again, which costs every program alike.
    t = interleaved({"klono": (args.work, [klono, "M4MB.MDL", "7", "64"]),
                     "best": (args.work, [floor, "M4MB.MDL", "64", "reserve"])},
                    args.ratio_runs, False)
    ratio_row("klono/best plain copy, 4MB x64, over existing copies", t, "klono", "best")

    # Beside what a user fluent in numpy writes instead, in a pair of their
    # own: the script's writes would weigh on the runs after them.
    numpy_python = python_with_numpy()
    if numpy_python:
        t = interleaved({"klono": (args.work, [klono, "M4MB.MDL", "7", "64"]),
                         "numpy": (args.work, [numpy_python, numpy_script, "M4MB.MDL", "7", "64"])},
                        args.runs * 3, True)
        ratio_row("numpy script/klono, 4MB x64, new copies", t, "numpy", "klono", 3.5, False)
    else:
        print("benchmark: no Python with numpy (Debian python3-numpy): its row is left out")

    # Each in a directory of its own, so that none truncates another's copies.
    dirs = {}
    for name in ("klono", "loop", "python"):
        dirs[name] = os.path.join(args.work, name)
        os.makedirs(dirs[name], exist_ok=True)
        module = os.path.join(dirs[name], "M1MB.MDL")
        if not os.path.exists(module):
            os.link(os.path.join(args.work, "M1MB.MDL"), module)
    t = interleaved({"klono": (dirs["klono"], [klono, "M1MB.MDL", "7", "16"]),
                     "loop": (dirs["loop"], [loop, "M1MB.MDL", "7", "16"]),
                     "python": (dirs["python"], [sys.executable, script, "M1MB.MDL", "7", "16"])},
                    args.runs, True)
    ratio_row("record loop/klono, 1MB x16, new copies", t, "loop", "klono", 20, False)
    ratio_row("python/klono, 1MB x16, new copies", t, "python", "klono", 30, False)

    # Peak memory: fixed whatever the module's size, the block and a few
    # small buffers: the 100 MB module needs no more than a megabyte and a
    # huge page beyond the smallest.
    def peak(name):
        return min(peak_kib([klono, name, "7", "2"], args.work) for _ in range(3))
    small_peak = peak("M26KB.MDL")
    results["peak KiB 26KB module"] = (small_peak, "", True)
    big_peak = peak("M100MB.MDL")
    limit = small_peak + 3072
    results["peak KiB 100MB module"] = (big_peak, f"<= {limit:.0f}", big_peak <= limit)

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
