#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A whole folder of mixed clips converted by tolvix-cli at its default job
count, against the peers' ways of doing a folder: the ffmpeg tool one file
after another, the ffmpeg tool under GNU parallel -j2, and HandBrakeCLI one
file after another. Prints each arrangement's total wall time, CPU time and
peak memory (the sum of the resident sizes of every process of the run,
sampled from /proc), and whether tolvix-cli meets its target: at most 0.8x
the best peer's wall time with no more peak memory. See bench/README.md.
"""

import argparse
import os
import resource
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

import benchlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TARGET_WALL = 0.8

# The profiles' settings are convert-bench's, so both benchmarks ask the same
# of every program.
convert_bench = benchlib.load("convert-bench.py")
PROFILES = convert_bench.PROFILES
FFMPEG_COMMON = convert_bench.FFMPEG_COMMON


def clip_recipes(d):
    """Twelve clips of d seconds, as a folder of a user's videos holds them."""
    d = str(d)
    sine = lambda rate=48000: ["-f", "lavfi", "-i", f"sine=f=440:r={rate}:d={d}"]
    x264 = ["-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"]
    return [
        ("01-720p30-h264.mp4", ["-f", "lavfi", "-i", f"testsrc2=s=1280x720:r=30:d={d}"] + sine() +
         x264 + ["-b:v", "4M", "-c:a", "aac", "-ac", "2"]),
        ("02-720p25-h264.mov", ["-f", "lavfi", "-i", f"smptehdbars=s=1280x720:r=25:d={d}"] +
         sine(44100) + x264 + ["-b:v", "3M", "-c:a", "aac"]),
        ("03-1080p25-h264-ac3.mkv", ["-f", "lavfi", "-i", f"testsrc2=s=1920x1080:r=25:d={d}"] +
         sine() + x264 + ["-b:v", "8M", "-c:a", "ac3", "-ac", "2"]),
        # Fractal sources take minutes to draw at these sizes; noise over a
        # test picture asks the same of a decoder.
        ("04-1080p30-h264.mp4", ["-f", "lavfi", "-i", f"testsrc2=s=1920x1080:r=30:d={d}"] +
         sine() + ["-vf", "noise=alls=4:allf=t"] + x264 + ["-b:v", "8M", "-c:a", "aac"]),
        ("05-720p30-grainy.mp4", ["-f", "lavfi", "-i", f"testsrc2=s=1280x720:r=30:d={d}"] +
         sine() + ["-vf", "noise=alls=12:allf=t+u"] + x264 + ["-crf", "20", "-c:a", "aac"]),
        ("06-540p25-grainy.mp4", ["-f", "lavfi", "-i", f"smptebars=s=960x540:r=25:d={d}"] +
         sine() + ["-vf", "noise=alls=16:allf=t+u"] + x264 + ["-crf", "22", "-c:a", "aac"]),
        ("07-576i-mpeg2.ts", ["-f", "lavfi", "-i", f"testsrc=s=720x576:r=25:d={d}"] + sine() +
         ["-c:v", "mpeg2video", "-b:v", "6M", "-flags", "+ilme+ildct", "-c:a", "mp2",
          "-f", "mpegts"]),
        ("08-480p-mpeg2.ts", ["-f", "lavfi", "-i", f"rgbtestsrc=s=720x480:r=30:d={d}"] + sine() +
         ["-c:v", "mpeg2video", "-b:v", "4M", "-c:a", "mp2", "-f", "mpegts"]),
        ("09-480p-mpeg4-mp3.avi", ["-f", "lavfi", "-i", f"testsrc2=s=640x480:r=25:d={d}"] +
         sine(44100) + ["-c:v", "mpeg4", "-q:v", "4", "-c:a", "libmp3lame", "-b:a", "128k"]),
        ("10-360p-h264.mp4", ["-f", "lavfi", "-i", f"testsrc2=s=640x360:r=30:d={d}"] + sine() +
         x264 + ["-b:v", "1M", "-c:a", "aac"]),
        # A phone held upright: the pictures are stored lying down and the
        # file says to turn them.
        ("11-portrait-phone.mp4", ["-f", "lavfi", "-i", f"testsrc2=s=1280x720:r=30:d={d}"] +
         sine() + x264 + ["-b:v", "4M", "-c:a", "aac", "-metadata:s:v:0", "rotate=90"]),
    ]


def kivy_city_clip(cache):
    """cityCC0.mpg, a real camera clip, from Debian's python-kivy-examples:
    downloaded with apt-get and unpacked into the cache, never committed."""
    found = os.path.join(cache, "cityCC0.mpg")
    if os.path.exists(found):
        return found
    deb_dir = os.path.join(cache, "deb")
    os.makedirs(deb_dir, exist_ok=True)
    debs = [f for f in os.listdir(deb_dir) if f.startswith("python-kivy-examples")]
    if not debs:
        subprocess.run(["apt-get", "download", "python-kivy-examples"], cwd=deb_dir, check=True)
        debs = [f for f in os.listdir(deb_dir) if f.startswith("python-kivy-examples")]
    unpacked = os.path.join(cache, "kivy")
    subprocess.run(["dpkg-deb", "-x", os.path.join(deb_dir, debs[0]), unpacked], check=True)
    for top, _, files in os.walk(unpacked):
        if "cityCC0.mpg" in files:
            shutil.copy(os.path.join(top, "cityCC0.mpg"), found)
            return found
    sys.exit("cityCC0.mpg is not in python-kivy-examples")


def make_folder(work, seconds):
    folder = os.path.join(work, f"folder-{seconds}s")
    os.makedirs(folder, exist_ok=True)
    benchlib.make_clips(folder, clip_recipes(seconds), f" ({seconds} s)")
    city = os.path.join(folder, "12-cityCC0.mpg")
    if not os.path.exists(city):
        shutil.copy(kivy_city_clip(work), city)
    return sorted(os.path.join(folder, f) for f in os.listdir(folder) if not f.startswith("."))


def tree_rss_kib(root):
    """The summed resident size of root and all its descendants, in KiB."""
    children = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(pid))
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        todo.extend(children.get(pid, []))
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def measured(cmd, log):
    """Runs cmd; returns (ok, wall s, CPU s of the whole tree, peak summed RSS KiB)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    with open(log, "ab") as out:
        out.write(("\n$ " + shlex.join(cmd) + "\n").encode())
        out.flush()
        p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=out)
        peak = 0
        while p.poll() is None:
            peak = max(peak, tree_rss_kib(p.pid))
            time.sleep(0.05)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return p.returncode == 0, wall, cpu, peak


def ffmpeg_command(clip, prof, out):
    profile = PROFILES[prof]
    dest = os.path.join(out, os.path.splitext(os.path.basename(clip))[0] + profile["ext"])
    return (["ffmpeg", "-nostdin", "-y", "-v", "error", "-i", clip] + profile["ffmpeg"] +
            FFMPEG_COMMON + [dest])


def handbrake_command(clip, prof, out):
    dest = os.path.join(out, os.path.splitext(os.path.basename(clip))[0] + PROFILES[prof]["ext"])
    return ["HandBrakeCLI", "-i", clip, "-o", dest] + PROFILES[prof]["handbrake"]


def arrangements(cli, clips, prof, out, scratch, handbrake):
    """name -> command line of the whole folder."""
    def script(name, commands):
        path = os.path.join(scratch, name)
        with open(path, "w") as f:
            f.write("set -e\n" + "".join(shlex.join(c) + "\n" for c in commands))
        return path

    ff = [ffmpeg_command(c, prof, out) for c in clips]
    cmdlist = os.path.join(scratch, f"ffmpeg-{prof}.list")
    with open(cmdlist, "w") as f:
        f.write("".join(shlex.join(c) + "\n" for c in ff))
    runs = {
        "tolvix-cli (auto jobs)": [cli] + PROFILES[prof]["cli"] + ["--progress=plain",
                                                                  "--output", out] + clips,
        "ffmpeg, one after another": ["bash", script(f"ffmpeg-{prof}.sh", ff)],
        "ffmpeg, parallel -j2": ["parallel", "--will-cite", "-j2", "--halt", "now,fail=1",
                                 "::::", cmdlist],
    }
    if handbrake and "handbrake" in PROFILES[prof]:
        hb = [handbrake_command(c, prof, out) for c in clips]
        runs["HandBrakeCLI, one after another"] = ["bash", script(f"hb-{prof}.sh", hb)]
    return runs


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cli", default=os.path.join(ROOT, "build", "app", "tolvix-cli"))
    ap.add_argument("--work", default=os.path.join(ROOT, "build-bench", "batch"),
                    help="clips, the kivy package, outputs and batch.log (default: "
                         "build-bench/batch); clips are made once and kept")
    ap.add_argument("--seconds", type=int, default=10, help="length of the generated clips")
    ap.add_argument("--profiles", default="mp4,hd")
    ap.add_argument("--runs", type=int, default=1, help="rounds; each prints its own table")
    a = ap.parse_args()

    if not os.access(a.cli, os.X_OK):
        sys.exit(f"no tolvix-cli at {a.cli}: build it first (scripts/build)")
    for tool in ("ffmpeg", "parallel"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: scripts/install-deps installs it")
    handbrake = shutil.which("HandBrakeCLI") is not None
    os.makedirs(a.work, exist_ok=True)
    clips = make_folder(a.work, a.seconds)
    log = os.path.join(a.work, "batch.log")
    open(log, "w").close()
    print(f"{len(clips)} clips of about {a.seconds} s; load average {os.getloadavg()[0]:.2f} "
          f"on {os.cpu_count()} cores; memory is the peak of the summed RSS of every "
          f"process of the run, sampled every 50 ms")
    failed = False
    for round_ in range(a.runs):
        for prof in a.profiles.split(","):
            print(f"\n{prof} (round {round_ + 1}):")
            print(f"  {'arrangement':32} {'wall s':>8} {'cpu s':>8} {'peak MiB':>9}")
            results = {}
            with tempfile.TemporaryDirectory(dir=a.work) as scratch:
                for name, cmd in arrangements(a.cli, clips, prof, os.path.join(scratch, "out"),
                                              scratch, handbrake).items():
                    out = os.path.join(scratch, "out")
                    shutil.rmtree(out, ignore_errors=True)
                    os.makedirs(out)
                    ok, wall, cpu, peak = measured(cmd, log)
                    made = len(os.listdir(out))
                    failed |= not ok
                    # A peer that could not convert the whole folder is no
                    # arrangement to beat.
                    if ok and made == len(clips) or name.startswith("tolvix-cli"):
                        results[name] = (wall, peak)
                    note = "" if ok and made == len(clips) else \
                        f"  FAILED ({made} of {len(clips)} files; see {log})"
                    print(f"  {name:32} {wall:8.1f} {cpu:8.1f} {peak / 1024:9.0f}{note}",
                          flush=True)
            cli_wall, cli_peak = results.pop("tolvix-cli (auto jobs)")
            best = min(results, key=lambda n: results[n][0])
            wall_ratio = cli_wall / results[best][0]
            mem_ratio = cli_peak / max(results[best][1], 1)
            verdict = "met" if wall_ratio <= TARGET_WALL and mem_ratio <= 1.0 else "missed"
            print(f"  best peer: {best}; tolvix-cli wall {wall_ratio:.2f}x "
                  f"(target {TARGET_WALL}), peak memory {mem_ratio:.2f}x (target 1.0): {verdict}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
