#!/usr/bin/env python3
"""Compares two frames written by quirra-host (8-bit RGBA PNGs) as the same picture.

    compare_frames.py EXPECTED.png ACTUAL.png [--max-level N] [--max-share PERCENT]

The page bounds (the box of pixels that differ from the top-left pixel, the background) must
be the same; every channel of every pixel may differ by at most N levels (default 4) and at
most PERCENT of the pixels (default 2) may differ at all. Prints the figures; exit status 1
when a limit is passed.
"""
import argparse
import struct
import sys
import zlib


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path} is not a PNG")
    pos, idat, width, height = 8, [], 0, 0
    while pos < len(data):
        (length,) = struct.unpack_from(">I", data, pos)
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack_from(">IIBB", body)
            if depth != 8 or colour != 6:
                raise ValueError(f"{path}: only 8-bit RGBA is read (depth {depth}, colour type {colour})")
        elif kind == b"IDAT":
            idat.append(body)
        pos += 12 + length
    raw = zlib.decompress(b"".join(idat))
    stride = width * 4
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        row = bytearray(raw[start + 1:start + 1 + stride])
        if kind == 1:
            for i in range(4, stride):
                row[i] = (row[i] + row[i - 4]) & 255
        elif kind == 2:
            for i in range(stride):
                row[i] = (row[i] + previous[i]) & 255
        elif kind == 3:
            for i in range(stride):
                left = row[i - 4] if i >= 4 else 0
                row[i] = (row[i] + ((left + previous[i]) >> 1)) & 255
        elif kind == 4:
            for i in range(stride):
                a = row[i - 4] if i >= 4 else 0
                b = previous[i]
                c = previous[i - 4] if i >= 4 else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        elif kind != 0:
            raise ValueError(f"{path}: unknown filter {kind}")
        rows.append(bytes(row))
        previous = row
    return width, height, rows


def page_bounds(width, height, rows):
    background = rows[0][0:4]
    x0, y0, x1, y1 = width, height, -1, -1
    for y, row in enumerate(rows):
        if row == background * width:
            continue
        for x in range(width):
            if row[4 * x:4 * x + 4] != background:
                x0, x1 = min(x0, x), max(x1, x)
                y0, y1 = min(y0, y), max(y1, y)
    return (x0, y0, x1, y1) if x1 >= 0 else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("expected")
    parser.add_argument("actual")
    parser.add_argument("--max-level", type=int, default=4)
    parser.add_argument("--max-share", type=float, default=2.0)
    args = parser.parse_args()

    w1, h1, a = read_png(args.expected)
    w2, h2, b = read_png(args.actual)
    if (w1, h1) != (w2, h2):
        print(f"compare_frames: sizes differ: {w1} x {h1} against {w2} x {h2}")
        return 1
    bounds_a, bounds_b = page_bounds(w1, h1, a), page_bounds(w2, h2, b)
    differing, worst = 0, 0
    for ra, rb in zip(a, b):
        if ra == rb:
            continue
        for x in range(w1):
            pa, pb = ra[4 * x:4 * x + 4], rb[4 * x:4 * x + 4]
            if pa != pb:
                differing += 1
                worst = max(worst, max(abs(p - q) for p, q in zip(pa, pb)))
    share = 100.0 * differing / (w1 * h1)
    print(f"compare_frames: page bounds {bounds_a} and {bounds_b}; {differing} of {w1 * h1} pixels differ "
          f"({share:.2f} %), by at most {worst} levels")
    failed = []
    if bounds_a is None:
        failed.append("the expected frame shows no page")
    if bounds_a != bounds_b:
        failed.append("page bounds differ")
    if worst > args.max_level:
        failed.append(f"a difference above {args.max_level} levels")
    if share > args.max_share:
        failed.append(f"more than {args.max_share} % of the pixels differ")
    if failed:
        print("compare_frames: FAIL: " + "; ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
