#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Quality bench: how close tolvix-cli, the ffmpeg tool and HandBrakeCLI come
to the asked video bit rate, and what picture quality they give for it.

For each clip and profile every program converts once (the same jobs as
bench/convert-bench.py). The bench reports the actual video bit rate as a
ratio of the asked one, SSIM-Y and PSNR-Y against the source scaled to the
output's size (each output picture against the source picture it was made
from), the quality at equal size against a ladder of the ffmpeg tool at
several fractions of the asked rate, the wall and CPU time, and whether the
output decodes strictly as its profile says. See bench/README.md for the
alignment method.
"""

import argparse
import functools
import glob
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import benchlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
cb = benchlib.load("convert-bench.py")

# Asked video bit rate of each profile, bits per second (1 Kbps = 1024 b/s),
# and the frame rate every program writes.
ASKED = {"3gp": 128 * 1024, "mp4": 192 * 1024, "hd": 2048 * 1024}
FPS = {"3gp": 15, "mp4": 20, "hd": 25}
# What a decoder must report for each profile's video.
EXPECT = {"3gp": ("h263", None), "mp4": ("mpeg4", "Simple Profile"), "hd": ("h264", None)}
CAMERA_CLIP = "cityCC0.mpg"


def camera_clip(cache):
    """A real camera recording no one here made: Debian's python-kivy-examples
    ships one. Fetched with apt-get download into the cache, never committed."""
    found = glob.glob(os.path.join(cache, "kivy", "**", CAMERA_CLIP), recursive=True)
    if found:
        return found[0]
    os.makedirs(cache, exist_ok=True)
    subprocess.run(["apt-get", "download", "python-kivy-examples"], cwd=cache, check=True)
    deb = sorted(glob.glob(os.path.join(cache, "python-kivy-examples_*.deb")))[-1]
    subprocess.run(["dpkg-deb", "-x", deb, os.path.join(cache, "kivy")], check=True)
    return glob.glob(os.path.join(cache, "kivy", "**", CAMERA_CLIP), recursive=True)[0]


def even_camera_clip(work, original):
    """The camera clip is 720x405, and HandBrakeCLI finds no title in pictures
    of odd height. Every program gets the same 720x404 copy instead: its last
    line dropped, stored lossless (FFV1)."""
    path = os.path.join(work, "cityCC0-720x404.mkv")
    if not os.path.exists(path):
        tmp = path + ".part.mkv"
        subprocess.run(["ffmpeg", "-nostdin", "-y", "-v", "error", "-i", original,
                        "-vf", "crop=720:404:0:0", "-c:v", "ffv1", "-an", tmp],
                       check=True)
        os.replace(tmp, path)
    return path


def synthetic_clips(work, seconds):
    """The easy and the grainy 720p30 clips of the speed bench, shorter."""
    return benchlib.make_clips(
        work, [(name, args) for name, args in cb.clip_recipes(seconds) if "720p30" in name])


def run(cmd):
    """Runs cmd; returns (ok, wall s, CPU s of the program and its children)."""
    before = os.times()
    start = time.monotonic()
    rc = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                        stderr=subprocess.PIPE).returncode
    wall = time.monotonic() - start
    after = os.times()
    cpu = (after.children_user - before.children_user) + (after.children_system -
                                                          before.children_system)
    return rc == 0, wall, cpu


def probe(path):
    """Video codec, profile, size and the bit rate of its packets (bits per
    second over the span of their timestamps)."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=codec_name,profile,width,height,color_space:packet=pts_time,duration_time,"
                          "size", "-of", "json", path],
                         capture_output=True, text=True, check=True).stdout
    info = json.loads(out)
    stream = info["streams"][0]
    packets = info.get("packets", [])
    bits = 8 * sum(int(p["size"]) for p in packets)
    starts = [float(p["pts_time"]) for p in packets if p.get("pts_time") not in (None, "N/A")]
    ends = [float(p["pts_time"]) + float(p.get("duration_time") or 0) for p in packets
            if p.get("pts_time") not in (None, "N/A")]
    span = max(ends) - min(starts) if starts else 0
    return {"codec": stream["codec_name"], "profile": stream.get("profile"),
            "width": int(stream["width"]), "height": int(stream["height"]),
            "matrix": stream.get("color_space"), "rate": bits / span if span > 0 else 0}


@functools.lru_cache(maxsize=None)
def source_matrix(path):
    """The matrix a source's pictures are in: its tag, else what players
    assume (BT.709 from 720 lines up, BT.601 below). Asked once per source:
    the shift search compares each output dozens of times."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=height,color_space", "-of", "json", path],
                         capture_output=True, text=True, check=True).stdout
    stream = json.loads(out)["streams"][0]
    tag = stream.get("color_space")
    if tag and tag != "unknown":
        return tag
    return assumed_matrix(int(stream["height"]))


def assumed_matrix(height):
    """What players take an untagged picture's matrix for."""
    return "bt709" if height >= 720 else "smpte170m"


def matrix_filter(source, info):
    """The conversion that brings the scaled source into the output's matrix,
    where a program converted it (tolvix-cli writes 3gp and mp4 in BT.601):
    the difference of the matrices is not the encoding's loss."""
    out = info.get("matrix")
    src = source_matrix(source)
    if not out or out == "unknown" or out == src:
        return ""
    return (f",colorspace=ispace={src}:space={out}:iprimaries=bt709:primaries=bt709:"
            f"itrc=bt709:trc=bt709:irange=tv:range=tv:fast=1:format=yuv420p")


def strict_decode(path):
    """True when the whole file decodes with every error check on."""
    r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-err_detect", "explode", "-i", path,
                        "-f", "null", "-"], capture_output=True, text=True)
    return r.returncode == 0 and not r.stderr.strip()


def source_rate(source):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=avg_frame_rate", "-of", "csv=p=0", source],
                         capture_output=True, text=True, check=True).stdout.strip()
    num, _, den = out.split(",")[0].partition("/")
    return float(num) / float(den or 1)


def compare(path, source, info, fps, step, shift, seconds=None):
    """Per-picture SSIM-Y and MSE-Y of the output against the source scaled to
    the same size. Output picture i, shown i/fps seconds after the output's
    first picture, is paired with source picture round(i * step + shift),
    counted from the source's first picture (`step`: source pictures a second
    over `fps`; `shift` in source pictures): pairs are chosen by picture
    number, so no frame-rate filter
    rounds them its own way. Returns the number of the first output picture
    that has a pair (those before it would need source pictures before the
    first) and the figures from there on."""
    w, h = info["width"], info["height"]
    first = next(i for i in range(100) if round(i * step + shift) >= 0)
    index = f"round((n-({shift}))/{step})"
    with tempfile.TemporaryDirectory() as tmp:
        ssim_log, psnr_log = os.path.join(tmp, "ssim.log"), os.path.join(tmp, "psnr.log")
        graph = (f"[0:v]select='gte(n\\,{first})',setpts=N/({fps}*TB),format=yuv420p,"
                 f"split[o1][o2];"
                 f"[1:v]select='gte({index}\\,{first})*eq(n\\,round({index}*{step}+({shift})))',"
                 f"setpts=N/({fps}*TB),scale={w}:{h}:flags=bicubic,format=yuv420p"
                 f"{matrix_filter(source, info)},split[s1][s2];"
                 f"[o1][s1]ssim=stats_file={ssim_log}:shortest=1;"
                 f"[o2][s2]psnr=stats_file={psnr_log}:shortest=1")
        limit = ["-t", str(seconds)] if seconds else []
        r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error"] + limit + ["-i", path] +
                           ["-i", source, "-filter_complex", graph, "-an", "-f", "null", "-"],
                           capture_output=True, text=True)
        with open(ssim_log) as f:
            ssim = [float(m) for m in re.findall(r"\bY:([0-9.]+)", f.read())]
        with open(psnr_log) as f:
            mse = [float(m) for m in re.findall(r"mse_y:([0-9.]+)", f.read())]
    if r.returncode != 0 or not ssim or len(ssim) != len(mse):
        raise RuntimeError(f"no quality figures for {path}: {r.stderr[-500:]}")
    return first, ssim, mse


def psnr(mse):
    """PSNR-Y of a run of pictures, from their mean squared error, as the
    ffmpeg tool's psnr filter sums it."""
    m = sum(mse) / len(mse)
    return 10 * math.log10(255 * 255 / m) if m > 0 else float("inf")


def quality(path, source, info, fps, shift=None):
    """SSIM-Y and PSNR-Y with each output picture compared with the source
    picture it was made from.

    Programs anchor the output's time zero differently (the container's
    start, the first picture, the earlier of the streams' starts), and where
    the rates do not divide (30 to 25, 20 or 15 fps) they round an output
    slot that falls between two source pictures their own way. So the shift
    of the source's clock is searched over the first seconds in two rounds:
    half pictures up to six pictures either way, then tenths of a picture
    around the best; every candidate is offset by three hundredths of a
    picture, so that none sits exactly on a slot's boundary, where float
    rounding would pick the side.

    Some programs also drop pictures unevenly when they change the frame
    rate, so that no one shift fits every picture. The whole clip is compared
    at the best shift and one source picture either side, and each output
    picture counts with the one of the three that matches it best: this
    measures the encoding, not when a picture is shown. A known `shift` (the
    same program on the same clip and profile) skips the search."""
    step = source_rate(source) / fps
    if step < 1:
        raise RuntimeError(f"{source} has fewer pictures a second than {path}")

    def first_seconds(shift):
        return psnr(compare(path, source, info, fps, step, shift, seconds=3)[2])

    best = shift
    if best is None:
        coarse = max((k / 2 + 0.03 for k in range(-12, 13)), key=first_seconds)
        best = max((coarse + j / 10 for j in range(-5, 6)), key=first_seconds)
    runs = [compare(path, source, info, fps, step, best + d) for d in (-1, 0, 1)]
    # Output pictures that every run pairs, by their number in the output.
    start = max(first for first, _, _ in runs)
    end = min(first + len(mse) for first, _, mse in runs)
    picked = [min(((mse[i - first], ssim[i - first]) for first, ssim, mse in runs),
                  key=lambda p: p[0]) for i in range(start, end)]
    first, _, middle = runs[1]
    moved = sum(1 for i, p in zip(range(start, end), picked) if p[0] < middle[i - first])
    n = len(picked)
    return sum(p[1] for p in picked) / n, psnr([p[0] for p in picked]), best, moved / n


def at_rate(ladder, rate, key):
    """The ladder's figure at this rate: linear in the logarithm of the rate
    between the two nearest rungs, extended from the end rungs outside them
    (flagged, as that is a guess)."""
    pts = sorted((math.log(r["rate"]), r[key]) for r in ladder if r["rate"] > 0)
    x = math.log(rate)
    outside = x < pts[0][0] or x > pts[-1][0]
    for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
        if x <= x1 or (x1, y1) == pts[-1]:
            if x1 == x0:
                return y0, outside
            return y0 + (y1 - y0) * (x - x0) / (x1 - x0), outside
    return pts[0][1], outside


def convert(tool, clip, prof, cli, out, rate=None):
    profile = cb.PROFILES[prof]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    if tool == "ffmpeg" and rate is not None:
        args = list(profile["ffmpeg"])
        args[args.index("-b:v") + 1] = str(int(rate))
        cmd = (["ffmpeg", "-nostdin", "-y", "-v", "error", "-i", clip] + args + cb.FFMPEG_COMMON +
               [os.path.join(out, "ffmpeg" + profile["ext"])])
    else:
        cmd = cb.commands(tool, clip, profile, cli, out)
        if tool == "cli":
            # The others fill the whole size; the same picture, not bars.
            cmd.insert(1, "--stretch")
    ok, wall, cpu = run(cmd)
    files = [os.path.join(out, f) for f in os.listdir(out)]
    if not ok or len(files) != 1:
        raise RuntimeError(f"{tool} failed on {clip} ({prof}): {' '.join(cmd)}")
    return files[0], wall, cpu


def measure(tool, clip, prof, cli, out, rate=None, shift=None):
    path, wall, cpu = convert(tool, clip, prof, cli, out, rate)
    info = probe(path)
    # H.263 in 3GP carries no colour tags; tolvix-cli writes it in the matrix
    # a player takes an untagged picture of its size for, where the peers
    # keep the source's numbers as they are.
    if tool == "cli" and info["matrix"] in (None, "unknown"):
        info["matrix"] = assumed_matrix(info["height"])
    ssim, psnr, shift, moved = quality(path, clip, info, FPS[prof], shift)
    codec, profile = EXPECT[prof]
    right = info["codec"] == codec and (profile is None or info["profile"] == profile)
    return {"tool": tool, "rate": info["rate"], "ratio": info["rate"] / ASKED[prof],
            "ssim": ssim, "psnr": psnr, "shift": shift, "moved": moved, "wall_s": wall, "cpu_s": cpu,
            "size": f"{info['width']}x{info['height']}", "profile": info["profile"],
            "valid": right and strict_decode(path)}


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cli", default=os.path.join(ROOT, "build", "app", "tolvix-cli"))
    ap.add_argument("--work", default=os.path.join(ROOT, "build-bench", "quality"),
                    help="clips, the camera clip's package and outputs")
    ap.add_argument("--seconds", type=int, default=10, help="length of the generated clips")
    ap.add_argument("--profiles", default="3gp,mp4,hd")
    ap.add_argument("--clips", default="all",
                    help="comma-separated substrings of clip names, or all")
    ap.add_argument("--ladder", default="0.5,0.65,0.8,1.0,1.2",
                    help="fractions of the asked rate the ffmpeg tool's ladder runs at")
    ap.add_argument("--json", help="also write the results to this file")
    a = ap.parse_args()

    if not os.access(a.cli, os.X_OK):
        sys.exit(f"no tolvix-cli at {a.cli}: build it first (scripts/build)")
    handbrake = shutil.which("HandBrakeCLI") is not None
    os.makedirs(a.work, exist_ok=True)
    camera = even_camera_clip(a.work, camera_clip(os.path.join(a.work, "cache")))
    clips = [camera] + synthetic_clips(a.work, a.seconds)
    if a.clips != "all":
        clips = [c for c in clips if any(s in os.path.basename(c) for s in a.clips.split(","))]
    out = os.path.join(a.work, "out")
    ladder_steps = [float(f) for f in a.ladder.split(",")]

    header = (f"{'clip':26} {'prof':4} {'tool':9} | {'rate/ask':>8} {'SSIM-Y':>7} {'PSNR-Y':>7} | "
              f"{'dPSNR':>6} {'dSSIM':>7} | {'wall':>6} {'cpu':>6} | valid")
    print(f"load average before the run: {os.getloadavg()[0]:.2f} on {os.cpu_count()} cores")
    print(header)
    print("-" * len(header))
    results = []
    for clip in clips:
        name = os.path.basename(clip)
        for prof in [p for p in a.profiles.split(",") if p]:
            # The ffmpeg tool times its pictures the same way at every rate.
            ladder = []
            for f in ladder_steps:
                shift = ladder[0]["shift"] if ladder else None
                ladder.append(measure("ffmpeg", clip, prof, a.cli, out, ASKED[prof] * f, shift))
            tools = ["cli", "ffmpeg"] + (["handbrake"] if handbrake and
                                         "handbrake" in cb.PROFILES[prof] else [])
            for tool in tools:
                try:
                    r = measure(tool, clip, prof, a.cli, out,
                                shift=ladder[0]["shift"] if tool == "ffmpeg" else None)
                except RuntimeError as e:
                    # HandBrakeCLI finds no title in some sources; the row says so.
                    if tool != "handbrake":
                        raise
                    print(f"{name:26} {prof:4} {tool:9} | failed: {e}", flush=True)
                    results.append({"clip": name, "prof": prof, "tool": tool, "failed": True})
                    continue
                dpsnr, outside = at_rate(ladder, r["rate"], "psnr")
                dssim, _ = at_rate(ladder, r["rate"], "ssim")
                r.update(clip=name, prof=prof, dpsnr=r["psnr"] - dpsnr, dssim=r["ssim"] - dssim,
                         outside_ladder=outside)
                results.append(r)
                mark = "*" if outside else " "
                print(f"{name:26} {prof:4} {tool:9} | {r['ratio']:8.3f} {r['ssim']:7.4f} "
                      f"{r['psnr']:7.2f} | {r['dpsnr']:+6.2f}{mark}{r['dssim']:+7.4f} | "
                      f"{r['wall_s']:6.2f} {r['cpu_s']:6.2f} | "
                      f"{'ok' if r['valid'] else 'NO'} {r['size']} {r['profile'] or ''} "
                      f"shift {r['shift']:+.2f} moved {r['moved']:.0%}",
                      flush=True)
            results.append({"clip": name, "prof": prof, "tool": "ffmpeg-ladder",
                            "ladder": [dict(r, step=f) for r, f in zip(ladder, ladder_steps)]})
    shutil.rmtree(out, ignore_errors=True)
    print("\nrate/ask: video bits over the span of the video's timestamps, per asked bit "
          "(1 Kbps = 1024 b/s).\nSSIM-Y, PSNR-Y: against the source scaled (bicubic) to the "
          "output's size, each output picture against its own source picture "
          "(see bench/README.md).\n"
          "dPSNR, dSSIM: against the ffmpeg tool's ladder at the same rate (interpolated; "
          "* = outside the ladder, extended from its end).\n"
          "valid: the decoder reports the profile's codec (and MPEG-4 Simple Profile) and "
          "a decode with -err_detect explode shows no error.")
    if a.json:
        with open(a.json, "w") as fp:
            json.dump(results, fp, indent=2)
    return 0 if all(r.get("valid", True) for r in results) else 1


if __name__ == "__main__":
    sys.exit(main())
