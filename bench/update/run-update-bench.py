#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Benchmark of the update client (not a test).

1. Peak memory of one whole update (check, download, verify, apply) of a single
   large file from a local HTTP server on 127.0.0.1, for several file sizes:
   it must stay flat (under 50 MB) whatever the size, because downloads stream
   into the staged file. Measured with GNU time (maximum resident set size) of
   the driver process alone; the server is another process.
2. Md5File against md5sum on the same file: several alternating runs each with
   the file in the page cache, median wall time and the speed ratio
   (md5sum time / Md5File time; 1.0 means as fast).

See bench/update/README.md.
"""

import argparse
import hashlib
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
MIB = 1024 * 1024


def build(build_dir):
    subprocess.run(["cmake", "-S", HERE, "-B", build_dir, "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j2", "--target", "update-bench"],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "update-bench")


def make_file(path, size):
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    with open(path + ".part", "wb") as out, open("/dev/urandom", "rb") as rnd:
        left = size
        while left:
            chunk = rnd.read(min(left, 4 * MIB))
            out.write(chunk)
            left -= len(chunk)
    os.replace(path + ".part", path)


def md5_of(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(MIB), b""):
            h.update(block)
    return h.hexdigest()


def start_server(directory):
    proc = subprocess.Popen([sys.executable, "-u", "-m", "http.server", "--bind", "127.0.0.1",
                             "--directory", directory, "0"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline()
    m = re.search(r"port (\d+)", line)
    if not m:
        proc.kill()
        raise SystemExit("the local server did not start: " + line)
    return proc, int(m.group(1))


def timed(cmd):
    """Runs cmd under GNU time; returns (wall s, CPU s, peak RSS KiB, stdout)."""
    start = time.monotonic()
    r = subprocess.run(["/usr/bin/time", "-f", "%M %U %S"] + cmd, capture_output=True, text=True)
    wall = time.monotonic() - start
    if r.returncode != 0:
        raise SystemExit(f"{' '.join(cmd)} failed: {r.stdout}{r.stderr}")
    rss, user, system = r.stderr.strip().splitlines()[-1].split()
    return wall, float(user) + float(system), int(rss), r.stdout


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--work", default=os.path.join(ROOT, "build-update-bench"))
    ap.add_argument("--sizes", default="20,200", help="download sizes in MiB")
    ap.add_argument("--md5-size", type=int, default=200, help="MiB")
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()

    os.makedirs(args.work, exist_ok=True)
    driver = build(os.path.join(args.work, "build"))
    served = os.path.join(args.work, "served")
    os.makedirs(os.path.join(served, "3gp"), exist_ok=True)

    print("download: one whole update of one file (peak RSS of the client process)")
    server, port = start_server(served)
    try:
        for size_mib in [int(s) for s in args.sizes.split(",")]:
            name = f"file-{size_mib}m.bin"
            make_file(os.path.join(served, name), size_mib * MIB)
            with open(os.path.join(served, "3gp", "update.txt"), "w") as m:
                m.write(f"http://127.0.0.1:{port}/{name} big.bin {md5_of(os.path.join(served, name))}\r\n")
            app = os.path.join(args.work, "app")
            shutil.rmtree(app, ignore_errors=True)
            os.makedirs(app)
            wall, _, rss, out = timed([driver, "download", f"http://127.0.0.1:{port}/3gp/update.txt", app])
            if "applied=1" not in out:
                raise SystemExit("the update failed: " + out)
            print(f"  {size_mib:5d} MiB: peak RSS {rss / 1024:6.1f} MiB, wall {wall:6.2f} s   ({out.strip()})")
    finally:
        server.terminate()
        server.wait()

    print(f"Md5File against md5sum on a {args.md5_size} MiB file ({args.runs} runs each, page cache warm)")
    path = os.path.join(served, f"file-{args.md5_size}m.bin")
    make_file(path, args.md5_size * MIB)
    expected = md5_of(path)
    ours, theirs, ours_cpu, theirs_cpu = [], [], [], []
    timed(["md5sum", path])  # warm the page cache
    for _ in range(args.runs):
        w, c, rss_ours, out = timed([driver, "md5", path])
        if not out.startswith(expected):
            raise SystemExit("Md5File gave a wrong digest: " + out)
        ours.append(w)
        ours_cpu.append(c)
        w, c, _, out = timed(["md5sum", path])
        theirs.append(w)
        theirs_cpu.append(c)
    mo, mt = statistics.median(ours), statistics.median(theirs)
    co, ct = statistics.median(ours_cpu), statistics.median(theirs_cpu)
    print(f"  Md5File median wall {mo:.3f} s ({args.md5_size / mo:.0f} MiB/s), CPU {co:.3f} s, "
          f"peak RSS {rss_ours / 1024:.1f} MiB")
    print(f"  md5sum  median wall {mt:.3f} s ({args.md5_size / mt:.0f} MiB/s), CPU {ct:.3f} s")
    print(f"  speed of Md5File relative to md5sum: wall {mt / mo:.2f}, CPU {ct / co:.2f} (target >= 0.90)")


if __name__ == "__main__":
    main()
