#!/usr/bin/env python3
"""Writes a photo-wall show for quirra-host: source pictures, bad files and a session script.

    tools/photo_wall_show.py OUT [--minutes 20] [--seed 1] [--capture-every 60]
                             [--pngs-at SECONDS --pngs-for SECONDS] [--cut-off N]
                             [--build build/linux] [--keep-pictures]
    build/linux/host/quirra-host play build/linux/QuirraSlides.so OUT/show.txt --root OUT

Four Quirra Slides instances at 1920 x 1080, 60 frames a second, each watching its own folder
(OUT/wall/1 .. OUT/wall/4) with "Jump To New" and auto play (2 s, Fade) on. Folder 1 and 2 start
with pictures, folder 3 empty, folder 4 does not exist until a little after the start. Then
MINUTES of arrivals at mixed pace into the four folders: uploads written over several seconds,
uploads that pause part way (stall), pictures renamed into place one at a time and in bursts of
ten within a second, plain copies, a few bad files (an HTML error page, random bytes, a HEIC
file and a PNG claiming 20000 x 20000 pixels, all named as pictures), and folder 2 emptied once
half way through and filled again. Frame checks run throughout; "print checks" at the end gives
each instance's transparent, white, flat and half (picture cut short) frames, and the frames
counted so (the first 100 of each instance) are written into OUT/out/bad.

PNGs of every frame are off (a 20-minute run would write 288 000): a frame of each instance is
captured every --capture-every seconds for the contact sheet OUT/out/sheet.png, and
--pngs-at/--pngs-for write every frame of a short window into OUT/out/pngs.

Source pictures: the project's demo pictures (quirra_make_pictures), camera-like JPEGs of 12 and
24 megapixels (ImageMagick's convert when it is installed, else PNGs from the small writer
below), and 1920 x 1080 PNGs from that writer. Standard library only.
"""

import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import zlib

INSTANCES = 4
SIZE = (1920, 1080)
FPS = 60


# ---------------------------------------------------------------------------- pictures

def png_bytes(width, height, rows):
    """A PNG (8-bit RGB) of the rows (bytes of width * 3 each)."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def pattern_png(path, width, height, seed):
    """A picture that changes along both axes everywhere (no plain band anywhere), with a few
    bars of its own colour so pictures tell apart on a contact sheet."""
    rnd = random.Random(seed)
    a, b, c = rnd.randrange(1, 7), rnd.randrange(1, 7), rnd.randrange(256)
    rows = []
    for y in range(height):
        row = bytearray(width * 3)
        for x in range(width):
            row[x * 3] = (x * a + y + c) & 0xFF
            row[x * 3 + 1] = (y * b + (x >> 1) + c) & 0xFF
            row[x * 3 + 2] = ((x ^ y) + c) & 0xFF
        rows.append(bytes(row))
    with open(path, "wb") as f:
        f.write(png_bytes(width, height, rows))


def camera_jpeg(path, width, height, label, seed):
    """A camera-sized JPEG by ImageMagick: a plasma (no two rows alike) with a label."""
    small = (max(64, width // 4), max(64, height // 4))
    cmd = ["convert", "-seed", str(seed), "-size", "%dx%d" % small, "plasma:fractal",
           "-resize", "%dx%d!" % (width, height), "-pointsize", str(height // 10), "-fill", "white",
           "-annotate", "+%d+%d" % (width // 20, height // 6), label, "-quality", "90", path]
    subprocess.run(cmd, check=True)


def make_sources(out, build, rnd):
    pics = os.path.join(out, "pictures")
    os.makedirs(pics, exist_ok=True)
    sources = []
    maker = os.path.join(build, "quirra_make_pictures")
    demo = os.path.join(pics, "demo")
    if os.path.exists(maker):
        subprocess.run([maker, demo], check=True, stdout=subprocess.DEVNULL)
        sources += [os.path.join("pictures", "demo", n) for n in sorted(os.listdir(demo))]
    have_convert = shutil.which("convert") is not None
    shapes = [(6000, 4000), (6000, 4000), (4000, 6000), (4000, 3000), (4000, 3000), (3000, 4000),
              (6000, 4000), (4000, 3000)]
    for i, (w, h) in enumerate(shapes):
        if have_convert:
            name = "camera%02d.jpg" % (i + 1)
            camera_jpeg(os.path.join(pics, name), w, h, "Guest %d" % (i + 1), rnd.randrange(1 << 30))
        else:
            name = "camera%02d.png" % (i + 1)
            pattern_png(os.path.join(pics, name), w // 4, h // 4, rnd.randrange(1 << 30))
        sources.append(os.path.join("pictures", name))
    for i in range(3):
        name = "screen%02d.png" % (i + 1)
        pattern_png(os.path.join(pics, name), SIZE[0], SIZE[1], rnd.randrange(1 << 30))
        sources.append(os.path.join("pictures", name))
    return sources


def make_bad(out, rnd):
    bad = os.path.join(out, "bad")
    os.makedirs(bad, exist_ok=True)
    html = (b"<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title></head>\n"
            b"<body><h1>502 Bad Gateway</h1><p>The upload could not be completed.</p></body></html>\n")
    noise = bytes(rnd.randrange(256) for _ in range(200000))
    heic = (struct.pack(">I", 24) + b"ftypheic" + struct.pack(">I", 0) + b"mif1heic" +
            struct.pack(">I", 1000) + b"meta" + noise[:60000])

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    huge = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 20000, 20000, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"\x00" * 60001 * 4)) + chunk(b"IEND", b""))
    files = {"error-page.jpg": html, "random-bytes.jpg": noise, "phone-photo.jpg": heic,
             "huge.png": huge}
    for name, data in files.items():
        with open(os.path.join(bad, name), "wb") as f:
            f.write(data)
    return [os.path.join("bad", n) for n in sorted(files)]


# ---------------------------------------------------------------------------- the show

class Show:
    def __init__(self, rnd, sources, bad, minutes, args):
        self.rnd = rnd
        self.sources = sources
        self.bad = bad
        self.seconds = minutes * 60.0
        self.args = args
        self.events = []  # (time, order, [lines])
        self.serial = 0
        self.present = {k: [] for k in range(1, INSTANCES + 1)}  # (name, whole by) per folder
        self.counts = {}

    def at(self, t, *lines):
        self.serial += 1
        self.events.append((t, self.serial, list(lines)))

    def name(self, src):
        self.serial += 1
        return "IMG_%05d%s" % (self.serial, os.path.splitext(src)[1].lower())

    def dest(self, k, name, whole_by):
        self.present[k].append((name, whole_by))
        return "wall/%d/%s" % (k, name)

    def arrival(self, t, k):
        """One arrival at time t into folder k, of a kind drawn at random."""
        src = self.rnd.choice(self.sources)
        kind = self.rnd.choices(["write", "stall", "rename", "temp-rename", "copy", "burst"],
                                [30, 15, 20, 10, 10, 4])[0]
        if kind == "write":  # an upload over several seconds
            secs = self.rnd.uniform(2.0, 12.0)
            self.at(t, "write %s %s %.2f %d" % (src, self.dest(k, self.name(src), t + secs), secs,
                                                self.rnd.randrange(4, 24)))
        elif kind == "stall":  # an upload that pauses part way
            pause = self.rnd.uniform(3.0, 10.0)
            self.at(t, "stall %s %s %.2f %.2f" % (src, self.dest(k, self.name(src), t + pause),
                                                  self.rnd.uniform(0.2, 0.8), pause))
        elif kind == "rename":  # written in a folder beside the wall, then moved in
            name = self.name(src)
            self.at(t, "copy %s staging/%s" % (src, name), "rename staging/%s %s" % (name, self.dest(k, name, t)))
        elif kind == "temp-rename":  # written under a temporary name in the folder itself
            name = self.name(src)
            part = "wall/%d/%s.part" % (k, name)
            secs = self.rnd.uniform(1.0, 4.0)
            self.at(t, "write %s %s %.2f 6" % (src, part, secs))
            self.at(t + secs + 2.0, "rename %s %s" % (part, self.dest(k, name, t + secs + 2.0)))
        elif kind == "copy":  # one write
            self.at(t, "copy %s %s" % (src, self.dest(k, self.name(src), t)))
        else:  # ten renamed in within a second
            names = [self.name(src) for _ in range(10)]
            srcs = [self.rnd.choice(self.sources) for _ in names]
            self.at(t - 2.0, *["copy %s staging/%s" % (s, n) for s, n in zip(srcs, names)])
            for i, n in enumerate(names):
                self.at(t + i * 0.1, "rename staging/%s %s" % (n, self.dest(k, n, t + i * 0.1)))
        self.counts[kind] = self.counts.get(kind, 0) + 1

    def start(self):
        """The folders and instances before the show; returns the script's first lines."""
        lines = ["size %d %d" % SIZE, "fps %d" % FPS, "mkdir staging", "mkdir wall/1", "mkdir wall/2", "mkdir wall/3"]
        starts = {3: "wall/3/first.jpg", 4: "wall/4/first.jpg"}  # not there yet
        for k, n in ((1, 6), (2, 4)):
            for i in range(n):
                src = self.rnd.choice(self.sources)
                dest = self.dest(k, self.name(src), 0.0)
                lines.append("copy %s %s" % (src, dest))
                starts.setdefault(k, dest)
        lines.append("check on startup")
        for k in range(1, INSTANCES + 1):
            lines += ["instance %d" % k, "set Watch Folder on", "set Jump To New on", "set Auto Play on",
                      "set Timing Seconds", "set Seconds 2", "set Transition Fade", "set File %s" % starts[k]]
        return lines + ["run 4", "print checks", "check on wall", "pngs out/bad bad", "print log"]

    def plan(self):
        rnd, a = self.rnd, self.args
        self.at(20.0, "# folder 4 made by the booth app", "mkdir wall/4")
        # Arrivals: each folder at its own mixed pace, gaps of 2 to 40 s; folder 2 has none
        # around its emptying.
        empty_at = self.seconds * 0.5
        for k in range(1, INSTANCES + 1):
            t = {1: 6.0, 2: 8.0, 3: 10.0, 4: 26.0}[k]
            while t < self.seconds - 20.0:
                if not (k == 2 and empty_at - 15.0 < t < empty_at + 25.0):
                    self.arrival(t, k)
                t += rnd.choice([rnd.uniform(2.0, 8.0), rnd.uniform(8.0, 20.0), rnd.uniform(20.0, 40.0)])
        # The bad files, each twice, in different folders.
        for i, src in enumerate(self.bad):
            for j in range(2):
                k = (i + j * 2) % INSTANCES + 1
                t = self.seconds * (0.15 + 0.35 * j) + i * 23.0
                base, ext = os.path.splitext(os.path.basename(src))
                self.at(t, "# a bad file", "copy %s %s" % (src, self.dest(k, "BAD_%s_%d%s" % (base, j, ext), t)))
                self.counts["bad"] = self.counts.get("bad", 0) + 1
        # Uploads cut off for good (off by default): after 30 s unchanged such a file is shown
        # in part, so these make half frames on purpose, to see the checks find them.
        cameras = [s for s in self.sources if os.path.basename(s).startswith("camera")]
        for i in range(a.cut_off if cameras else 0):
            src = cameras[i % len(cameras)]
            cut = "bad/cut-%d%s" % (i, os.path.splitext(src)[1])
            with open(os.path.join(a.out, src), "rb") as f:
                data = f.read()
            with open(os.path.join(a.out, cut), "wb") as f:
                f.write(data[:len(data) * 2 // 5])
            t = self.seconds * (0.2 + 0.6 * i / max(1, a.cut_off))
            k = i % INSTANCES + 1
            self.at(t, "# an upload cut off at 40 %", "copy %s %s" % (cut, self.dest(k, "CUT_%d.jpg" % i, t)))
            self.counts["cut-off"] = self.counts.get("cut-off", 0) + 1
        # Folder 2 emptied once, half way (what is whole there by then), and filled again.
        gone = [n for n, whole_by in self.present[2] if whole_by < empty_at - 1.0]
        self.at(empty_at, "# folder 2 emptied (%d files)" % len(gone), *["remove wall/2/%s" % n for n in gone])
        if empty_at + 25.0 < self.seconds:
            src = rnd.choice(self.sources)
            name = self.name(src)
            self.at(empty_at + 25.0, "# folder 2 filled again", "copy %s staging/%s" % (src, name),
                    "rename staging/%s %s" % (name, self.dest(2, name, empty_at + 25.0)))
        # Contact-sheet frames, and a window of PNGs.
        t = a.capture_every
        while t <= self.seconds:
            cmds = []
            for k in range(1, INSTANCES + 1):
                cmds += ["instance %d" % k, "print display Slide", 'capture "%d  %s"' % (k, clock(t))]
            self.at(t, *(cmds + ["print log"]))
            t += a.capture_every
        if a.pngs_at is not None:
            self.at(a.pngs_at, "pngs out/pngs")
            self.at(a.pngs_at + a.pngs_for, "pngs out/bad bad")

    def emit(self, path, head):
        lines = ["# A photo wall: four instances of Quirra Slides, %g minutes of arrivals." % (self.seconds / 60),
                 "# Written by tools/photo_wall_show.py (seed %d)." % self.args.seed] + head
        t = 0.0
        for when, _, cmds in sorted(self.events):
            if when - t >= 0.005:
                lines.append("run %.2f" % (when - t))
                t = when
            lines.append("# t=%s" % clock(when))
            lines += cmds
        if self.seconds - t >= 0.005:
            lines.append("run %.2f" % (self.seconds - t))
        lines += ["wait 60", "run 4", "print checks", "print log", "sheet out/sheet.png %d" % INSTANCES]
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        return len(lines)


def clock(t):
    return "%d:%05.2f" % (int(t // 60), t % 60)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("out", help="folder to write the show into (made; its wall is started afresh)")
    p.add_argument("--minutes", type=float, default=20.0)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--capture-every", type=float, default=60.0, help="seconds between contact-sheet frames")
    p.add_argument("--pngs-at", type=float, default=None, help="write every frame from this second on ...")
    p.add_argument("--pngs-for", type=float, default=5.0, help="... for this many seconds")
    p.add_argument("--build", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build",
                                                   "linux"), help="build folder holding quirra_make_pictures")
    p.add_argument("--cut-off", type=int, default=0,
                   help="uploads cut off at 40 %% and left so (shown in part after 30 s: half frames on purpose)")
    p.add_argument("--keep-pictures", action="store_true", help="reuse OUT/pictures when it is there")
    args = p.parse_args()

    rnd = random.Random(args.seed)
    out = args.out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    for d in ("wall", "staging", "out"):
        shutil.rmtree(os.path.join(out, d), ignore_errors=True)
    if args.keep_pictures and os.path.isdir(os.path.join(out, "pictures")):
        pics = os.path.join(out, "pictures")
        sources = sorted(os.path.relpath(os.path.join(r, n), out) for r, _, ns in os.walk(pics) for n in ns)
    else:
        shutil.rmtree(os.path.join(out, "pictures"), ignore_errors=True)
        sources = make_sources(out, args.build, random.Random(args.seed + 2))
    bad = make_bad(out, random.Random(args.seed + 1))
    show = Show(rnd, sources, bad, args.minutes, args)
    head = show.start()
    show.plan()
    n = show.emit(os.path.join(out, "show.txt"), head)
    arrivals = ", ".join("%s %d" % kv for kv in sorted(show.counts.items()))
    print("%s: %d lines, %g minutes, %d source pictures; arrivals: %s" %
          (os.path.join(out, "show.txt"), n, args.minutes, len(sources), arrivals))
    return 0


if __name__ == "__main__":
    sys.exit(main())
