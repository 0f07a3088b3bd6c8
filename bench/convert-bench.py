#!/usr/bin/env python3
"""Benchmark of tolvix-cli against the ffmpeg tool doing the same conversion.

For each generated clip and each output profile it runs both programs several
times (alternating, so that a noisy moment hurts both alike) under GNU time and
prints the median wall time, CPU time (user+sys) and peak RSS of each, and the
ratios tolvix-cli / ffmpeg. See bench/README.md.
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

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The source clips: (file name, ffmpeg arguments that make it). Synthetic
# pictures in motion and tones; sizes and codecs as the users' files have them.
def clip_specs(seconds):
    d = str(seconds)
    return [
        ("src-720p30-h264-aac.mp4",
         ["-f", "lavfi", "-i", f"testsrc2=s=1280x720:r=30:d={d}",
          "-f", "lavfi", "-i", f"sine=f=440:r=48000:d={d}",
          "-f", "lavfi", "-i", f"sine=f=660:r=48000:d={d}",
          "-filter_complex", "[1:a][2:a]amerge=inputs=2[a]", "-map", "0:v", "-map", "[a]",
          "-c:v", "libx264", "-preset", "veryfast", "-b:v", "4M", "-pix_fmt", "yuv420p",
          "-c:a", "aac", "-b:a", "128k"]),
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
    },
    "hd": {
        "cli": ["--format", "hd", "--size", "640x360", "--bitrate", "768"],
        "ext": ".mp4",
        "ffmpeg": ["-c:v", "libx264", "-s", "640x360", "-r", "25", "-b:v", str(768 * 1024),
                   "-me_range", "16", "-qdiff", "4", "-qmin", "10", "-qmax", "51",
                   "-qcomp", "0.6",
                   "-c:a", "aac", "-ar", "44100", "-ac", "1", "-b:a", "49000"],
    },
}
FFMPEG_COMMON = ["-pix_fmt", "yuv420p", "-fps_mode", "cfr", "-sws_flags", "bicubic"]


def make_clips(work, seconds):
    paths = []
    for name, args in clip_specs(seconds):
        path = os.path.join(work, name)
        if not os.path.exists(path):
            print(f"making {name} ({seconds} s) ...", flush=True)
            tmp = path + ".part" + os.path.splitext(name)[1]
            subprocess.run(["ffmpeg", "-nostdin", "-y", "-v", "error"] + args + [tmp],
                           check=True)
            os.replace(tmp, path)
        paths.append(path)
    return paths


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
    ap.add_argument("--clips", default="", help="comma-separated substrings of clip names")
    ap.add_argument("--json", help="also write the results to this file")
    ap.add_argument("--quiet-load", type=float, default=0,
                    help="before each run wait until the 1-minute load average is below this "
                         "(at most --quiet-wait seconds); 0 does not wait")
    ap.add_argument("--quiet-wait", type=int, default=120)
    a = ap.parse_args()

    if not os.access(a.cli, os.X_OK):
        sys.exit(f"no tolvix-cli at {a.cli}: build it first (scripts/build)")
    if not os.access("/usr/bin/time", os.X_OK):
        sys.exit("GNU time is missing: scripts/install-deps installs it")
    os.makedirs(a.work, exist_ok=True)
    clips = make_clips(a.work, a.seconds)
    if a.clips:
        clips = [c for c in clips if any(s in os.path.basename(c) for s in a.clips.split(","))]
    profiles = [p for p in a.profiles.split(",") if p]
    log = os.path.join(a.work, "bench.log")
    open(log, "w").close()

    results = []
    header = (f"{'clip':28} {'prof':4} | {'cli wall':>8} {'ff wall':>8} {'ratio':>6} | "
              f"{'cli cpu':>8} {'ff cpu':>8} {'ratio':>6} | {'cli MiB':>7} {'ff MiB':>7} "
              f"{'ratio':>6} | verdict")
    print(header)
    print("-" * len(header))
    for clip in clips:
        for prof in profiles:
            spec = PROFILES[prof]
            out = os.path.join(a.work, "out")
            samples = {"cli": [], "ffmpeg": []}
            failed = False
            for run in range(a.runs):
                # Who goes first alternates, so neither always gets the
                # quieter moment of a pair.
                for tool in ("cli", "ffmpeg") if run % 2 == 0 else ("ffmpeg", "cli"):
                    shutil.rmtree(out, ignore_errors=True)
                    os.makedirs(out)
                    if tool == "cli":
                        cmd = [a.cli] + spec["cli"] + ["--output", out, clip]
                    else:
                        cmd = (["ffmpeg", "-nostdin", "-y", "-v", "error", "-i", clip] +
                               spec["ffmpeg"] + FFMPEG_COMMON +
                               [os.path.join(out, "ffmpeg" + spec["ext"])])
                    if a.quiet_load > 0:
                        wait_for_quiet(a.quiet_load, a.quiet_wait)
                    ok, wall, cpu, rss = timed(cmd, log)
                    failed |= not ok
                    samples[tool].append((wall, cpu, rss))
            shutil.rmtree(out, ignore_errors=True)

            med = {t: [statistics.median(s[i] for s in samples[t]) for i in range(3)]
                   for t in samples}
            c, f = med["cli"], med["ffmpeg"]
            # Each run pairs the two programs back to back, so the ratio of a
            # pair has seen the same machine; the median of those ratios is
            # steadier than a ratio of medians when others share the cores.
            ratio = [statistics.median(
                cs[i] / fs[i] if fs[i] else float("inf")
                for cs, fs in zip(samples["cli"], samples["ffmpeg"])) for i in range(3)]
            verdict = "FAILED RUN (see bench.log)" if failed else (
                ("ok" if ratio[0] <= 1.0 else "SLOWER") + " / " +
                ("ok" if ratio[2] <= 1.2 else "MORE MEMORY"))
            name = os.path.basename(clip)
            print(f"{name:28} {prof:4} | {c[0]:8.2f} {f[0]:8.2f} {ratio[0]:6.2f} | "
                  f"{c[1]:8.2f} {f[1]:8.2f} {ratio[1]:6.2f} | {c[2] / 1024:7.1f} "
                  f"{f[2] / 1024:7.1f} {ratio[2]:6.2f} | {verdict}", flush=True)
            results.append({"clip": name, "profile": prof, "runs": a.runs,
                            "cli": {"wall_s": c[0], "cpu_s": c[1], "rss_kib": c[2]},
                            "ffmpeg": {"wall_s": f[0], "cpu_s": f[1], "rss_kib": f[2]},
                            "ratio": {"wall": ratio[0], "cpu": ratio[1], "rss": ratio[2]},
                            "failed": failed, "samples": samples})
    print(f"\nmedians of {a.runs} runs each; wall and CPU in seconds; a ratio is the median "
          "of the runs' tolvix-cli / ffmpeg ratios; targets: wall ratio <= 1.0, memory ratio <= 1.2")
    if a.json:
        with open(a.json, "w") as fp:
            json.dump(results, fp, indent=2)
    return 1 if any(r["failed"] for r in results) else 0


if __name__ == "__main__":
    sys.exit(main())
