#!/usr/bin/env python3
"""Times other programs on the pictures of vl_codecs_benchmark and prints ours beside theirs.

    codecs_peer_benchmark.py build/default/src/tessellum/codecs/vl_codecs_benchmark

- PNG: `vips pngsave` at the same zlib level (6) on art2048 and photo2048: time and size.
- GIF: ImageMagick `convert` to GIF on photo512 (more than 256 colours), and `gifsicle -O3` on
  our GIF (how much it can still shrink it).
- HEIC: `heif-enc` at quality 100 with full-resolution chroma (the settings we write with) on
  photo512.
Each peer runs several times; the minimum counts, less the process start measured on a 1 x 1
picture.
"""
import os
import subprocess
import sys
import tempfile

import peer_timing

RUNS = 5


def best(command, runs=RUNS):
    return peer_timing.best(command, runs)


def ours(binary, folder):
    return peer_timing.ours(binary, folder, "EncodePNG|EncodeGIF|EncodeHEIC")


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        results = ours(binary, folder)
        tiny = os.path.join(folder, "tiny.png")
        subprocess.run(["convert", "-size", "1x1", "xc:red", tiny], check=True)
        for name in ["art2048", "photo2048"]:
            source = os.path.join(folder, name + ".png")
            target = os.path.join(folder, name + "_vips.png")
            start_cost = best(["vips", "pngsave", tiny, target, "--compression", "6"])
            theirs = best(["vips", "pngsave", source, target, "--compression", "6"]) - start_cost
            mine = results[f"BM_EncodePNG/{name}"]
            print(f"PNG {name}: ours {mine['real_time']:.0f} ms {mine['bytes'] / 1e3:.0f} kB; "
                  f"vips {theirs * 1e3:.0f} ms {os.path.getsize(target) / 1e3:.0f} kB; "
                  f"time x{mine['real_time'] / (theirs * 1e3):.2f}, size x{mine['bytes'] / os.path.getsize(target):.2f}")
        source = os.path.join(folder, "photo512.png")
        gif = os.path.join(folder, "magick.gif")
        start_cost = best(["convert", tiny, gif])
        theirs = best(["convert", source, "+dither", "-colors", "255", gif]) - start_cost
        mine = results["BM_EncodeGIF"]
        print(f"GIF photo512: ours {mine['real_time']:.1f} ms {mine['bytes'] / 1e3:.0f} kB; "
              f"convert {theirs * 1e3:.1f} ms {os.path.getsize(gif) / 1e3:.0f} kB; time x{mine['real_time'] / (theirs * 1e3):.2f}")
        heic = os.path.join(folder, "peer.heic")
        heif_enc = ["heif-enc", "-q", "100", "-p", "chroma=444"]
        start_cost = best(heif_enc + [tiny, "-o", heic], 2)
        theirs = best(heif_enc + [source, "-o", heic], 3) - start_cost
        if "BM_EncodeHEIC" in results and "error_message" not in results["BM_EncodeHEIC"]:
            mine = results["BM_EncodeHEIC"]
            print(f"HEIC photo512: ours {mine['real_time']:.0f} ms; heif-enc {theirs * 1e3:.0f} ms; "
                  f"time x{mine['real_time'] / (theirs * 1e3):.2f}")
        peer_timing.report_gifsicle(os.path.join(folder, "ours512.gif"), folder)


if __name__ == "__main__":
    main()
