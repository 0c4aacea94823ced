"""What the codec peer scripts share: timing a command, running our benchmark for its JSON, and
measuring how much `gifsicle -O3` can still take off one of our GIFs."""
import json
import os
import subprocess
import time


def best(command, runs):
    """The shortest of `runs` wall-clock times of `command`, in seconds."""
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return min(times)


def ours(binary, folder, benchmark_filter, key=lambda name: name):
    """Runs our benchmark binary with its inputs written to `folder`; its results by `key(name)`."""
    env = dict(os.environ, VELTO_BENCH_INPUTS=folder)
    out = subprocess.run([binary, "--benchmark_format=json", f"--benchmark_filter={benchmark_filter}"],
                         env=env, check=True, capture_output=True, text=True).stdout
    return {key(b["name"]): b for b in json.loads(out)["benchmarks"]}


def report_gifsicle(our_gif, folder):
    """Prints how much smaller `gifsicle -O3` makes our GIF."""
    shrunk = os.path.join(folder, "shrunk.gif")
    subprocess.run(["gifsicle", "-O3", our_gif, "-o", shrunk], check=True)
    print(f"gifsicle -O3 on our GIF: {os.path.getsize(our_gif)} -> {os.path.getsize(shrunk)} bytes "
          f"({100 * (1 - os.path.getsize(shrunk) / os.path.getsize(our_gif)):.1f} % smaller)")
