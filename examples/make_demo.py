#!/usr/bin/env python3
"""Writes DEMO.MDL, the example QORV module: eight 26-byte records.

Bytes 0-20 of record i spell a short label and a counter, bytes 21-24 hold
the offset (signed 32-bit little-endian), byte 25 a flag. The offsets cover
the cases worth seeing in a copy: zero, small and large, and negative.
"""
import struct
import sys

OFFSETS = [0, 500, -20, 1000, 65536, -1000000, 2000000000, 7]


def record(i, offset):
    label = f"DEMO record {i:02d}".encode("ascii").ljust(21, b".")
    return label + struct.pack("<i", offset) + bytes([0xA0 + i])


USAGE = "usage: make_demo.py [PATH]   (writes the example module, DEMO.MDL by default)\n"


def main():
    args = sys.argv[1:]
    if args in (["--help"], ["-h"]):
        sys.stdout.write(USAGE)
        return
    if len(args) > 1 or (args and args[0].startswith("-")):
        sys.stderr.write(USAGE)
        sys.exit(2)
    path = args[0] if args else "DEMO.MDL"
    with open(path, "wb") as out:
        for i, offset in enumerate(OFFSETS):
            out.write(record(i, offset))


if __name__ == "__main__":
    main()
