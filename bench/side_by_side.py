#!/usr/bin/env python3
"""Two builds of klono side by side: this checkout's and another's.

    bench/run.sh --against REV|BINARY [--pairs N] [--sizes 26KB,40MB]
                 [--core N] [--fail-above R]

Times the two binaries on new copies in interleaved pairs (the order within
a pair alternates, so that neither always runs on the other's leftovers),
the copies removed and dirty pages written back before every run, the whole
run on one core (the idlest, or --core), and prints per size each build's
median time and the ratio this / other: the median of the pairs' ratios
with its 95 % confidence interval. 26 KB x 255 shows a cost per copy,
40 MB x 8 a cost per byte. With --fail-above R it exits with 1 where a
ratio passes R.
"""
import argparse
import os
import sys
import time

import bench


def idlest_core():
    """The core of this process's set that was idlest over a fifth of a
    second, by /proc/stat's idle time."""
    def idle():
        with open("/proc/stat") as f:
            return {int(fields[0][3:]): int(fields[4])
                    for fields in (line.split() for line in f)
                    if fields[0].startswith("cpu") and fields[0] != "cpu"}
    before = idle()
    time.sleep(0.2)
    after = idle()
    allowed = os.sched_getaffinity(0)
    return max(allowed, key=lambda core: after.get(core, 0) - before.get(core, 0))


def load_line(core):
    """The machine's load, for the record of the run."""
    with open("/proc/loadavg") as f:
        return f"core {core}, load average {' '.join(f.read().split()[:3])}, {os.cpu_count()} cores"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--this", required=True, help="this checkout's klono")
    parser.add_argument("--other", required=True, help="the klono it is set beside")
    parser.add_argument("--label", help="what the other is, for the table")
    parser.add_argument("--work", required=True, help="scratch directory for modules and copies")
    parser.add_argument("--pairs", type=int, default=21, help="pairs of runs at each size")
    parser.add_argument("--sizes", type=bench.sizes_named, default="26KB,40MB",
                        help="comma-separated, of " + ", ".join(s[0] for s in bench.SIZES))
    parser.add_argument("--core", type=int, help="the core to run on (default: the idlest)")
    parser.add_argument("--fail-above", type=float, help="the ratio this / other that fails")
    args = parser.parse_args()
    core = args.core if args.core is not None else idlest_core()
    os.sched_setaffinity(0, {core})  # the runs inherit it
    work = os.path.join(args.work, "side-by-side")
    os.makedirs(work, exist_ok=True)
    print(f"side by side: this ({args.this}) / other ({args.label or args.other}), "
          f"{args.pairs} pairs, {load_line(core)}")
    print(f"{'size':<12} {'this ms':>9} {'other ms':>9} {'this/other':>10} {'95 % interval':>15}"
          "  limit")
    failed = False
    for label, size, copies in args.sizes:
        name = f"M{label}.MDL"
        path = os.path.join(work, name)
        if not os.path.exists(path) or os.path.getsize(path) != size:
            bench.make_module(path, size)
        cmd = [name, "7", str(copies)]
        t = bench.interleaved({"this": (work, [args.this] + cmd), "other": (work, [args.other] + cmd)},
                              args.pairs, fresh=True, alternate=True)
        bench.remove_copies(work)
        value, (low, high) = bench.ratio(t, "this", "other")
        over = args.fail_above is not None and value > args.fail_above
        failed = failed or over
        limit = "" if args.fail_above is None else \
            f"<= {args.fail_above:.2f}" + ("  MISSED" if over else "  ok")
        print(f"{label + ' x' + str(copies):<12} {bench.median(t, 'this') * 1000:>9.2f} "
              f"{bench.median(t, 'other') * 1000:>9.2f} {value:>10.3f} "
              f"{f'{low:.3f}-{high:.3f}':>15}  {limit}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
