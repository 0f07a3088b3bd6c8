#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Hostile media that the ffmpeg tool will not write as such, made in a few
megabytes of memory however large the pictures they claim:

  png W H OUT                 one 8-bit RGB picture of W x H, all black
  apng W H FRAMES OUT         an animated 16-bit RGBA picture of W x H
  wav RATE SECONDS OUT        16-bit mono PCM that claims RATE Hz
  mkv-cluster-time MS IN OUT  every cluster of IN (written by the ffmpeg tool
                              to a pipe, so clusters carry their sizes and
                              there are no cues) starts at MS milliseconds
  mkv-duration MS IN OUT      the segment's declared duration set to MS
"""
import struct
import sys
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def zeros_compressed(row_bytes, rows):
    # Each row is a filter byte and zeros: compressed as it goes, so the
    # picture is never held whole.
    z = zlib.compressobj(9)
    row = bytes(row_bytes + 1)
    out = [z.compress(row) for _ in range(rows)]
    out.append(z.flush())
    return b"".join(out)


def png(width, height, path):
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr))
        f.write(chunk(b"IDAT", zeros_compressed(width * 3, height)) + chunk(b"IEND", b""))


def apng(width, height, frames, path):
    ihdr = struct.pack(">IIBBBBB", width, height, 16, 6, 0, 0, 0)
    data = zeros_compressed(width * 8, height)
    seq = 0
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr))
        f.write(chunk(b"acTL", struct.pack(">II", frames, 0)))
        for i in range(frames):
            fctl = struct.pack(">IIIIIHHBB", seq, width, height, 0, 0, 1, 1, 0, 0)
            f.write(chunk(b"fcTL", fctl))
            seq += 1
            if i == 0:
                f.write(chunk(b"IDAT", data))
            else:
                f.write(chunk(b"fdAT", struct.pack(">I", seq) + data))
                seq += 1
        f.write(chunk(b"IEND", b""))


def wav(rate, seconds, path):
    samples = bytes(2 * rate * seconds)
    fmt = struct.pack("<HHIIHH", 1, 1, rate, rate * 2, 2, 16)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(samples)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(samples)) + samples)


def read_id(b, i):
    first = b[i]
    length = 1
    while length <= 4 and not first & (0x80 >> (length - 1)):
        length += 1
    return b[i:i + length], i + length


def read_size(b, i):
    first = b[i]
    length = 1
    while length <= 8 and not first & (0x80 >> (length - 1)):
        length += 1
    value = first & (0xFF >> length)
    for k in range(1, length):
        value = value << 8 | b[i + k]
    unknown = value == (1 << (7 * length)) - 1
    return (None if unknown else value), i + length


def size8(value):
    return bytes([0x01]) + value.to_bytes(7, "big")


SEGMENT = b"\x18\x53\x80\x67"
CLUSTER = b"\x1f\x43\xb6\x75"
TIMESTAMP = b"\xe7"


def mkv_cluster_time(ms, src, dst):
    b = open(src, "rb").read()
    out = bytearray()
    i = 0
    # The EBML header, then the segment (of unknown size when written to a
    # pipe) and its children one after another.
    _, j = read_id(b, i)
    size, j = read_size(b, j)
    out += b[i:j + size]
    i = j + size
    seg_id, j = read_id(b, i)
    assert seg_id == SEGMENT
    _, j = read_size(b, j)
    out += SEGMENT + b"\x01\xff\xff\xff\xff\xff\xff\xff"
    i = j
    while i < len(b):
        eid, j = read_id(b, i)
        size, k = read_size(b, j)
        end = len(b) if size is None else k + size
        if eid == CLUSTER:
            body = bytearray()
            c = k
            while c < end:
                cid, d = read_id(b, c)
                csize, e = read_size(b, d)
                if cid == TIMESTAMP:
                    body += TIMESTAMP + b"\x88" + ms.to_bytes(8, "big")
                else:
                    body += b[c:e + csize]
                c = e + csize
            out += CLUSTER + size8(len(body)) + body
        else:
            out += b[i:end]
        i = end
    open(dst, "wb").write(out)


def mkv_duration(ms, src, dst):
    b = bytearray(open(src, "rb").read())
    at = b.find(b"\x44\x89\x88")
    if at >= 0:
        b[at + 3:at + 11] = struct.pack(">d", float(ms))
    else:
        at = b.find(b"\x44\x89\x84")
        assert at >= 0, "no duration element"
        b[at + 3:at + 7] = struct.pack(">f", float(ms))
    open(dst, "wb").write(b)


def main(argv):
    cmd = argv[1]
    if cmd == "png":
        png(int(argv[2]), int(argv[3]), argv[4])
    elif cmd == "apng":
        apng(int(argv[2]), int(argv[3]), int(argv[4]), argv[5])
    elif cmd == "wav":
        wav(int(argv[2]), int(argv[3]), argv[4])
    elif cmd == "mkv-cluster-time":
        mkv_cluster_time(int(argv[2]), argv[3], argv[4])
    elif cmd == "mkv-duration":
        mkv_duration(int(argv[2]), argv[3], argv[4])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
