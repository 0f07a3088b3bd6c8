#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Colour benchmark: whether the pictures tolvix-cli writes show the source's
colours, for a player that honours colour tags and for one that guesses by
the size rule (BT.601 under 720 lines, BT.709 from 720 on, limited range),
and whether portrait clips fill the frame. The ffmpeg tool and HandBrakeCLI
do the same conversions beside it.

Sources are made by the ffmpeg tool: colour bars in BT.709, BT.601 SD,
untagged HD, full range (H.264 yuvj420p, HEVC color_range=pc), 10-bit SDR,
and, made from the BT.709 original, BT.2020 10-bit SDR and HLG and PQ 10-bit
HEVC; a portrait clip and
one stored sideways with a display matrix that turns it upright.

For each output:
  honour  mean |dRGB| (0-255) against the source rendered right (its own tags,
          or the size rule where it has none), reading the output by its tags
  guess   the same, reading the output by the size rule
  luma/sat  (HDR sources) mean luma and HSV saturation of the output against
          the SDR original
  share   the picture's share of the frame (non-black bounding box)

Usage: bench/colour.py [--cli build/app/tolvix-cli] [--work DIR] [--only NAME]
Needs ffmpeg/ffprobe (with zscale) and, for its column, HandBrakeCLI.
"""
import argparse
import glob
import os
import shutil
import struct
import subprocess
import sys

FF = ["ffmpeg", "-nostdin", "-y", "-v", "error"]
TAG709 = "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709"
BARS_HD = "smptehdbars=s=1280x720:d=2:r=25"
X264 = ["-c:v", "libx264", "-preset", "veryfast", "-crf", "8", "-g", "25"]
X265_10 = ["-c:v", "libx265", "-pix_fmt", "yuv420p10le", "-tag:v", "hvc1"]


def x265(params):
    return X265_10 + ["-x265-params", "log-level=error:crf=8" + params]


# name: (ffmpeg arguments after the first -y -v error, kind, SDR original or None)
SOURCES = {
    "bt709": (["-f", "lavfi", "-i", BARS_HD, "-vf",
               "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p," + TAG709 + ":range=tv"]
              + X264, "sdr", None),
    "bt601-sd": (["-f", "lavfi", "-i", "smptebars=s=720x480:d=2:r=25", "-vf",
                  "scale=out_color_matrix=bt601:out_range=tv,format=yuv420p,setparams="
                  "color_primaries=smpte170m:color_trc=smpte170m:colorspace=smpte170m:range=tv"]
                 + X264, "sdr", None),
    "untagged-hd": (["-f", "lavfi", "-i", BARS_HD, "-vf",
                     "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p"] + X264,
                    "sdr", None),
    "full-h264": (["-f", "lavfi", "-i", BARS_HD, "-vf",
                   "scale=out_color_matrix=bt709:out_range=pc,format=yuvj420p," + TAG709 +
                   ":range=pc"] + X264, "sdr", None),
    "full-hevc": (["-f", "lavfi", "-i", BARS_HD, "-vf",
                   "scale=out_color_matrix=bt709:out_range=pc,format=yuv420p," + TAG709 +
                   ":range=pc", "-c:v", "libx265", "-x265-params", "log-level=error:crf=8",
                   "-tag:v", "hvc1"], "sdr", None),
    "sdr-10bit": (["-f", "lavfi", "-i", BARS_HD, "-vf",
                   "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p10le," + TAG709 +
                   ":range=tv"] + x265(""), "sdr", None),
    "bt2020-sdr": (None, "sdr", "bt709"),
    "hlg": (None, "hdr", "bt709"),
    "pq": (None, "hdr", "bt709"),
    "portrait": (["-f", "lavfi", "-i", "smptehdbars=s=1080x1920:d=2:r=25", "-vf",
                  "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p," + TAG709 +
                  ":range=tv"] + X264, "portrait", None),
    "rotated": (None, "portrait", None),
}

FORMATS = {
    "3gp": {"size": (176, 144), "portrait": (176, 144), "ext": ".3gp",
            "ffmpeg": ["-c:v", "h263", "-r", "15", "-b:v", str(128 * 1024), "-an"],
            "handbrake": None},
    "mp4": {"size": (320, 240), "portrait": (320, 240), "ext": ".mp4",
            "ffmpeg": ["-c:v", "mpeg4", "-r", "20", "-b:v", str(192 * 1024), "-an"],
            "handbrake": ["-f", "av_mp4", "-e", "mpeg4", "-r", "20", "--cfr", "-b", "197"]},
    "hd": {"size": (1280, 720), "portrait": (640, 360), "ext": ".mp4",
           "ffmpeg": ["-c:v", "libx264", "-r", "25", "-b:v", str(2048 * 1024), "-an"],
           "handbrake": ["-f", "av_mp4", "-e", "x264", "-r", "25", "--cfr", "-b", "2097"]},
}
CLI_RATE = {"3gp": "128", "mp4": "192", "hd": "2048"}


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def turn_mp4(src, dest, degrees=90):
    """Copies an MP4 and writes a display matrix that turns it clockwise."""
    data = bytearray(open(src, "rb").read())
    tkhd = data.find(b"tkhd")
    size = struct.unpack(">I", data[tkhd - 4:tkhd])[0]
    matrix = tkhd - 4 + size - 8 - 36
    one = 1 << 16
    a, b, c, d = {90: (0, one, -one, 0), 270: (0, -one, one, 0)}[degrees]
    struct.pack_into(">9i", data, matrix, a, b, 0, c, d, 0, 0, 0, 1 << 30)
    open(dest, "wb").write(data)


def make_sources(work):
    paths = {}
    for name, (args, _, _) in SOURCES.items():
        path = os.path.join(work, "src-" + name + ".mp4")
        paths[name] = path
        if os.path.exists(path):
            continue
        if name == "bt2020-sdr":
            run(FF + ["-i", paths["bt709"], "-vf",
                      "zscale=tin=bt709:min=bt709:pin=bt709:rin=tv:t=bt709:m=bt2020nc:p=bt2020:"
                      "r=tv,format=yuv420p10le"] + x265("") + [path])
        elif name in ("hlg", "pq"):
            transfer = "arib-std-b67" if name == "hlg" else "smpte2084"
            # The PQ encoder declares the content's light level, as phones'
            # encoders do: SDR white at 100 nits is its brightest.
            extra = "" if name == "hlg" else ":max-cll=100,50"
            run(FF + ["-i", paths["bt709"], "-vf",
                      "zscale=tin=bt709:min=bt709:pin=bt709:rin=tv:t=" + transfer +
                      ":m=bt2020nc:p=bt2020:r=tv:npl=100,format=yuv420p10le"] +
                x265(extra) + [path])
        elif name == "rotated":
            stored = os.path.join(work, "src-rotated-stored.mp4")
            run(FF + ["-f", "lavfi", "-i", "smptehdbars=s=1080x1920:d=2:r=25,transpose=2", "-vf",
                      "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p," + TAG709 +
                      ":range=tv"] + X264 + [stored])
            turn_mp4(stored, path, 90)
        else:
            run(FF + args + [path])
    return paths


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=width,height,pix_fmt,color_range,color_space,"
                          "sample_aspect_ratio",
                          "-of", "default=nw=1", path],
                         capture_output=True, text=True, check=True).stdout
    fields = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return fields


MATRIX_NAMES = {"bt709": "bt709", "smpte170m": "bt601", "bt470bg": "bt601",
                "bt2020nc": "bt2020"}


def reading(path, honour):
    """in_color_matrix and in_range to read a file by its tags or by the rule."""
    fields = probe(path)
    rule = "bt709" if int(fields["height"]) >= 720 else "bt601"
    if not honour:
        return rule, "tv"
    matrix = MATRIX_NAMES.get(fields.get("color_space", ""), rule)
    full = fields.get("color_range") == "pc" or fields.get("pix_fmt", "").startswith("yuvj")
    return matrix, "pc" if full else "tv"


def rgb(path, width, height, honour=True, crop=None):
    matrix, rng = reading(path, honour)
    vf = (crop + "," if crop else "") + "scale=%d:%d:flags=bicubic:in_color_matrix=%s:in_range=%s" \
        ",format=rgb24" % (width, height, matrix, rng)
    return subprocess.run(FF + ["-ss", "0.5", "-i", path, "-frames:v", "1", "-vf", vf, "-f",
                                "rawvideo", "-"], capture_output=True, check=True).stdout


def mean_error(a, b):
    return sum(abs(x - y) for x, y in zip(a, b)) / len(a)


def luma_saturation(pixels):
    luma = sat = 0.0
    n = len(pixels) // 3
    for i in range(n):
        r, g, b = pixels[3 * i], pixels[3 * i + 1], pixels[3 * i + 2]
        luma += 0.2126 * r + 0.7152 * g + 0.0722 * b
        top = max(r, g, b)
        sat += (top - min(r, g, b)) * 255.0 / top if top else 0.0
    return luma / n, sat / n


def picture_box(path, width, height):
    """The bounding box of the pixels that are not black bar (x, y, w, h)."""
    pixels = rgb(path, width, height)
    xs, ys = [], []
    for y in range(height):
        for x in range(width):
            i = 3 * (y * width + x)
            if max(pixels[i:i + 3]) > 40:
                xs.append(x)
                ys.append(y)
    if not xs:
        return 0, 0, 0, 0
    return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


def best_share(row):
    """The share of the frame a 9:16 picture fitted into the written size takes."""
    width, height = (int(side) for side in row["size"].split("x"))
    frame = width / height
    return 100.0 * min(frame, 9 / 16) / max(frame, 9 / 16)


def convert(tool, src, fmt, work, portrait):
    form = FORMATS[fmt]
    width, height = form["portrait" if portrait else "size"]
    out_dir = os.path.join(work, "out-%s-%s-%s" % (os.path.basename(src)[4:-4], fmt, tool))
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    dest = os.path.join(out_dir, "out" + form["ext"])
    if tool.startswith("tolvix"):
        cmd = [ARGS.cli, "--format", fmt, "--size", "%dx%d" % (width, height), "--bitrate",
               CLI_RATE[fmt], "--output", out_dir]
        cmd += ["--keep-aspect"] if portrait else ["--stretch"]
        if tool == "tolvix-noturn":
            cmd += ["--no-turn"]
        run(cmd + [src])
        found = glob.glob(os.path.join(out_dir, "*" + form["ext"]))
        return found[0] if found else None
    if tool == "ffmpeg":
        vf = ("scale=%d:%d:force_original_aspect_ratio=decrease:force_divisible_by=2,"
              "pad=%d:%d:(ow-iw)/2:(oh-ih)/2" % (width, height, width, height)) if portrait \
            else "scale=%d:%d:flags=bicubic" % (width, height)
        run(FF + ["-i", src, "-vf", vf] + form["ffmpeg"] + [dest])
        return dest
    if form["handbrake"] is None or not shutil.which("HandBrakeCLI"):
        return None
    # Kept in shape, a portrait picture is fitted inside the size (HandBrake
    # writes no bars: the frame is the picture's own size).
    size = ["-X", str(width), "-Y", str(height), "--crop", "0:0:0:0", "--keep-display-aspect"] \
        if portrait else ["-w", str(width), "-l", str(height), "--crop", "0:0:0:0",
                          "--custom-anamorphic", "--pixel-aspect", "1:1",
                          "--no-keep-display-aspect"]
    try:
        run(["HandBrakeCLI", "-i", src, "-o", dest] + size + form["handbrake"])
    except subprocess.CalledProcessError:
        return None
    return dest


def measure(name, kind, original, src, out, fmt, portrait):
    fields = probe(out)
    width, height = int(fields["width"]), int(fields["height"])
    asked = FORMATS[fmt]["portrait" if portrait else "size"]
    row = {"size": "%dx%d" % (width, height)}
    x, y, w, h = picture_box(out, width, height) if portrait else (0, 0, width, height)
    # Of the frame written, or of the size asked where a frame is smaller.
    row["share"] = 100.0 * w * h / max(width * height, asked[0] * asked[1])
    sar = fields.get("sample_aspect_ratio", "1:1")
    if portrait and sar not in ("1:1", "0:1", "N/A") and w * h >= 0.98 * width * height:
        # Anamorphic: the frame is filled, but a player shows it in the
        # shape its pixels give, fitted into the screen of the size asked.
        # (A frame with bars keeps its share whatever its pixels' shape.)
        num, den = (int(part) for part in sar.split(":"))
        shown, screen = width * num / (height * den), asked[0] / asked[1]
        row["share"] = 100.0 * min(shown, screen) / max(shown, screen)
        row["size"] += " (SAR %s)" % sar
    if w < 2 or h < 2:
        return row
    crop = "crop=%d:%d:%d:%d" % (w, h, x, y) if portrait else None
    reference = rgb(original or src, w, h)
    for honour in (True, False):
        pixels = rgb(out, w, h, honour, crop)
        row["honour" if honour else "guess"] = mean_error(reference, pixels)
        if kind == "hdr" and honour:
            row["luma"], row["sat"] = luma_saturation(pixels)
            row["luma0"], row["sat0"] = luma_saturation(reference)
    return row


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", default="build/app/tolvix-cli")
    parser.add_argument("--work", default="/tmp/quorvid-colour-bench")
    parser.add_argument("--only", action="append", help="source name (repeatable)")
    ARGS = parser.parse_args()
    ARGS.cli = os.path.abspath(ARGS.cli)
    os.makedirs(ARGS.work, exist_ok=True)
    paths = make_sources(ARGS.work)
    print("| source | format | tool | size | honour | guess | luma (orig) | sat (orig) | share |")
    print("|---|---|---|---|---|---|---|---|---|")
    failed = []
    for name, (_, kind, original) in SOURCES.items():
        if ARGS.only and name not in ARGS.only:
            continue
        portrait = kind == "portrait"
        tools = ["tolvix", "tolvix-noturn", "ffmpeg", "handbrake"] if portrait else \
            ["tolvix", "ffmpeg", "handbrake"]
        for fmt in FORMATS:
            for tool in tools:
                try:
                    out = convert(tool, paths[name], fmt, ARGS.work, portrait)
                except subprocess.CalledProcessError as error:
                    print("| %s | %s | %s | failed: %s |" % (name, fmt, tool,
                          error.stderr.decode(errors="replace").strip()[:80]))
                    continue
                if not out:
                    print("| %s | %s | %s | — |" % (name, fmt, tool))
                    continue
                row = measure(name, kind, paths.get(original), paths[name], out, fmt, portrait)
                cell = lambda key, f="%.1f": f % row[key] if key in row else "—"
                luma = "%.1f (%.1f)" % (row["luma"], row["luma0"]) if "luma" in row else "—"
                sat = "%.1f (%.1f)" % (row["sat"], row["sat0"]) if "sat" in row else "—"
                print("| %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                    name, fmt, tool, row["size"], cell("honour", "%.2f"), cell("guess", "%.2f"),
                    luma, sat, cell("share", "%.1f %%")))
                sys.stdout.flush()
                if tool != "tolvix":
                    continue
                # The BT.2020 source had a gamut conversion on its making:
                # converted back losslessly at 176x144 it is 2.8 already.
                bound = 4 if name == "bt2020-sdr" else 3
                if kind == "sdr" and max(row.get("honour", 99), row.get("guess", 99)) > bound:
                    failed.append("%s %s colour" % (name, fmt))
                if kind == "hdr" and (abs(row["luma"] / row["luma0"] - 1) > 0.1 or
                                      abs(row["sat"] / row["sat0"] - 1) > 0.1):
                    failed.append("%s %s luma/saturation" % (name, fmt))
                if kind == "portrait" and fmt != "3gp" and row["share"] < 0.99 * best_share(row):
                    failed.append("%s %s share" % (name, fmt))
    print("\ntargets: SDR mean |dRGB| <= 3 in both readings (BT.2020 SDR: 4); HDR luma and "
          "saturation within "
          "10 % of the SDR original; portrait: the share a fit of the 9:16 picture can reach "
          "in the size written (>= 99 % in hd 360x640; 75 % in 240x320; 3gp keeps its sizes)")
    print("missed: " + (", ".join(failed) if failed else "none"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
