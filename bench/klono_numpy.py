#!/usr/bin/env python3
"""What a user fluent in numpy writes instead: the module read once with a
structured dtype, the offsets added in int64 and checked for overflow, each
copy written with tofile.   klono_numpy.py MODULE STEP COUNT"""
import sys

import numpy as np

RECORD = np.dtype([("head", "V21"), ("offset", "<i4"), ("tail", "V1")])


def main():
    name, step, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    base = name.split(".", 1)[0][:8]
    records = np.fromfile(name, dtype=RECORD)
    offsets = records["offset"].astype(np.int64)
    copy = records.copy()
    for k in range(1, count + 1):
        shifted = offsets + k * step
        if len(shifted) and (shifted.min() < -2**31 or shifted.max() > 2**31 - 1):
            sys.exit(f"offset overflow in copy {k}")
        copy["offset"] = shifted.astype("<i4")
        copy.tofile(f"{base}.{k:03d}")


if __name__ == "__main__":
    main()
