#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""30 HD tasks started at once through the window's task runner and the real
engine: MaxRunning at its default (the number of cores) against 0 (no limit).

    python3 bench/slots/run-slot-bench.py [--tasks 30] [--rounds 1] [--engine build/app/libTolvix.so]

Builds the driver into build-slot-bench/, makes a 5 s 720p clip with the
ffmpeg tool, and runs the two settings one after the other (alternating when
there are several rounds). Prints one JSON line a run and a table.
"""
import argparse, json, os, subprocess, sys, tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tasks", type=int, default=30)
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("--engine", default=os.path.join(ROOT, "build/app/libTolvix.so"))
    args = ap.parse_args()
    build = os.path.join(ROOT, "build-slot-bench")
    subprocess.run(["cmake", "-S", HERE, "-B", build], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j2", "--target", "slot-bench"], check=True,
                   stdout=subprocess.DEVNULL)
    cores = os.cpu_count() or 1
    with tempfile.TemporaryDirectory(prefix="slot-bench-") as work:
        clip = os.path.join(work, "clip.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                        "testsrc2=size=1280x720:rate=30:duration=5", "-f", "lavfi", "-i",
                        "sine=frequency=440:duration=5", "-c:v", "libx264", "-preset", "veryfast",
                        "-c:a", "aac", "-shortest", clip], check=True)
        rows = []
        for r in range(args.rounds):
            order = [cores, 0] if r % 2 == 0 else [0, cores]
            for limit in order:
                out = os.path.join(work, f"out-{r}-{limit}")
                os.mkdir(out)
                res = subprocess.run([os.path.join(build, "slot-bench"), args.engine, clip, out,
                                      str(args.tasks), str(limit)], capture_output=True, text=True)
                if res.returncode != 0:
                    sys.exit(f"slot-bench failed ({limit}): {res.stderr}")
                row = json.loads(res.stdout)
                print(json.dumps(row), flush=True)
                rows.append(row)
                subprocess.run(["rm", "-rf", out])
    print(f"\n| MaxRunning | tasks | wall s | CPU s | peak RSS MB | first file ready s |")
    print("|---|---|---|---|---|---|")
    for row in rows:
        print(f"| {row['max_running']} | {row['tasks']} | {row['wall_s']} | {row['cpu_s']} | "
              f"{row['peak_rss_mb']} | {row['first_ready_s']} |")


if __name__ == "__main__":
    main()
