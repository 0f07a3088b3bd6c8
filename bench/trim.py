#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Time cost of a trim: tolvix-cli converting the last 10 s of a 10-minute
clip against converting a clip that is 10 s long, made the same way. The trim
seeks to the key picture before its start, so it should cost less than twice
the short clip. Two trims: the last 10 s (--start 590, where a key picture
lies) and 10 s that start one picture before a key picture (--start 589.96
--end 599.96: the seek lands 10 s early, the most x264's default interval
allows). Prints the median wall and CPU time (user + sys) of each, and the
ratios to the short clip (each the median of the per-round ratios: a round
runs all back to back). See bench/README.md.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile

import benchlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def make_clip(folder, name, seconds):
    path = os.path.join(folder, name)
    if os.path.exists(path):
        return path
    # x264's default key picture interval (250 pictures, 10 s at 25 fps):
    # the seek lands up to 10 s before the start.
    subprocess.run(
        ["ffmpeg", "-nostdin", "-y", "-v", "error",
         "-f", "lavfi", "-i", f"testsrc2=s=1280x720:r=25:d={seconds}",
         "-f", "lavfi", "-i", f"sine=f=440:r=48000:d={seconds}", "-ac", "2",
         "-c:v", "libx264", "-preset", "veryfast", "-b:v", "3M", "-pix_fmt", "yuv420p",
         "-c:a", "aac", "-b:a", "128k", "-shortest", path + ".tmp.mp4"], check=True)
    os.rename(path + ".tmp.mp4", path)
    return path


def timed(cmd, log):
    """(wall s, cpu s) of cmd, timed as the speed bench times it."""
    ok, wall, cpu, _ = CONVERT_BENCH.timed(cmd, log)
    if not ok:
        sys.exit(f"failed: {' '.join(cmd)} (see {log})")
    return wall, cpu


CONVERT_BENCH = benchlib.load("convert-bench.py")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--cli", default=os.path.join(ROOT, "build", "app", "tolvix-cli"))
    parser.add_argument("--clips", default=os.path.join(ROOT, "build", "bench-clips"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--format", default="hd", choices=["3gp", "mp4", "hd"])
    args = parser.parse_args()
    os.makedirs(args.clips, exist_ok=True)
    long_clip = make_clip(args.clips, "trim-720p25-600s.mp4", 600)
    short_clip = make_clip(args.clips, "trim-720p25-10s.mp4", 10)
    names = ["last10", "early-key", "short"]
    runs = {name: [] for name in names}
    ratios = {name: ([], []) for name in names[:2]}
    with tempfile.TemporaryDirectory() as out:
        common = [args.cli, "-f", args.format, "-j", "1", "-o", out]
        cases = {
            "last10": common + ["--start", "590", long_clip],
            "early-key": common + ["--start", "589.96", "--end", "599.96", long_clip],
            "short": common + [short_clip],
        }
        for r in range(args.rounds):
            order = names if r % 2 == 0 else names[::-1]
            got = {}
            for name in order:
                got[name] = timed(cases[name], os.path.join(args.clips, "trim-bench.log"))
                runs[name].append(got[name])
                for f in os.listdir(out):
                    os.remove(os.path.join(out, f))
            for name in names[:2]:
                ratios[name][0].append(got[name][0] / got["short"][0])
                ratios[name][1].append(got[name][1] / got["short"][1])
    for name in names:
        wall = statistics.median(w for w, _ in runs[name])
        cpu = statistics.median(c for _, c in runs[name])
        print(f"{name:9s} wall {wall:6.2f} s  cpu {cpu:6.2f} s")
    for name in names[:2]:
        wall_ratio = statistics.median(ratios[name][0])
        cpu_ratio = statistics.median(ratios[name][1])
        print(f"{name} / short: wall {wall_ratio:.2f}x, cpu {cpu_ratio:.2f}x (target < 2x): "
              f"{'met' if cpu_ratio < 2 else 'NOT met'}")


if __name__ == "__main__":
    main()
