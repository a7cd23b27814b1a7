#!/usr/bin/env python3
"""Writes the smallest Windows executable that signing tools accept (1 KiB, one section)."""
import sys

pe = bytearray(1024)


def put(at: int, value: int, size: int) -> None:
    pe[at:at + size] = value.to_bytes(size, "little")


pe[0:2] = b"MZ"
put(0x3C, 0x40, 4)
pe[0x40:0x42] = b"PE"
put(0x44, 0x14C, 2)  # i386
put(0x46, 1, 2)  # one section
put(0x54, 0xE0, 2)  # optional header size
put(0x56, 0x0102, 2)  # executable image
o = 0x58
for offset, value, size in [
    (0, 0x10B, 2), (4, 0x200, 4), (16, 0x1000, 4), (20, 0x1000, 4), (24, 0x1000, 4),
    (28, 0x400000, 4), (32, 0x1000, 4), (36, 0x200, 4), (40, 4, 2), (48, 4, 2),
    (56, 0x2000, 4), (60, 0x200, 4), (68, 2, 2), (72, 0x100000, 4), (76, 0x1000, 4),
    (80, 0x100000, 4), (84, 0x1000, 4), (92, 16, 4),
]:
    put(o + offset, value, size)
s = o + 0xE0
pe[s:s + 5] = b".text"
for offset, value in [(8, 0x200), (12, 0x1000), (16, 0x200), (20, 0x200), (36, 0x60000020)]:
    put(s + offset, value, 4)
pe[0x200] = 0xC3  # ret
with open(sys.argv[1], "wb") as out:
    out.write(pe)
