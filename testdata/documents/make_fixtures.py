#!/usr/bin/env python3
"""Writes the hand-made document-import fixtures of this folder.

truncated-animated.gif: a looping three-frame 4x4 GIF cut off inside the third frame's image
data. The first two frames are whole, so a quick count of images finds an animation; decoding
every frame fails.
"""
import struct
from pathlib import Path


def lzw_literal(pixels, min_code_size=2):
    # A clear code before every pixel keeps the code table empty and the codes 3 bits wide.
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    codes = []
    for p in pixels:
        codes += [clear, p]
    codes.append(end)
    bits, nbits, out = 0, 0, bytearray()
    for code in codes:
        bits |= code << nbits
        nbits += min_code_size + 1
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def frame(pixels, delay_cs):
    data = lzw_literal(pixels)
    blocks = b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255] for i in range(0, len(data), 255))
    return (b"\x21\xF9\x04\x04" + struct.pack("<H", delay_cs) + b"\x00\x00"
            + b"\x2C" + struct.pack("<HHHH", 0, 0, 4, 4) + b"\x00"
            + b"\x02" + blocks + b"\x00")


def truncated_animated_gif():
    head = (b"GIF89a" + struct.pack("<HH", 4, 4) + b"\xF1\x00\x00"
            + bytes([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255])
            + b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00")
    frames = [frame([(i + k) % 4 for i in range(16)], 10) for k in range(3)]
    whole = head + b"".join(frames) + b"\x3B"
    cut = len(head) + len(frames[0]) + len(frames[1]) + 24  # inside the third frame's data
    return whole[:cut]


if __name__ == "__main__":
    here = Path(__file__).resolve().parent
    (here / "truncated-animated.gif").write_bytes(truncated_animated_gif())
