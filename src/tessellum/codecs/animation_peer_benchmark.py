#!/usr/bin/env python3
"""Times other programs on the frames of the animation writers' benchmarks and prints ours beside
theirs.

    animation_peer_benchmark.py build/default/src/tessellum/codecs/vl_codecs_benchmark

The benchmark writes its 64 frames of 256 x 256 as PNG with their durations (VELTO_BENCH_INPUTS),
and our GIF, animated PNG and MPEG-4 files of them.
- GIF: ImageMagick `convert` with the same per-frame delays, looping; `gifsicle -O3` on our GIF
  (how much it can still shrink it).
- Animated PNG: FFmpeg's own `apng` encoder on the same frames and durations, as RGBA: the size
  ratio. (Our PNG frames each carry the palette their pixels need, and the encoder refuses a
  stream whose palette changes, so FFmpeg converts them first.)
- MPEG-4: `ffmpeg -c:v libx264` with our settings (preset medium, CRF 18, yuv420p, index at the
  front) on the same frames and durations.
Each peer runs several times; the minimum counts, less the process start measured on one small
frame.
"""
import os
import subprocess
import sys
import tempfile

import peer_timing

RUNS = 3


def best(command, runs=RUNS):
    return peer_timing.best(command, runs)


def ours(binary, folder):
    return peer_timing.ours(binary, folder, "64Frames256", key=lambda name: name.split("/")[0])


def frames(folder):
    """[(path, seconds)] of the frames the benchmark wrote."""
    with open(os.path.join(folder, "frames.txt")) as listing:
        return [(os.path.join(folder, name), float(seconds)) for name, seconds in (line.split() for line in listing)]


def concat_list(folder, name, entries):
    """An FFmpeg concat list showing each picture for its duration."""
    path = os.path.join(folder, name)
    with open(path, "w") as out:
        out.write("ffconcat version 1.0\n")
        for picture, seconds in entries:
            out.write(f"file '{picture}'\nduration {seconds}\n")
        # The concat demuxer takes the last duration only when the last file is listed again.
        out.write(f"file '{entries[-1][0]}'\n")
    return path


def ffmpeg(listing, *arguments):
    return ["ffmpeg", "-y", "-loglevel", "error", "-f", "concat", "-safe", "0", "-i", listing, *arguments]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory() as folder:
        results = ours(sys.argv[1], folder)
        entries = frames(folder)
        tiny = os.path.join(folder, "tiny.png")
        subprocess.run(["convert", "-size", "2x2", "xc:red", tiny], check=True)

        gif = os.path.join(folder, "magick.gif")
        delays = []
        for picture, seconds in entries:
            delays += ["-delay", str(max(2, round(seconds * 100))), picture]
        start_cost = best(["convert", "-delay", "5", tiny, "-loop", "0", gif])
        theirs = best(["convert", *delays, "-loop", "0", gif]) - start_cost
        mine = results["BM_Gif64Frames256"]
        print(f"GIF 64 x 256²: ours {mine['real_time']:.1f} ms {mine['bytes'] / 1e3:.1f} kB; "
              f"convert {theirs * 1e3:.1f} ms {os.path.getsize(gif) / 1e3:.1f} kB; "
              f"time x{mine['real_time'] / (theirs * 1e3):.2f}")
        peer_timing.report_gifsicle(os.path.join(folder, "ours.gif"), folder)

        listing = concat_list(folder, "frames.ffconcat", entries)
        tiny_listing = concat_list(folder, "tiny.ffconcat", [(tiny, 0.05)])

        apng = os.path.join(folder, "ffmpeg.png")
        to_apng = ["-plays", "0", "-pix_fmt", "rgba", "-f", "apng", apng]
        start_cost = best(ffmpeg(tiny_listing, *to_apng))
        theirs = best(ffmpeg(listing, *to_apng)) - start_cost
        mine = results["BM_AnimatedPng64Frames256"]
        print(f"animated PNG 64 x 256²: ours {mine['real_time']:.1f} ms {mine['bytes'] / 1e3:.1f} kB; "
              f"ffmpeg apng {theirs * 1e3:.1f} ms {os.path.getsize(apng) / 1e3:.1f} kB; "
              f"size x{mine['bytes'] / os.path.getsize(apng):.2f}")

        mp4 = os.path.join(folder, "ffmpeg.mp4")
        x264 = ["-c:v", "libx264", "-preset", "medium", "-crf", "18", "-pix_fmt", "yuv420p",
                "-movflags", "+faststart", mp4]
        start_cost = best(ffmpeg(tiny_listing, *x264))
        theirs = best(ffmpeg(listing, *x264)) - start_cost
        mine = results["BM_Mp464Frames256"]
        print(f"MPEG-4 64 x 256²: ours {mine['real_time']:.1f} ms {mine['bytes'] / 1e3:.1f} kB; "
              f"ffmpeg libx264 {theirs * 1e3:.1f} ms {os.path.getsize(mp4) / 1e3:.1f} kB; "
              f"time x{mine['real_time'] / (theirs * 1e3):.2f}")


if __name__ == "__main__":
    main()
