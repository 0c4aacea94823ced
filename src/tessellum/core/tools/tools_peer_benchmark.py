#!/usr/bin/env python3
"""Times vips (libvips-tools) and ImageMagick flood-filling the pictures BM_FloodFill fills, and
prints our time, theirs and the ratios.

    tools_peer_benchmark.py build/default/src/tessellum/core/vl_core_benchmark

The benchmark writes its 4096 x 4096 pictures (open area, maze, 1-pixel checkerboard) as raw RGBA
into a temporary folder (VELTO_FLOOD_SCENES); each peer fills the same picture from the same
point. Contiguous fills: `vips draw_flood --equal` and ImageMagick's `color x,y floodfill`;
global fills: ImageMagick's `color x,y replace` (vips has none). Each peer runs several times;
the minimum counts, less the same peer drawing one point into the same picture (process start,
loading and saving, which a 1 x 1 picture would leave in). Ours runs on one core.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

RUNS = 5
SIDE = 4096
SEED = (SIDE // 2 + 3, SIDE // 2 + 3)
SCENES = ["open", "maze", "checkerboard"]


def best_of(command, runs=RUNS):
    """The shortest of `runs` runs; `command` is one command, or a function of the run's number
    giving the command of that run."""
    best = float("inf")
    for run in range(runs):
        start = time.perf_counter()
        subprocess.run(command(run) if callable(command) else command, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        best = min(best, time.perf_counter() - start)
    return best


def ours(binary, folder):
    env = dict(os.environ, VELTO_FLOOD_SCENES=folder)
    result = subprocess.run([binary, "--benchmark_filter=BM_FloodFill/", "--benchmark_format=json",
                             "--benchmark_min_time=1"], check=True, capture_output=True, text=True, env=env)
    times = {}
    for b in json.loads(result.stdout)["benchmarks"]:
        parts = dict(p.split(":") for p in b["name"].split("/")[1:])
        scale = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9}[b["time_unit"]]
        times[(SCENES[int(parts["scene"])], parts["contiguous"] == "1")] = b["real_time"] * scale
    return times


def vips_fill(folder, raw, side):
    """The fill's time and the time of a one-pixel rectangle drawn the same way."""
    loaded = os.path.join(folder, "fill.v")
    subprocess.run(["vips", "rawload", raw, loaded, str(side), str(side), "4"], check=True)
    x, y = SEED
    # draw_flood paints into the loaded file in place, and a fill with the colour already there
    # returns at once: the colour alternates (as in BM_FloodFill) so every run fills the region.
    # Neither colour occurs in the scenes, so the region stays the same from run to run.
    colours = ["255 0 0 255", "0 0 255 255"]
    fill = best_of(lambda run: ["vips", "draw_flood", loaded, colours[run % 2], str(x), str(y), "--equal"])
    point = best_of(["vips", "draw_rect", loaded, "0 0 255 255", str(x), str(y), "1", "1"])
    return fill, point


def magick_fill(folder, raw, side, draw):
    out = os.path.join(folder, "out.rgba")
    return best_of(["convert", "-size", f"{side}x{side}", "-depth", "8", f"rgba:{raw}", "-fill", "red",
                    "-draw", draw, f"rgba:{out}"], runs=3)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory() as folder:
        mine = ours(sys.argv[1], folder)
        x, y = SEED
        print(f"{'case':>26} {'ours ms':>8} {'vips ms':>8} {'ratio':>6} {'IM ms':>8} {'ratio':>6}")
        for scene in SCENES:
            raw = os.path.join(folder, f"{scene}.raw")
            im_point = magick_fill(folder, raw, SIDE, f"point {x},{y}")
            vips_fill_time, vips_point = vips_fill(folder, raw, SIDE)
            for contiguous in (True, False):
                us = mine[(scene, contiguous)]
                method = "floodfill" if contiguous else "replace"
                im = max(1e-6, magick_fill(folder, raw, SIDE, f"color {x},{y} {method}") - im_point)
                name = f"{scene} {'contiguous' if contiguous else 'global'}"
                if contiguous:
                    vips = max(1e-6, vips_fill_time - vips_point)
                    vips_text = f"{vips * 1e3:8.1f} {us / vips:6.2f}"
                else:
                    vips_text = f"{'-':>8} {'-':>6}"
                print(f"{name:>26} {us * 1e3:8.1f} {vips_text} {im * 1e3:8.1f} {us / im:6.2f}")


if __name__ == "__main__":
    main()
