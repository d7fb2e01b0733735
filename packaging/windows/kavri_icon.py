#!/usr/bin/env python3
"""Writes kavri's icon, drawn below, as a Windows .ico file.

Usage: kavri_icon.py OUTPUT

The icon holds the drawing at 16, 32 and 48 pixels, as 32-bit images with
an alpha channel. The same script always writes the same bytes.
"""

import struct
import sys

# 16 by 16, top row first: "#" the tile, "k" the letter, "." transparent.
DRAWING = [
    "..############..",
    ".##############.",
    "################",
    "###kk###########",
    "###kk######kk###",
    "###kk#####kk####",
    "###kk####kk#####",
    "###kk###kk######",
    "###kkkkkk#######",
    "###kkk##kk######",
    "###kk####kk#####",
    "###kk#####kk####",
    "###kk######kk###",
    "################",
    ".##############.",
    "..############..",
]
# Blue, green, red, alpha.
COLOURS = {"#": (0x8A, 0x55, 0x1F, 0xFF), "k": (0xFF, 0xFF, 0xFF, 0xFF), ".": (0, 0, 0, 0)}
SIZES = (16, 32, 48)


def image(size):
    """One icon image: a BITMAPINFOHEADER, the pixels bottom row first, and
    the 1-bit mask (1 = transparent), each mask row padded to 32 bits."""
    scale = size // len(DRAWING)
    rows = [[DRAWING[y // scale][x // scale] for x in range(size)] for y in range(size)]
    pixels = b"".join(bytes(COLOURS[c]) for row in reversed(rows) for c in row)
    mask = b""
    for row in reversed(rows):
        bits = "".join("1" if c == "." else "0" for c in row).ljust((size + 31) // 32 * 32, "0")
        mask += int(bits, 2).to_bytes(len(bits) // 8, "big")
    # The height counts the pixels and the mask together.
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + mask


def icon():
    images = [image(size) for size in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = len(out) + 16 * len(images)
    for size, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    with open(argv[1], "wb") as f:
        f.write(icon())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
