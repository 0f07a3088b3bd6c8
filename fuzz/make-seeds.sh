#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the inputs the fuzz targets start from and the replay feeds them:
#   OUT/engine/seeds    small honest clips, one per container and codec pair
#   OUT/engine/hostile  the hostile media cases found so far
#   OUT/manifest/seeds  manifests;  OUT/settings/seeds  config.ini files
# Files already there are kept, so a second run costs nothing.
# Usage: fuzz/make-seeds.sh OUT
set -euo pipefail
out=${1:?usage: make-seeds.sh OUT}
mkdir -p "$out"/engine/seeds "$out"/engine/hostile "$out"/manifest/seeds "$out"/settings/seeds
out=$(cd "$out" && pwd)

# ffmpeg into a private name first, so a half-made file is never used.
make() {
  local dest=$1
  shift
  [ -s "$dest" ] && return 0
  local tmp
  tmp="$(dirname "$dest")/.tmp-$$-$(basename "$dest")"
  if ! ffmpeg -nostdin -y -hide_banner -v error "$@" "$tmp"; then
    rm -f "$tmp"
    return 1
  fi
  mv "$tmp" "$dest"
}

video="-f lavfi -i testsrc2=size=64x48:rate=10:duration=1"
audio="-f lavfi -i sine=frequency=440:sample_rate=8000:duration=1"
s=$out/engine/seeds
make "$s/clip.mp4" $video $audio -c:v mpeg4 -c:a aac -b:a 16k
make "$s/clip.mkv" $video $audio -c:v libx264 -preset ultrafast -c:a libvorbis
make "$s/clip.avi" $video $audio -c:v mjpeg -q:v 31 -c:a pcm_s16le
make "$s/clip.flv" $video $audio -c:v flv -c:a libmp3lame -ar 11025
make "$s/clip.wmv" $video $audio -c:v wmv2 -c:a wmav2 -f asf
make "$s/clip.ts" $video $audio -c:v mpeg2video -r 25 -b:v 32k -c:a mp2 -ar 16000
make "$s/clip.3gp" -f lavfi -i testsrc2=size=128x96:rate=10:duration=1 $audio \
  -c:v h263 -b:v 32k -c:a libopencore_amrnb -ac 1 -b:a 12.2k
make "$s/clip.mpg" $video $audio -c:v mpeg1video -r 25 -b:v 32k -c:a mp2 -ar 32000 -f mpeg
make "$s/clip.webm" $video $audio -c:v libvpx -c:a libopus -ar 48000
make "$s/silent.avi" $video -c:v msmpeg4v2
make "$s/audio-only.mp4" $audio -c:a aac -b:a 16k

# Hostile media: timestamps that jump or start an hour late, damaged files,
# a picture taller than the scaler takes, playlists that name other files.
h=$out/engine/hostile
av3="-f lavfi -i sine=frequency=440:sample_rate=8000:duration=3"
v3="-f lavfi -i testsrc2=size=64x48:rate=10:duration=3"
make "$h/jump-3600s.mkv" $v3 $av3 -vf 'setpts=PTS+if(gte(N\,10)\,3600/TB\,0)' \
  -c:v libx264 -preset ultrafast -c:a libvorbis
make "$h/video-late.mp4" $av3 -itsoffset 3600 $v3 -map 1:v -map 0:a -fps_mode passthrough \
  -c:v mpeg4 -c:a aac
make "$h/audio-late.mkv" $v3 -itsoffset 3600 $av3 -map 0:v -map 1:a -c:v mpeg4 -c:a libvorbis
make "$h/jump.flv" $v3 $av3 -vf 'setpts=PTS+if(gte(N\,10)\,3600/TB\,0)' -c:v flv \
  -c:a libmp3lame -ar 11025
if [ ! -s "$h/tall-16x16385.mkv" ]; then
  # Padded to a length of 7 modulo 12, which makes the engine target convert
  # it to the general MP4 profile at its default 320x240: the size at which
  # setting up the scaler fails.
  make "$h/.tall.mkv" -f lavfi -i color=size=16x16385:rate=1:duration=1 -c:v ffv1
  size=$(stat -c %s "$h/.tall.mkv")
  head -c $(((7 - size % 12 + 12) % 12)) /dev/zero >>"$h/.tall.mkv"
  mv "$h/.tall.mkv" "$h/tall-16x16385.mkv"
fi
if [ ! -s "$h/truncated.mkv" ]; then
  head -c 3000 "$s/clip.mkv" >"$h/.tmp-$$" && mv "$h/.tmp-$$" "$h/truncated.mkv"
fi
if [ ! -s "$h/broken-header.wmv" ]; then
  # The file properties object of the header (its sizes and counts) zeroed.
  cp "$s/clip.wmv" "$h/.tmp-$$"
  dd if=/dev/zero of="$h/.tmp-$$" bs=1 seek=50 count=100 conv=notrunc status=none
  mv "$h/.tmp-$$" "$h/broken-header.wmv"
fi
if [ ! -s "$h/rate-524MHz.wav" ]; then
  # A header that claims 524,288,001 Hz (and the byte rate to match).
  make "$h/.rate.wav" -f lavfi -i sine=sample_rate=8000:duration=0.5 -c:a pcm_s16le
  cp "$h/.rate.wav" "$h/.tmp-$$"
  printf '\x01\x00\x40\x1f\x02\x00\x80\x3e' |
    dd of="$h/.tmp-$$" bs=1 seek=24 conv=notrunc status=none
  mv "$h/.tmp-$$" "$h/rate-524MHz.wav"
  rm -f "$h/.rate.wav"
fi
make "$h/segment.ts" $video -c:v mpeg2video -r 25
printf '#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n%s\n#EXT-X-ENDLIST\n' "$h/segment.ts" \
  >"$h/holiday.avi"

m=$out/manifest/seeds
printf 'http://127.0.0.1:8080/3gp/Quorvid Quorvid 0123456789abcdef0123456789abcdef\n' >"$m/one.txt"
printf '%s\r\n' '# quorvid-manifest version=3 expires=2030-01-01T00:00:00Z' \
  'https://u.example/a/libTolvix.so libTolvix.so d41d8cd98f00b204e9800998ecf8427e' \
  'https://u.example/a/skin/blue.skn skin\blue.skn 0cc175b9c0f1b6a831c399e269772661' \
  '' '  http://u.example/x   sub/dir/file.bin   900150983cd24fb0d6963f7d28e17f72  trailing' \
  >"$m/crlf.txt"
printf 'http://h/x ../escape 00\nhttp://h/x /abs 00\nhttp://h/x C:\\win 00\nhttp://h/x a//b 00\nhttp://h/x update/x 00\nhttp://h/x . 00' \
  >"$m/refused.txt"

c=$out/settings/seeds
printf '[Setting]\nDestDir=/home/user/Videos\nType=1\nResolution=2\nResolutionT=320x240\nBitRate=196608\nKeepAspect=1\nMaxRunning=4\n' \
  >"$c/config.ini"
printf '; notes\r\n[Other]\r\nType=9\r\n[ setting ]\r\n  type = "2" \r\nBitRate=0x30000\r\nResolution=$10\r\n' \
  >"$c/crlf.ini"
printf '[Setting]\nType=99\nResolution=-5\nBitRate=4194303\nResolutionT=99999x99999\nDestDir=/etc/passwd\nType=0\nKeepAspect=7\nMaxRunning=5000\n[Setting]\nResolution=1' \
  >"$c/odd.ini"
