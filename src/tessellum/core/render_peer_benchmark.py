#!/usr/bin/env python3
"""Times vips (libvips-tools) compositing the same kind of layers as BM_Composite and prints our
time, vips's and the ratio.

    render_peer_benchmark.py build/default/src/tessellum/core/vl_core_benchmark

Layers are random bytes (every pixel translucent: BM_Composite's noise content). vips is run
several times; the minimum counts, less the process start measured on a 1 x 1 input. vips runs
on every core unless VIPS_CONCURRENCY=1 is set; ours runs on one.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

RUNS = 7
CASES = [(256, 3), (256, 8), (1024, 3), (1024, 8), (4096, 3), (4096, 8)]
MAX_SIDE = int(os.environ.get("PEER_MAX_SIDE", "4096"))


def make_layers(folder, side, count):
    names = []
    for i in range(count):
        raw = os.path.join(folder, f"l{side}_{i}.raw")
        with open(raw, "wb") as f:
            f.write(os.urandom(side * side * 4))
        loaded = raw[:-4] + "_0.v"
        name = raw[:-4] + ".v"
        subprocess.run(["vips", "rawload", raw, loaded, str(side), str(side), "4"], check=True)
        subprocess.run(["vips", "copy", loaded, name, "--interpretation", "srgb"], check=True)
        names.append(name)
    return names


def time_vips(folder, names):
    out = os.path.join(folder, "out.v")
    # One mode for every join; vips's command line takes the mode's number (2 = over).
    command = ["vips", "composite", " ".join(names), out, "2", "--compositing-space", "srgb"]
    best = float("inf")
    for _ in range(RUNS):
        start = time.perf_counter()
        subprocess.run(command, check=True)
        best = min(best, time.perf_counter() - start)
    return best


def ours(binary):
    result = subprocess.run([binary, "--benchmark_filter=BM_Composite/side:[0-9]+/layers:[38]/mode:0/art:0$",
                             "--benchmark_format=json", "--benchmark_min_time=0.3"],
                            check=True, capture_output=True, text=True)
    times = {}
    for b in json.loads(result.stdout)["benchmarks"]:
        parts = dict(p.split(":") for p in b["name"].split("/")[1:])
        scale = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9}[b["time_unit"]]
        times[(int(parts["side"]), int(parts["layers"]))] = b["real_time"] * scale
    return times


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    mine = ours(sys.argv[1])
    with tempfile.TemporaryDirectory() as folder:
        start_cost = time_vips(folder, make_layers(folder, 1, 2))
        print(f"vips process start: {start_cost * 1e3:.1f} ms (subtracted)")
        print(f"{'case':>12} {'ours ms':>9} {'vips ms':>9} {'ratio':>6}")
        for side, count in [c for c in CASES if c[0] <= MAX_SIDE]:
            theirs = max(1e-6, time_vips(folder, make_layers(folder, side, count)) - start_cost)
            us = mine[(side, count)]
            print(f"{side:>5}² × {count} {us * 1e3:9.2f} {theirs * 1e3:9.2f} {us / theirs:6.2f}")
            for name in os.listdir(folder):
                if name.startswith(f"l{side}_"):
                    os.remove(os.path.join(folder, name))


if __name__ == "__main__":
    main()
