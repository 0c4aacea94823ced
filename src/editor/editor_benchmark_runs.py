#!/usr/bin/env python3
"""Runs editor_benchmark several times and prints, for every counter, the median of the runs'
values beside each run's own, with the processor count and the load average before and after.

    editor_benchmark_runs.py build/default/src/editor/editor_benchmark [runs] [-- benchmark args]

Runs default to 3. Pin the runs to fixed processors with taskset (the machine is shared):

    taskset -c 4-7 editor_benchmark_runs.py build/default/src/editor/editor_benchmark 3 \\
        -- --benchmark_filter='SampleToScreen'

Counters ending in "_samples" are counts, the others milliseconds (or MiB and ratios for memory).
"""
import json
import os
import statistics
import subprocess
import sys


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def run(binary, extra):
    env = dict(os.environ, QT_QPA_PLATFORM=os.environ.get("QT_QPA_PLATFORM", "offscreen"))
    out = subprocess.run([binary, "--benchmark_format=json"] + extra, check=True, capture_output=True, text=True,
                         env=env).stdout
    figures = {}
    for b in json.loads(out)["benchmarks"]:
        name = b["name"].replace("/iterations:1/real_time", "")
        for key, value in b.items():
            if key.endswith(("_ms", "_samples", "_mib", "_ratio")) or key in ("stuck", "early", "frames_in_sight"):
                figures[(name, key)] = value
    return figures


def main():
    args = sys.argv[1:]
    extra = []
    if "--" in args:
        extra = args[args.index("--") + 1:]
        args = args[:args.index("--")]
    if not args:
        sys.exit(__doc__)
    binary = args[0]
    runs = int(args[1]) if len(args) > 1 else 3
    print(f"nproc {os.cpu_count()}, affinity {sorted(os.sched_getaffinity(0))}")
    results = []
    for i in range(runs):
        before = load()
        results.append(run(binary, extra))
        print(f"run {i + 1}: load average {before} before, {load()} after", flush=True)
    keys = sorted(set().union(*results))
    width = max(len(f"{n} {k}") for n, k in keys)
    for name, key in keys:
        values = [r[(name, key)] for r in results if (name, key) in r]
        cells = " ".join(f"{v:9.2f}" for v in values)
        print(f"{name + ' ' + key:<{width}}  median {statistics.median(values):9.2f}   runs {cells}")


if __name__ == "__main__":
    main()
