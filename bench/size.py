#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Size bench: tolvix-cli --max-size against the ffmpeg tool (one and two
passes) and HandBrakeCLI aimed at the same limit with the usual formula.

Every clip goes into the three formats at limits of 1, 3 and 10 MB and at
each limit of the installed platform table (size-limits.txt), asking for
eight times the format's own bit rate, so that a limit binds wherever it can.
For tolvix-cli the bench reports
  - files over the limit (the promise: none),
  - the fill (file / limit) where the limit binds, on clips of 10 s and more
    (the promise: at least 0.97),
  - the error of the expected size (--dry-run) against the finished file,
  - the CPU time (user + system) against a plain conversion at the same
    final video rate (the promise: at most 1.15x on average, 1.5x at worst),
and for its peers how often they went over. Refused limits (too small for the
clip) are counted apart: they write nothing.

The peers get the rate a new user would give them: the limit's bits over the
clip's duration, less the audio's rate. HandBrakeCLI writes no H.263, so 3gp
has only the ffmpeg tool beside it.
"""

import argparse
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

import benchlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


cb = benchlib.load("convert-bench.py")
quality = benchlib.load("quality.py", "quality_bench")

# Each format at its own picture size, with the rate a limit is asked at.
FORMATS = {
    "3gp": {"size": "176x144", "kbps": 128 * 8, "fps": 15, "ext": ".3gp", "audio": 12200,
            "ffmpeg": ["-c:v", "h263", "-s", "176x144", "-r", "15",
                       "-c:a", "libopencore_amrnb", "-ar", "8000", "-ac", "1", "-b:a", "12200"]},
    "mp4": {"size": "320x240", "kbps": 192 * 8, "fps": 20, "ext": ".mp4", "audio": 54000,
            "ffmpeg": ["-c:v", "mpeg4", "-s", "320x240", "-r", "20",
                       "-c:a", "aac", "-ar", "22050", "-ac", "1", "-b:a", "54000"],
            "handbrake": ["-f", "av_mp4", "-e", "mpeg4", "-w", "320", "-l", "240",
                          "--crop", "0:0:0:0"] + cb.HANDBRAKE_EXACT_SIZE +
                         ["-r", "20", "--cfr", "-E", "av_aac", "-R", "22.05", "-6", "mono",
                          "-B", "54"]},
    "hd": {"size": "640x360", "kbps": 768 * 8, "fps": 25, "ext": ".mp4", "audio": 49000,
           "ffmpeg": ["-c:v", "libx264", "-s", "640x360", "-r", "25", "-me_range", "16",
                      "-qdiff", "4", "-qmin", "10", "-qmax", "51", "-qcomp", "0.6",
                      "-c:a", "aac", "-ar", "44100", "-ac", "1", "-b:a", "49000"],
           "handbrake": ["-f", "av_mp4", "-e", "x264", "-w", "640", "-l", "360",
                         "--crop", "0:0:0:0"] + cb.HANDBRAKE_EXACT_SIZE +
                        ["-r", "25", "--cfr", "-E", "av_aac", "-R", "44.1", "-6", "mono",
                         "-B", "49"]},
}
ROUND_LIMITS = [1000000, 3000000, 10000000]


def clip_recipes(long_clips):
    """(name, ffmpeg arguments) of the generated clips."""
    def easy(seconds, size="1280x720"):
        d = str(seconds)
        return ["-f", "lavfi", "-i", f"testsrc2=s={size}:r=30:d={d}", "-f", "lavfi", "-i",
                f"sine=f=440:r=48000:d={d}", "-c:v", "libx264", "-preset", "veryfast", "-crf",
                "18", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k"]

    def grainy(seconds, audio=True):
        d = str(seconds)
        args = ["-f", "lavfi", "-i", "mandelbrot=s=960x540:r=30"]
        if audio:
            args += ["-f", "lavfi", "-i", f"anoisesrc=d={d}:a=0.1", "-c:a", "aac", "-b:a", "128k"]
        return args + ["-vf", "noise=alls=12:allf=t+u", "-t", d, "-c:v", "libx264", "-preset",
                       "veryfast", "-crf", "20", "-pix_fmt", "yuv420p"]

    clips = [("easy-10s.mp4", easy(10)), ("easy-60s.mp4", easy(60)),
             ("grainy-10s.mp4", grainy(10)), ("grainy-60s.mp4", grainy(60)),
             ("portrait-10s.mp4", easy(10, "720x1280")),
             ("portrait-60s.mp4", easy(60, "720x1280")),
             ("silent-grainy-10s.mp4", grainy(10, False)),
             ("silent-grainy-60s.mp4", grainy(60, False))]
    if long_clips:
        clips += [("easy-300s.mp4", easy(300)), ("grainy-300s.mp4", grainy(300))]
    return clips


def make_clips(work, long_clips):
    return benchlib.make_clips(work, clip_recipes(long_clips))


def camera_clips(work):
    """The camera clip (7.6 s) and a minute of it, looped and encoded once."""
    original = quality.camera_clip(os.path.join(work, "cache"))
    minute = os.path.join(work, "camera-60s.mp4")
    if not os.path.exists(minute):
        # x264 takes no odd height: its last line goes, as in quality.py.
        subprocess.run(["ffmpeg", "-nostdin", "-y", "-v", "error", "-stream_loop", "8", "-i",
                        original, "-t", "60", "-vf", "crop=720:404:0:0", "-c:v", "libx264",
                        "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p", "-an",
                        minute + ".part.mp4"], check=True)
        os.replace(minute + ".part.mp4", minute)
    return [original, minute]


def duration(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                          "csv=p=0", path], capture_output=True, text=True, check=True).stdout
    return float(out.strip())


def video_rate(path):
    """Bits per second of the file's video packets."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "packet=size", "-of", "csv=p=0", path], capture_output=True, text=True,
                         check=True).stdout
    bits = 8 * sum(int(x) for x in out.split())
    return bits / duration(path)


def run(cmd, cwd=None):
    """(exit status, CPU seconds of the process and its children, stdout)."""
    with tempfile.TemporaryFile() as out:
        p = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                             stderr=subprocess.STDOUT)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        text = out.read().decode("utf-8", "replace")
    return p.returncode, usage.ru_utime + usage.ru_stime, text


def only_file(folder):
    files = [os.path.join(folder, f) for f in os.listdir(folder)]
    return files[0] if len(files) == 1 else None


def plain_case(cli, clip, fmt, out, kbps=None):
    """The job at the asked rate without a limit: its size tells which limits
    bind, and its expectation how far the rule is off when nothing binds."""
    f = FORMATS[fmt]
    kbps = kbps or f["kbps"]
    base = [cli, "--format", fmt, "--size", f["size"], "--bitrate", str(kbps)]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    _, _, dry = run(base + ["--dry-run", "--output", out, clip])
    m = re.search(r"\((\d+) bytes\)", dry)
    status, _, _ = run(base + ["--output", out, clip])
    made = only_file(out)
    result = {"clip": os.path.basename(clip), "format": fmt}
    if status == 0 and made:
        result["size"] = os.path.getsize(made)
        result["expected"] = int(m.group(1)) if m else 0
        result["expected_error"] = result["expected"] / result["size"] - 1
        # Whether the encoder spent the asked rate: pictures simpler than the
        # rate come out smaller than any rule of rates can tell.
        result["spent"] = video_rate(made) >= 0.9 * kbps * 1024
    shutil.rmtree(out, ignore_errors=True)
    return result


def tolvix_case(cli, clip, fmt, limit, plain, out):
    """The limited conversion, its expectation, and a plain one at its rate."""
    f = FORMATS[fmt]
    base = [cli, "--format", fmt, "--size", f["size"], "--bitrate", str(f["kbps"])]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    result = {"clip": os.path.basename(clip), "format": fmt, "limit": limit}
    # The limit binds where the asked rate's file would be larger.
    result["binds"] = plain.get("size", 0) > limit
    _, _, dry = run(base + ["--dry-run", "--max-size", str(limit), "--output", out, clip])
    m = re.search(r"\((\d+) bytes\)", dry)
    expected = int(m.group(1)) if m else 0
    status, cpu, text = run(base + ["--max-size", str(limit), "--output", out, clip])
    made = only_file(out)
    if status != 0 or not made:
        result["refused"] = "needs at least" in text
        result["failed"] = not result["refused"]
        result["reason"] = text.strip().splitlines()[0] if text.strip() else ""
        return result
    size = os.path.getsize(made)
    result.update(size=size, over=size > limit, fill=size / limit, cpu=cpu,
                  expected=expected, expected_error=expected / size - 1 if expected else None)
    rate = video_rate(made)
    # The same job without a limit, at the rate the limit chose.
    plain_out = os.path.join(out, "plain")
    os.makedirs(plain_out)
    status, plain_cpu, _ = run([cli, "--format", fmt, "--size", f["size"], "--bitrate",
                                str(max(1, round(rate / 1024))), "--output", plain_out, clip])
    result["plain_cpu"] = plain_cpu if status == 0 else None
    result["time_ratio"] = cpu / plain_cpu if status == 0 and plain_cpu > 0 else None
    shutil.rmtree(out, ignore_errors=True)
    return result


def peer_cases(clip, fmt, limit, out, handbrake):
    """The peers at the usual formula's rate: size and whether it went over."""
    f = FORMATS[fmt]
    seconds = duration(clip)
    rate = int(limit * 8 / seconds - f["audio"])
    results = []
    if rate <= 0:
        return results
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    dest = os.path.join(out, "out" + f["ext"])
    common = ["ffmpeg", "-nostdin", "-y", "-v", "error", "-i", clip]
    video = f["ffmpeg"] + ["-b:v", str(rate)]
    tries = {
        "ffmpeg-1pass": [common + video + cb.FFMPEG_COMMON + [dest]],
        "ffmpeg-2pass": [common + video + cb.FFMPEG_COMMON +
                         ["-pass", "1", "-passlogfile", os.path.join(out, "log"), "-an", "-f",
                          "null", "/dev/null"],
                         common + video + cb.FFMPEG_COMMON +
                         ["-pass", "2", "-passlogfile", os.path.join(out, "log"), dest]],
    }
    if handbrake and "handbrake" in f:
        tries["handbrake"] = [["HandBrakeCLI", "-i", clip, "-o", dest] + f["handbrake"] +
                              ["-b", str(max(1, rate // 1000))]]
    for tool, cmds in tries.items():
        if os.path.exists(dest):
            os.remove(dest)
        ok = all(run(cmd, cwd=out)[0] == 0 for cmd in cmds)
        if ok and os.path.exists(dest):
            size = os.path.getsize(dest)
            results.append({"clip": os.path.basename(clip), "format": fmt, "limit": limit,
                            "tool": tool, "size": size, "over": size > limit,
                            "fill": size / limit})
    shutil.rmtree(out, ignore_errors=True)
    return results


def platform_limits(cli):
    """The installed table's limits, from tolvix-cli --help."""
    help_text = subprocess.run([cli, "--help"], capture_output=True, text=True).stdout
    names = re.findall(r"([a-z0-9-]+) \(\d", help_text.split("or a platform:")[1].split(
        "the video rate")[0])
    table = os.path.join(os.path.dirname(cli), "size-limits.txt")
    limits = {}
    for line in open(table):
        parts = line.split()
        if len(parts) >= 2 and not line.startswith("#") and parts[0] in names:
            m = re.fullmatch(r"([0-9.]+)\s*(k|M|G|KiB|MiB|GiB)?", parts[1])
            factor = {None: 1, "k": 1e3, "M": 1e6, "G": 1e9, "KiB": 1024, "MiB": 2**20,
                      "GiB": 2**30}[m.group(2)]
            limits[parts[0]] = int(float(m.group(1)) * factor)
    return limits


def expectation_table(title, table, formats):
    print()
    print(f"Expected size against the file, without a limit, at {title}:")
    print(f"{'format':6} | {'files':>5} {'err avg':>8} {'max |err|':>9} | {'rate spent':>10} "
          f"{'err avg':>8} {'max |err|':>9}")
    for fmt in formats + ["all"]:
        rows = [r for r in table if "size" in r and (fmt == "all" or r["format"] == fmt)]
        spent = [r for r in rows if r["spent"]]
        print(f"{fmt:6} | {len(rows):5} {100 * mean(r['expected_error'] for r in rows):7.2f}% "
              f"{100 * max((abs(r['expected_error']) for r in rows), default=float('nan')):8.2f}% | "
              f"{len(spent):10} {100 * mean(r['expected_error'] for r in spent):7.2f}% "
              f"{100 * max((abs(r['expected_error']) for r in spent), default=float('nan')):8.2f}%")


def mean(xs):
    xs = [x for x in xs if x is not None]
    return sum(xs) / len(xs) if xs else float("nan")


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cli", default=os.path.join(ROOT, "build", "app", "tolvix-cli"))
    ap.add_argument("--work", default=os.path.join(ROOT, "build-bench", "size"))
    ap.add_argument("--long", action="store_true", help="also the 5-minute clips")
    ap.add_argument("--formats", default="3gp,mp4,hd")
    ap.add_argument("--clips", default="all", help="comma-separated substrings of clip names")
    ap.add_argument("--jobs", type=int, default=4, help="cases at once")
    ap.add_argument("--no-peers", action="store_true", help="tolvix-cli only")
    ap.add_argument("--expect-only", action="store_true",
                    help="only the expected sizes without a limit, at the format's own rate "
                         "and at the rate a limit is asked at")
    ap.add_argument("--json", help="also write every case to this file")
    a = ap.parse_args()
    if not os.access(a.cli, os.X_OK):
        sys.exit(f"no tolvix-cli at {a.cli}: build it first (scripts/build)")
    os.makedirs(a.work, exist_ok=True)
    clips = camera_clips(a.work) + make_clips(a.work, a.long)
    if a.clips != "all":
        clips = [c for c in clips if any(s in os.path.basename(c) for s in a.clips.split(","))]
    platforms = platform_limits(a.cli)
    limits = sorted(set(ROUND_LIMITS) | set(platforms.values()))
    handbrake = shutil.which("HandBrakeCLI") is not None and not a.no_peers
    print(f"load average before the run: {os.getloadavg()[0]:.2f} on {os.cpu_count()} cores; "
          f"{len(clips)} clips, limits {limits}, {a.jobs} cases at once", flush=True)

    formats = a.formats.split(",")
    ours, peers = [], []
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        pairs = [(clip, fmt) for clip in clips for fmt in formats]
        plains = dict(zip(pairs, pool.map(
            lambda p: plain_case(a.cli, p[0], p[1], os.path.join(
                a.work, "plain", os.path.basename(p[0]) + "-" + p[1])), pairs)))
        own = []
        if a.expect_only:
            own = list(pool.map(lambda p: plain_case(
                a.cli, p[0], p[1], os.path.join(a.work, "own", os.path.basename(p[0]) + "-" +
                                                p[1]), FORMATS[p[1]]["kbps"] // 8), pairs))
        futures = {}
        for i, (clip, fmt, limit) in enumerate((c, f, l) for c, f in pairs for l in limits
                                               if not a.expect_only):
            out = os.path.join(a.work, "out", str(i))
            futures[pool.submit(tolvix_case, a.cli, clip, fmt, limit, plains[(clip, fmt)],
                                out)] = (clip, fmt, limit)
        for future in concurrent.futures.as_completed(futures):
            r = future.result()
            ours.append(r)
            clip, fmt, limit = futures[future]
            mark = ("refused" if r.get("refused") else "FAILED " + r.get("reason", "")
                    if r.get("failed") else f"fill {r['fill']:.3f}{' OVER' if r['over'] else ''}")
            print(f"  {r['clip']:24} {fmt:3} {limit:>9} {mark}", flush=True)
        if not a.no_peers:
            futures = []
            for i, r in enumerate(ours):
                if r.get("binds") and "size" in r:
                    clip = next(c for c in clips if os.path.basename(c) == r["clip"])
                    out = os.path.join(a.work, "peer", str(i))
                    futures.append(pool.submit(peer_cases, clip, r["format"], r["limit"], out,
                                               handbrake))
            for future in concurrent.futures.as_completed(futures):
                peers.extend(future.result())

    for title, table in (("the format's own rate", own),
                         ("the rate a limit is asked at", list(plains.values()))):
        if table:
            expectation_table(title, table, formats)
    if a.expect_only:
        if a.json:
            with open(a.json, "w") as f:
                json.dump({"own": own, "plain": list(plains.values())}, f, indent=1)
        return 0
    print()
    print("With a limit (the expectation of a binding limit is its budget):")
    print(f"{'format':6} | {'cases':>5} {'refused':>7} {'failed':>6} {'over':>4} | "
          f"{'binds':>5} {'fill min':>8} {'fill avg':>8} | {'exp err avg':>11} {'max |err|':>9} | "
          f"{'time avg':>8} {'time max':>8}")
    for fmt in formats + ["all"]:
        rows = [r for r in ours if fmt == "all" or r["format"] == fmt]
        done = [r for r in rows if "size" in r]
        binding = [r for r in done if r["binds"]]
        errors = [r["expected_error"] for r in binding if r.get("expected_error") is not None]
        times = [r["time_ratio"] for r in done if r.get("time_ratio") is not None]
        print(f"{fmt:6} | {len(rows):5} {sum(1 for r in rows if r.get('refused')):7} "
              f"{sum(1 for r in rows if r.get('failed')):6} {sum(1 for r in done if r['over']):4} | "
              f"{len(binding):5} {min((r['fill'] for r in binding), default=float('nan')):8.3f} "
              f"{mean(r['fill'] for r in binding):8.3f} | {100 * mean(errors):10.2f}% "
              f"{100 * max((abs(e) for e in errors), default=float('nan')):8.2f}% | "
              f"{mean(times):8.2f} {max(times, default=float('nan')):8.2f}")
    if peers:
        print()
        print(f"{'peer':14} | {'cases':>5} {'over':>4} {'fill max':>8} {'fill avg':>8}")
        for tool in ["ffmpeg-1pass", "ffmpeg-2pass", "handbrake"]:
            rows = [r for r in peers if r["tool"] == tool]
            if rows:
                print(f"{tool:14} | {len(rows):5} {sum(1 for r in rows if r['over']):4} "
                      f"{max(r['fill'] for r in rows):8.3f} {mean(r['fill'] for r in rows):8.3f}")
    print(f"\nload average after the run: {os.getloadavg()[0]:.2f}")
    if a.json:
        with open(a.json, "w") as f:
            json.dump({"plain": list(plains.values()), "tolvix": ours, "peers": peers}, f, indent=1)
    over = sum(1 for r in ours if r.get("over"))
    return 1 if over else 0


if __name__ == "__main__":
    sys.exit(main())
