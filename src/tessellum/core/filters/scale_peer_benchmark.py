#!/usr/bin/env python3
"""Times vips (libvips-tools) and ImageMagick (convert -sample) on the nearest-neighbour
enlargements of BM_NearestScale, checks that their pixels equal ours, and prints our time,
theirs and the ratio.

    scale_peer_benchmark.py build/default/src/tessellum/core/vl_core_benchmark

The benchmark binary writes its source image and results (VELTO_SCALE_DUMP); the peers scale
the same source. Each peer runs several times; the minimum counts, less the process start
measured on a 1 x 1 input. The peers load and save files, ours works in memory: their
figures include a raw read and write, so the ratio favours us a little.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

RUNS = 5
SIDE = 512
FACTORS = [2, 4, 8, 16]


def best_time(command):
    best = float("inf")
    for _ in range(RUNS):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        best = min(best, time.perf_counter() - start)
    return best


def ours(binary, folder):
    env = dict(os.environ, VELTO_SCALE_DUMP=folder)
    result = subprocess.run([binary, "--benchmark_filter=BM_NearestScale", "--benchmark_format=json",
                             "--benchmark_min_time=0.2"], check=True, capture_output=True, text=True, env=env)
    times = {}
    for b in json.loads(result.stdout)["benchmarks"]:
        factor = int(b["name"].split("factor:")[1].split("/")[0])
        scale = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9}[b["time_unit"]]
        times[factor] = b["real_time"] * scale
    return times


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory() as folder:
        our_times = ours(sys.argv[1], folder)
        source = os.path.join(folder, "source.raw")
        vsource = os.path.join(folder, "source.v")
        subprocess.run(["vips", "rawload", source, vsource, str(SIDE), str(SIDE), "4"], check=True)
        tiny = os.path.join(folder, "tiny.raw")
        with open(tiny, "wb") as f:
            f.write(bytes(4))
        vtiny = os.path.join(folder, "tiny.v")
        subprocess.run(["vips", "rawload", tiny, vtiny, "1", "1", "4"], check=True)
        out_v = os.path.join(folder, "out.v")
        out_raw = os.path.join(folder, "out.raw")
        vips_start = best_time(["vips", "resize", vtiny, out_v, "2", "--kernel", "nearest"])
        im_start = best_time(["convert", "-size", "1x1", "-depth", "8", f"rgba:{tiny}", "-sample", "200%", f"rgba:{out_raw}"])
        print(f"{'factor':>6} {'ours ms':>9} {'vips ms':>9} {'ratio':>6} {'convert ms':>11} {'ratio':>6}  identical")
        for factor in FACTORS:
            with open(os.path.join(folder, f"nearest-{factor}.raw"), "rb") as f:
                expected = f.read()
            vips = best_time(["vips", "resize", vsource, out_v, str(factor), "--kernel", "nearest"]) - vips_start
            subprocess.run(["vips", "rawsave", out_v, out_raw], check=True)
            with open(out_raw, "rb") as f:
                vips_same = f.read() == expected
            im = best_time(["convert", "-size", f"{SIDE}x{SIDE}", "-depth", "8", f"rgba:{source}", "-sample",
                            f"{factor * 100}%", f"rgba:{out_raw}"]) - im_start
            with open(out_raw, "rb") as f:
                im_same = f.read() == expected
            mine = our_times[factor]
            print(f"{factor:>6} {mine * 1e3:9.2f} {vips * 1e3:9.2f} {mine / vips:6.2f} {im * 1e3:11.2f} {mine / im:6.2f}"
                  f"  vips {'yes' if vips_same else 'NO'}, convert {'yes' if im_same else 'NO'}")


if __name__ == "__main__":
    main()
