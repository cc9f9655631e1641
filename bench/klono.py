#!/usr/bin/env python3
"""What a user might write instead: the job as a plain Python script, one
struct unpack and pack per record.   klono.py MODULE STEP COUNT"""
import os
import struct
import sys


def main():
    name, step, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    base = name.split(".", 1)[0][:8]
    record = struct.Struct("<21si1s")
    for k in range(1, count + 1):
        with open(name, "rb") as src, open(f"{base}.{k:03d}", "wb") as dst:
            while True:
                data = src.read(26)
                if not data:
                    break
                head, offset, tail = record.unpack(data)
                dst.write(record.pack(head, offset + k * step, tail))


if __name__ == "__main__":
    main()
