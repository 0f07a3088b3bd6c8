#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What burning subtitles in costs: tolvix-cli converts the same clip with
--subtitles off and with a dense SRT file (a two-line cue, Chinese and Latin,
on screen 90 % of the time), in alternating order, and prints the median CPU
time (user + sys of the whole process) and, where perf can count them, the
median user-space instructions of each, with the share the subtitles add.

  bench/subtitles.py [--cli build/app/tolvix-cli] [--rounds 5] [--seconds 60]
                     [--profiles 3gp,mp4,hd] [--work DIR]

CPU time and instructions are what a loaded machine changes least; say the
load (uptime) when quoting figures. Target: at most 10 % more CPU time.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

import benchlib

# The profiles as the speed bench asks tolvix-cli for them.
PROFILES = {name: p["cli"] for name, p in benchlib.load("convert-bench.py").PROFILES.items()}


def make_source(work, seconds):
    src = os.path.join(work, "clip.mp4")
    if not os.path.exists(src):
        subprocess.run(
            ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
             f"testsrc2=size=1280x720:rate=30:duration={seconds}", "-f", "lavfi", "-i",
             f"sine=frequency=440:sample_rate=48000:duration={seconds}", "-ac", "2",
             "-c:v", "libx264", "-preset", "veryfast", "-b:v", "4M", "-pix_fmt", "yuv420p",
             "-c:a", "aac", "-shortest", src], check=True)
    srt = os.path.join(work, "cues.srt")
    with open(srt, "w", encoding="utf-8") as out:
        for k in range(seconds // 2):
            start, end = 2 * k, 2 * k + 1.8

            def clock(t):
                ms = int(round(t * 1000))
                return f"{ms // 3600000:02d}:{ms // 60000 % 60:02d}:{ms // 1000 % 60:02d},{ms % 1000:03d}"

            out.write(f"{k + 1}\n{clock(start)} --> {clock(end)}\n"
                      f"第 {k + 1} 句字幕，中文和 English 混排\n"
                      f"second line of cue {k + 1}\n\n")
    return src, srt


def run_once(cli, args, out_dir, perf):
    """CPU seconds (user + sys) and user-space instructions (or None)."""
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    command = [cli, "--jobs", "1", "--progress=plain", "-o", out_dir] + args
    stat_file = os.path.join(out_dir, "..", "perf.csv")
    if perf:
        command = ["perf", "stat", "-x", ",", "-e", "instructions:u", "-o", stat_file, "--"] + command
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.execvp(command[0], command)
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(command)}")
    instructions = None
    if perf:
        with open(stat_file) as f:
            for line in f:
                fields = line.strip().split(",")
                if len(fields) > 2 and fields[2].startswith("instructions") and fields[0].isdigit():
                    instructions = int(fields[0])
    return usage.ru_utime + usage.ru_stime, instructions


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cli", default="build/app/tolvix-cli")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--profiles", default="3gp,mp4,hd")
    parser.add_argument("--work")
    a = parser.parse_args()
    work = a.work or tempfile.mkdtemp(prefix="subtitle-bench-")
    os.makedirs(work, exist_ok=True)
    src, srt = make_source(work, a.seconds)
    perf = shutil.which("perf") is not None and subprocess.run(
        ["perf", "stat", "-e", "instructions:u", "true"], capture_output=True).returncode == 0
    print(f"load: {os.getloadavg()[0]:.1f} (1 min), {os.cpu_count()} cores; "
          f"{a.seconds} s of 1280x720 30 fps H.264 + AAC; {a.rounds} rounds")
    print(f"{'profile':8} {'CPU off':>9} {'CPU subs':>9} {'CPU +%':>7} {'instr +%':>9}")
    for name in a.profiles.split(","):
        cases = {"off": PROFILES[name] + ["--subtitles", "off", src],
                 "subs": PROFILES[name] + ["--subtitles", srt, src]}
        cpu = {k: [] for k in cases}
        instr = {k: [] for k in cases}
        for r in range(a.rounds):
            order = list(cases) if r % 2 == 0 else list(reversed(cases))
            for k in order:
                seconds, count = run_once(a.cli, cases[k], os.path.join(work, "out"), perf)
                cpu[k].append(seconds)
                if count:
                    instr[k].append(count)
        off, subs = statistics.median(cpu["off"]), statistics.median(cpu["subs"])
        extra_instr = "-"
        if instr["off"] and instr["subs"]:
            i_off, i_subs = statistics.median(instr["off"]), statistics.median(instr["subs"])
            extra_instr = f"{100 * (i_subs / i_off - 1):+.1f}"
        print(f"{name:8} {off:8.2f}s {subs:8.2f}s {100 * (subs / off - 1):+6.1f} {extra_instr:>9}")


if __name__ == "__main__":
    main()
