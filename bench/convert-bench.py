#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Benchmark of tolvix-cli against the ffmpeg tool and HandBrakeCLI doing the
same conversion, and against the ffmpeg tool only decoding the source.

For each generated clip and each output profile it runs every program several
times (alternating the order, so that a noisy moment hurts all alike) under GNU
time and prints the median wall time, CPU time (user+sys) and peak RSS, the
ratios of tolvix-cli to the others and whether the targets are met. See
bench/README.md.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import benchlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The source clips: (file name, ffmpeg arguments that make it). Synthetic
# pictures in motion and tones; sizes and codecs as the users' files have them.
def clip_recipes(seconds):
    d = str(seconds)
    return [
        ("src-720p30-h264-aac.mp4",
         ["-f", "lavfi", "-i", f"testsrc2=s=1280x720:r=30:d={d}",
          "-f", "lavfi", "-i", f"sine=f=440:r=48000:d={d}",
          "-f", "lavfi", "-i", f"sine=f=660:r=48000:d={d}",
          "-filter_complex", "[1:a][2:a]amerge=inputs=2[a]", "-map", "0:v", "-map", "[a]",
          "-c:v", "libx264", "-preset", "veryfast", "-b:v", "4M", "-pix_fmt", "yuv420p",
          "-c:a", "aac", "-b:a", "128k"]),
        # Grain changes every pixel of every picture: what camera footage
        # asks of the decoder, where testsrc2 is easy.
        ("src-720p30-grainy-h264.mp4",
         ["-f", "lavfi", "-i", f"mandelbrot=s=1280x720:r=30",
          "-f", "lavfi", "-i", f"sine=f=440:r=48000:d={d}",
          "-vf", "noise=alls=12:allf=t+u", "-t", d, "-map", "0:v", "-map", "1:a",
          "-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p",
          "-c:a", "aac", "-b:a", "128k", "-ac", "2"]),
        ("src-1080p-h264-ac3-51.mkv",
         ["-f", "lavfi", "-i", f"testsrc2=s=1920x1080:r=25:d={d}",
          "-f", "lavfi", "-i", f"sine=f=440:r=48000:d={d}",
          "-filter_complex", "[1:a]aformat=channel_layouts=5.1[a]", "-map", "0:v", "-map", "[a]",
          "-c:v", "libx264", "-preset", "veryfast", "-b:v", "8M", "-pix_fmt", "yuv420p",
          "-c:a", "ac3", "-b:a", "384k"]),
        ("src-480p-mpeg4-mp3.avi",
         ["-f", "lavfi", "-i", f"testsrc2=s=640x480:r=25:d={d}",
          "-f", "lavfi", "-i", f"sine=f=440:r=44100:d={d}", "-ac", "2",
          "-c:v", "mpeg4", "-q:v", "4", "-c:a", "libmp3lame", "-b:a", "128k"]),
    ]

# HandBrakeCLI's --non-anamorphic keeps the source's shape (426x240 from 16:9
# into mp4, 1284x720 from the 720x404 camera clip into hd); square pixels
# without keeping the display shape give the exact size the others write.
HANDBRAKE_EXACT_SIZE = ["--custom-anamorphic", "--pixel-aspect", "1:1",
                        "--no-keep-display-aspect"]

# The profiles as tolvix-cli runs them (3gp at 176x144, the others at the
# window's defaults) and the same conversion spelled for the ffmpeg tool:
# codecs, size, frame rate, video bit rate (Kbps x 1024), audio rate,
# channels, audio bit rate, bicubic scaling; threads stay at ffmpeg's default.
PROFILES = {
    "3gp": {
        "cli": ["--format", "3gp", "--size", "176x144", "--bitrate", "128"],
        "ext": ".3gp",
        "ffmpeg": ["-c:v", "h263", "-s", "176x144", "-r", "15", "-b:v", str(128 * 1024),
                   "-c:a", "libopencore_amrnb", "-ar", "8000", "-ac", "1", "-b:a", "12200"],
    },
    "mp4": {
        "cli": ["--format", "mp4", "--size", "320x240", "--bitrate", "192"],
        "ext": ".mp4",
        "ffmpeg": ["-c:v", "mpeg4", "-s", "320x240", "-r", "20", "-b:v", str(192 * 1024),
                   "-c:a", "aac", "-ar", "22050", "-ac", "1", "-b:a", "54000"],
        "handbrake": ["-f", "av_mp4", "-e", "mpeg4", "-w", "320", "-l", "240",
                      "--crop", "0:0:0:0"] + HANDBRAKE_EXACT_SIZE + ["-r", "20", "--cfr",
                      "-b", str(round(192 * 1.024)),
                      "-E", "av_aac", "-R", "22.05", "-6", "mono", "-B", "54"],
    },
    "hd": {
        "cli": ["--format", "hd", "--size", "1280x720", "--bitrate", "2048"],
        "ext": ".mp4",
        "ffmpeg": ["-c:v", "libx264", "-s", "1280x720", "-r", "25", "-b:v", str(2048 * 1024),
                   "-me_range", "16", "-qdiff", "4", "-qmin", "10", "-qmax", "51",
                   "-qcomp", "0.6",
                   "-c:a", "aac", "-ar", "44100", "-ac", "1", "-b:a", "49000"],
        # No crop, no anamorphic, the same rates; HandBrake takes kbps of
        # 1000 bits. It writes neither H.263 nor AMR-NB, so 3gp has no peer.
        "handbrake": ["-f", "av_mp4", "-e", "x264", "-w", "1280", "-l", "720",
                      "--crop", "0:0:0:0"] + HANDBRAKE_EXACT_SIZE + ["-r", "25", "--cfr",
                      "-b", str(round(2048 * 1.024)),
                      "-E", "av_aac", "-R", "44.1", "-6", "mono", "-B", "49"],
    },
}
# The targets: wall time against the ffmpeg tool doing the same job (per
# profile; 3gp tighter on the easy 720p clip), hd against HandBrakeCLI, and
# peak memory.
TARGET_FFMPEG = {"3gp": 0.75, "mp4": 0.75, "hd": 0.85}
TARGET_FFMPEG_3GP_EASY = 0.62
TARGET_HANDBRAKE = 0.75
TARGET_MEMORY = 1.0
EASY_CLIP = "src-720p30-h264-aac.mp4"
FFMPEG_COMMON = ["-pix_fmt", "yuv420p", "-fps_mode", "cfr", "-sws_flags", "bicubic"]


def make_clips(work, seconds):
    return benchlib.make_clips(work, clip_recipes(seconds), f" ({seconds} s)")


def timed(cmd, log):
    """Runs cmd under GNU time; returns (ok, wall s, cpu s, peak RSS KiB)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as t:
        with open(log, "ab") as out:
            rc = subprocess.run(["/usr/bin/time", "-o", t.name, "-f", "%e %U %S %M"] + cmd,
                                stdin=subprocess.DEVNULL, stdout=out, stderr=out).returncode
        fields = t.read().strip().splitlines()[-1].split()
    wall, user, sys_, rss = float(fields[0]), float(fields[1]), float(fields[2]), int(fields[3])
    return rc == 0, wall, user + sys_, rss


def wait_for_quiet(limit, longest):
    """Waits until the 1-minute load average is below limit (at most longest s),
    so that a run does not share the cores with someone else's build."""
    end = time.time() + longest
    while os.getloadavg()[0] >= limit and time.time() < end:
        time.sleep(5)


def commands(tool, clip, profile, cli, out):
    """The command line of one program for one case."""
    if tool == "cli":
        return [cli] + profile["cli"] + ["--output", out, clip]
    if tool == "ffmpeg":
        return (["ffmpeg", "-nostdin", "-y", "-v", "error", "-i", clip] + profile["ffmpeg"] +
                FFMPEG_COMMON + [os.path.join(out, "ffmpeg" + profile["ext"])])
    if tool == "handbrake":
        return (["HandBrakeCLI", "-i", clip, "-o", os.path.join(out, "hb" + profile["ext"])] +
                profile["handbrake"])
    # The floor: the ffmpeg tool only decoding the source.
    return ["ffmpeg", "-nostdin", "-v", "error", "-i", clip, "-f", "null", "-"]


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cli", default=os.path.join(ROOT, "build", "app", "tolvix-cli"),
                    help="the tolvix-cli to measure (default: build/app/tolvix-cli)")
    ap.add_argument("--work", default=os.path.join(ROOT, "build-bench"),
                    help="folder for the clips, outputs and logs (default: build-bench)")
    ap.add_argument("--runs", type=int, default=3, help="runs of each program per case")
    ap.add_argument("--seconds", type=int, default=25, help="length of the generated clips")
    ap.add_argument("--profiles", default="3gp,mp4,hd", help="comma-separated subset")
    ap.add_argument("--clips", default="720p30",
                    help="comma-separated substrings of clip names (default: the two 720p30 "
                         "clips the targets name; 'all' for every clip)")
    ap.add_argument("--json", help="also write the results to this file")
    ap.add_argument("--quiet-load", type=float, default=0,
                    help="before each run wait until the 1-minute load average is below this "
                         "(at most --quiet-wait seconds); 0 does not wait")
    ap.add_argument("--quiet-wait", type=int, default=120)
    a = ap.parse_args()

    if not os.access(a.cli, os.X_OK):
        sys.exit(f"no tolvix-cli at {a.cli}: build it first (scripts/build)")
    if not os.access("/usr/bin/time", os.X_OK):
        sys.exit("GNU time is missing: scripts/install-deps bench installs it")
    handbrake = shutil.which("HandBrakeCLI") is not None
    if not handbrake:
        print("HandBrakeCLI is missing (scripts/install-deps bench installs handbrake-cli): "
              "its column stays empty", file=sys.stderr)
    os.makedirs(a.work, exist_ok=True)
    clips = make_clips(a.work, a.seconds)
    if a.clips != "all":
        clips = [c for c in clips if any(s in os.path.basename(c) for s in a.clips.split(","))]
    profiles = [p for p in a.profiles.split(",") if p]
    log = os.path.join(a.work, "bench.log")
    open(log, "w").close()

    results = []
    header = (f"{'clip':28} {'prof':4} | {'cli wall':>8} {'ff wall':>8} {'ratio':>6} | "
              f"{'cli cpu':>8} {'ff cpu':>8} {'ratio':>6} | {'cli MiB':>7} {'ff MiB':>7} "
              f"{'ratio':>6} | {'/HB':>5} {'/dec':>5} | verdict")
    print(f"load average before the run: {os.getloadavg()[0]:.2f} on {os.cpu_count()} cores")
    print(header)
    print("-" * len(header))
    for clip in clips:
        name = os.path.basename(clip)
        for prof in profiles:
            profile = PROFILES[prof]
            tools = ["cli", "ffmpeg", "floor"]
            if handbrake and "handbrake" in profile:
                tools.append("handbrake")
            out = os.path.join(a.work, "out")
            samples = {t: [] for t in tools}
            failed = False
            for run in range(a.runs):
                # Who goes first alternates, so neither always gets the
                # quieter moment of a round.
                for tool in tools if run % 2 == 0 else list(reversed(tools)):
                    shutil.rmtree(out, ignore_errors=True)
                    os.makedirs(out)
                    if a.quiet_load > 0:
                        wait_for_quiet(a.quiet_load, a.quiet_wait)
                    ok, wall, cpu, rss = timed(commands(tool, clip, profile, a.cli, out), log)
                    failed |= not ok
                    samples[tool].append((wall, cpu, rss))
            shutil.rmtree(out, ignore_errors=True)

            med = {t: [statistics.median(s[i] for s in samples[t]) for i in range(3)]
                   for t in samples}

            # Each round runs the programs back to back, so the ratio of a
            # round has seen the same machine; the median of those ratios is
            # steadier than a ratio of medians when others share the cores.
            def ratio(other, i):
                return statistics.median(
                    cs[i] / os_[i] if os_[i] else float("inf")
                    for cs, os_ in zip(samples["cli"], samples[other]))

            r_ff = [ratio("ffmpeg", i) for i in range(3)]
            r_hb = ratio("handbrake", 0) if "handbrake" in samples else None
            r_floor = ratio("floor", 0)
            target = TARGET_FFMPEG_3GP_EASY if (prof == "3gp" and name == EASY_CLIP) \
                else TARGET_FFMPEG[prof]
            misses = []
            if r_ff[0] > target:
                misses.append(f"ffmpeg>{target}")
            if r_hb is not None and prof == "hd" and r_hb > TARGET_HANDBRAKE:
                misses.append(f"HB>{TARGET_HANDBRAKE}")
            if r_ff[2] > TARGET_MEMORY:
                misses.append(f"memory>{TARGET_MEMORY}")
            verdict = "FAILED RUN (see bench.log)" if failed else (
                "ok" if not misses else "MISSED " + ",".join(misses))
            c, f = med["cli"], med["ffmpeg"]
            hb_text = f"{r_hb:5.2f}" if r_hb is not None else f"{'-':>5}"
            print(f"{name:28} {prof:4} | {c[0]:8.2f} {f[0]:8.2f} {r_ff[0]:6.2f} | "
                  f"{c[1]:8.2f} {f[1]:8.2f} {r_ff[1]:6.2f} | {c[2] / 1024:7.1f} "
                  f"{f[2] / 1024:7.1f} {r_ff[2]:6.2f} | {hb_text} {r_floor:5.2f} | {verdict}",
                  flush=True)
            results.append({"clip": name, "profile": prof, "runs": a.runs,
                            "median": {t: {"wall_s": m[0], "cpu_s": m[1], "rss_kib": m[2]}
                                       for t, m in med.items()},
                            "ratio": {"wall": r_ff[0], "cpu": r_ff[1], "rss": r_ff[2],
                                      "wall_handbrake": r_hb, "wall_decode_floor": r_floor},
                            "failed": failed, "verdict": verdict, "samples": samples})
    print(f"\nmedians of {a.runs} runs each; wall and CPU in seconds; ratios are tolvix-cli / "
          "the other program, each the median of the rounds' ratios.\n"
          "/HB: wall against HandBrakeCLI doing the same job; /dec: wall against the ffmpeg "
          "tool only decoding the source.\n"
          f"targets: wall <= " +
          ", ".join(f"{p} {t}" for p, t in TARGET_FFMPEG.items()) +
          f" x ffmpeg ({TARGET_FFMPEG_3GP_EASY} for 3gp on {EASY_CLIP}), hd <= "
          f"{TARGET_HANDBRAKE} x HandBrakeCLI, memory <= {TARGET_MEMORY} x ffmpeg")
    if a.json:
        with open(a.json, "w") as fp:
            json.dump(results, fp, indent=2)
    return 1 if any(r["failed"] for r in results) else 0


if __name__ == "__main__":
    sys.exit(main())
