#!/usr/bin/env python3
"""Draws the application icon (the brand mark on a rounded square) as PNG
files of the sizes the package ships. Run once; the PNGs are committed."""
import struct
import sys
import zlib
from pathlib import Path

BG = (30, 27, 46, 255)
FG = (139, 124, 246, 255)


def inside_rounded(x, y, n, r):
    cx = min(max(x, r), n - 1 - r)
    cy = min(max(y, r), n - 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def dist_to_segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    qx, qy = ax + t * dx, ay + t * dy
    return ((px - qx) ** 2 + (py - qy) ** 2) ** 0.5


def render(n):
    s = n / 64.0
    segs = [(18, 20, 46, 20), (46, 20, 22, 44), (22, 44, 46, 44)]
    rows = []
    for y in range(n):
        row = bytearray([0])
        for x in range(n):
            if not inside_rounded(x, y, n, 14 * s):
                row += bytes((0, 0, 0, 0))
                continue
            px, py = (x + 0.5) / s, (y + 0.5) / s
            d = min(dist_to_segment(px, py, *seg) for seg in segs)
            row += bytes(FG if d <= 3.0 else BG)
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


out = Path(sys.argv[1] if len(sys.argv) > 1 else "icons")
out.mkdir(exist_ok=True)
for name, n in [("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256), ("256x256.png", 256),
                ("512x512.png", 512), ("icon.png", 512)]:
    (out / name).write_bytes(render(n))
