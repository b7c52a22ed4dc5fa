#!/usr/bin/env python3
"""Cuts a Windows PE image (a DLL) that lies embedded in a larger file.

    cut_pe_image.py CONTAINER OUTPUT --sha256 HEX [--size BYTES] [--hint OFFSET]

Every "MZ" in the container whose header leads to a valid PE32+ x86-64 DLL is a candidate;
the image's length on disk is the end of its last section (or of its certificate table). The
candidate whose bytes have the wanted sha256 is written to OUTPUT. With --hint, that offset is
tried first. Exit status 1, with a message naming what was found, when nothing matches.
"""
import argparse
import hashlib
import struct
import sys

IMAGE_FILE_MACHINE_AMD64 = 0x8664
IMAGE_FILE_DLL = 0x2000
PE32_PLUS_MAGIC = 0x20B


def image_length(data, start):
    """Length of the PE32+ x86-64 DLL starting at `start`, or None when the header is not one."""
    if data[start:start + 2] != b"MZ" or start + 0x40 > len(data):
        return None
    (lfanew,) = struct.unpack_from("<I", data, start + 0x3C)
    pe = start + lfanew
    if lfanew < 0x40 or lfanew > 0x1000 or pe + 24 > len(data) or data[pe:pe + 4] != b"PE\0\0":
        return None
    machine, sections, _, _, _, optional_size, characteristics = struct.unpack_from("<HHIIIHH", data, pe + 4)
    if machine != IMAGE_FILE_MACHINE_AMD64 or not characteristics & IMAGE_FILE_DLL:
        return None
    optional = pe + 24
    if optional_size < 112 or optional + optional_size > len(data):
        return None
    (magic,) = struct.unpack_from("<H", data, optional)
    if magic != PE32_PLUS_MAGIC:
        return None
    (headers_size,) = struct.unpack_from("<I", data, optional + 60)
    (directories,) = struct.unpack_from("<I", data, optional + 108)
    end = headers_size
    table = optional + optional_size
    for i in range(sections):
        entry = table + 40 * i
        if entry + 40 > len(data):
            return None
        raw_size, raw_pointer = struct.unpack_from("<II", data, entry + 16)
        if raw_size:
            end = max(end, raw_pointer + raw_size)
    # The certificate table (directory 4) is the one directory addressed by file offset.
    if directories > 4 and optional_size >= 112 + 8 * 5:
        cert_offset, cert_size = struct.unpack_from("<II", data, optional + 112 + 8 * 4)
        if cert_offset and cert_size:
            end = max(end, cert_offset + cert_size)
    if start + end > len(data):
        return None
    return end


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("container")
    parser.add_argument("output")
    parser.add_argument("--sha256", required=True)
    parser.add_argument("--size", type=int)
    parser.add_argument("--hint", type=int)
    args = parser.parse_args()

    with open(args.container, "rb") as f:
        data = f.read()

    starts = []
    if args.hint is not None:
        starts.append(args.hint)
    position = data.find(b"MZ")
    while position >= 0:
        if position != args.hint:
            starts.append(position)
        position = data.find(b"MZ", position + 1)

    found = []
    for start in starts:
        length = image_length(data, start)
        if length is None:
            continue
        image = data[start:start + length]
        digest = hashlib.sha256(image).hexdigest()
        found.append((start, length, digest))
        if digest == args.sha256.lower() and (args.size is None or length == args.size):
            with open(args.output, "wb") as f:
                f.write(image)
            print(f"cut_pe_image: {length} bytes from offset {start} of {args.container}, sha256 {digest}")
            return 0

    print(f"cut_pe_image: no PE image in {args.container} has sha256 {args.sha256}"
          + (f" and {args.size} bytes" if args.size is not None else ""), file=sys.stderr)
    for start, length, digest in found[:10]:
        print(f"    found: offset {start}, {length} bytes, sha256 {digest}", file=sys.stderr)
    if not found:
        print("    found: no PE32+ x86-64 DLL at all", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
