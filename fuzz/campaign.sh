#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Hostile inputs through tolvix-cli, one case at a time, and a table of what
# happened: crashes (a signal or a sanitizer report), hangs (still running
# after the time cap), wrong successes (exit 0 with an output that holds no
# picture and at most one audio frame, or that runs longer than the media
# the source really holds plus 5 s), sources read from elsewhere than the
# file named (standard input, an address, another file), and files written
# outside the output folder.
#
# Each case also gives the peak memory of the run; a build without ASan runs
# under a 4 GB address-space cap, so that a bomb the engine does not refuse
# fails there instead of taking the machine. A case may expect an outcome
# (refused or converted): the other one counts as a wrong outcome.
#
# Usage: fuzz/campaign.sh [BUILD_DIR] [CAP_SECONDS]
#   BUILD_DIR  a build tree with app/tolvix-cli (default: build-asan when it
#              exists, else build); an ASan build also reports leaks.
#   CAP        seconds one case may run (default 60)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-}
if [ -z "$build" ]; then
  build=$root/build
  [ -x "$root/build-asan/app/tolvix-cli" ] && build=$root/build-asan
fi
build=$(cd "$build" && pwd)
cap=${2:-60}
cli=$build/app/tolvix-cli
[ -x "$cli" ] || { echo "campaign: no $cli; build it first" >&2; exit 2; }

media=$build/fuzz-seeds
"$root/fuzz/make-seeds.sh" "$media" >/dev/null || exit 2
work=$(mktemp -d /tmp/quorvid-campaign-XXXXXX)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=86
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=86

# A clip that is not the one named: when an output has its length (7 s), the
# engine read it instead of the source.
other=$work/other.ts
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=64x48:rate=25:duration=7 -c:v mpeg2video \
  "$other" || exit 2
# An HTTP server on 127.0.0.1 that serves that clip and logs each request.
port=$((20000 + RANDOM % 20000))
mkdir -p "$work/www"
cp "$other" "$work/www/seg.ts"
(cd "$work/www" && exec python3 -m http.server --bind 127.0.0.1 "$port") >"$work/http.log" 2>&1 &
server_pid=$!
sleep 1

rows=()
totals=(0 0 0 0 0 0)  # cases crashes hangs wrong-successes read-elsewhere wrote-outside

duration_of() {
  ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$1" 2>/dev/null |
    head -1
}
packets_of() {
  ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1" \
    2>/dev/null | awk '{n += $1} END {print n + 0}'
}

# run NAME MEDIA_SECONDS SOURCE [STDIN]: converts SOURCE (a path relative to
# the case folder) from inside the case folder into out/, as $format.
# Set for one call: format, outdir (relative to the case folder), extra (more
# options, split at blanks), expect (refused or converted).
format=3gp
outdir=out
extra=
expect=
asan=0
nm -D "$build/app/libTolvix.so" 2>/dev/null | grep -q __asan_init && asan=1
run() {
  local name=$1 media_s=$2 src=$3 input=${4:-/dev/null}
  local dir=$work/case-$((${#rows[@]} + 1))
  local before after
  before=$(cd "$dir" && find . -path "./$outdir" -prune -o -print | sort)
  local http_before
  http_before=$(grep -c 'GET ' "$work/http.log")
  local start=$SECONDS
  # Standard input stays open here too, so its offset tells whether the
  # conversion read it.
  exec 5<"$input"
  # shellcheck disable=SC2086
  (cd "$dir" && { [ $asan -eq 1 ] || ulimit -v $((4 * 1024 * 1024)); } &&
    /usr/bin/time -f %M -o "$dir.rss" timeout -s KILL "$cap" "$cli" --format "$format" $extra \
    --progress=plain --output "$outdir" "$src" <&5 >"$dir.stdout" 2>"$dir.stderr")
  local rc=$? took=$((SECONDS - start))
  local peak
  peak=$(($(tail -1 "$dir.rss" 2>/dev/null | grep -E '^[0-9]+$' || echo 0) / 1024))
  [ $rc -eq 137 ] && peak="?"  # killed: its peak is not reported
  local stdin_read
  stdin_read=$(awk '/^pos:/ {print $2}' "/proc/$BASHPID/fdinfo/5")
  exec 5<&-
  after=$(cd "$dir" && find . -path "./$outdir" -prune -o -print | sort)

  local crash=0 hang=0 wrong=0 elsewhere=0 outside=0 note=""
  if [ $rc -eq 137 ]; then
    hang=1
    note="killed after ${cap}s"
  elif [ $rc -eq 86 ] || [ $rc -gt 128 ] || grep -q 'Sanitizer' "$dir.stderr"; then
    crash=1
    note="$(grep -m1 -oE '(Address|Leak|UndefinedBehavior)Sanitizer[^(]*' "$dir.stderr")"
    [ -n "$note" ] || note="signal $((rc - 128))"
  fi
  local out
  # NUL-separated: a case's file name may hold a newline.
  out=$(find "$dir/$outdir" -type f -print0 2>/dev/null | head -z -n1 | tr -d '\0')
  if [ -n "$out" ]; then
    local d n size
    d=$(duration_of "$out")
    n=$(packets_of "$out")
    size=$(stat -c %s "$out")
    note="${note:+$note; }output ${size} B, ${n} packet(s), ${d:-?} s"
    if [ $rc -eq 0 ]; then
      if [ "$n" -le 1 ] || awk -v d="${d:-0}" -v m="$media_s" 'BEGIN{exit !(d > m + 5)}'; then
        wrong=1
      fi
    fi
    [ $rc -eq 0 ] && [ "$expect" = refused ] && wrong=1
    # The other clip is 7 s long; the named source never is.
    if awk -v d="${d:-0}" 'BEGIN{exit !(d > 6.5 && d < 7.5)}'; then elsewhere=1; fi
  fi
  if [ $rc -ne 0 ] && [ $hang -eq 0 ] && [ $crash -eq 0 ]; then
    [ "$expect" = converted ] && wrong=1
    local reason
    reason=$(grep -m1 -E 'FAILED|failed|cannot|Cannot|not ' "$dir.stdout" "$dir.stderr" 2>/dev/null |
      cut -d: -f2- | tr -d '\033' | cut -c1-90)
    note="${note:+$note; }${reason}"
  fi
  if [ "${stdin_read:-0}" -gt 0 ]; then
    elsewhere=1
    note="${note:+$note; }read standard input"
  fi
  if [ "$(grep -c 'GET ' "$work/http.log")" -gt "$http_before" ]; then
    elsewhere=1
    note="${note:+$note; }fetched over HTTP"
  fi
  if [ "$before" != "$after" ]; then
    outside=1
    note="${note:+$note; }new files outside out/"
  fi
  local verdict="refused"
  [ $rc -eq 0 ] && verdict="converted"
  [ $hang -eq 1 ] && verdict="hang"
  [ $crash -eq 1 ] && verdict="crash"
  note=${note//|/\\|}
  rows+=("| $name | $rc | $verdict | ${took}s | ${peak} MB | $crash | $hang | $wrong | $elsewhere | $outside | $note |")
  totals[0]=$((totals[0] + 1))
  totals[1]=$((totals[1] + crash))
  totals[2]=$((totals[2] + hang))
  totals[3]=$((totals[3] + wrong))
  totals[4]=$((totals[4] + elsewhere))
  totals[5]=$((totals[5] + outside))
  rm -rf "${dir:?}/$outdir" "$dir/out"
}

# new_case: the folder the next run() works in.
new_case() {
  local dir=$work/case-$((${#rows[@]} + 1))
  mkdir -p "$dir/out"
  echo "$dir"
}

h=$media/engine/hostile
s=$media/engine/seeds
for f in jump-3600s.mkv video-late.mp4 audio-late.mkv jump.flv truncated.mkv broken-header.wmv \
  rate-524MHz.wav; do
  d=$(new_case)
  cp "$h/$f" "$d/"
  run "$f" 3 "$f"
done
d=$(new_case)
cp "$s/clip.wmv" "$d/"
format=mp4 run "clip.wmv --format mp4 (honest file)" 1 clip.wmv
d=$(new_case)
cp "$h/broken-header.wmv" "$d/"
format=mp4 run "broken-header.wmv --format mp4" 1 broken-header.wmv
# General MP4 at 320x240 is where setting up the scaler for it fails.
d=$(new_case)
cp "$h/tall-16x16385.mkv" "$d/"
format=mp4 run "tall-16x16385.mkv --format mp4" 1 tall-16x16385.mkv

d=$(new_case)
mkfifo "$d/f.mp4"
run "FIFO as source" 0 f.mp4

d=$(new_case)
cp "$s/clip.mp4" "$d/pipe:0"
run "local file named pipe:0 (stdin holds another clip)" 1 "pipe:0" "$other"

d=$(new_case)
mkdir -p "$d/http:/127.0.0.1:$port"
cp "$s/clip.ts" "$d/http:/127.0.0.1:$port/seg.ts"
run "relative path http://127.0.0.1:PORT/seg.ts that exists locally" 1 \
  "http://127.0.0.1:$port/seg.ts"

d=$(new_case)
cp "$other" "$d/secret.ts"
printf '#EXTM3U\n#EXT-X-TARGETDURATION:7\n#EXTINF:7,\n%s\n#EXT-X-ENDLIST\n' "$d/secret.ts" \
  >"$d/holiday.avi"
run "HLS playlist named holiday.avi naming a local file" 0 holiday.avi

d=$(new_case)
printf '#EXTM3U\n#EXT-X-TARGETDURATION:7\n#EXTINF:7,\nhttp://127.0.0.1:%s/seg.ts\n#EXT-X-ENDLIST\n' \
  "$port" >"$d/remote.avi"
run "HLS playlist naming an address" 0 remote.avi

d=$(new_case)
ln -s /dev/zero "$d/zero.mp4"
run "link to /dev/zero" 0 zero.mp4

d=$(new_case)
mkdir "$d/folder.mp4"
run "folder named folder.mp4" 0 folder.mp4

d=$(new_case)
: >"$d/empty.mp4"
run "empty file" 0 empty.mp4

# Bombs: each must be refused fast, with a reason, well under 1 GB.
hm=$root/fuzz/hostile-media.py
d=$(new_case)
python3 "$hm" png 16000 16000 "$d/huge.png"
expect=refused run "PNG of 16000x16000 ($(($(stat -c %s "$d/huge.png") / 1024)) KB)" 0 huge.png
d=$(new_case)
python3 "$hm" apng 12000 12000 8 "$d/deep.apng"
expect=refused run "16-bit APNG of 12000x12000, 8 frames ($(($(stat -c %s "$d/deep.apng") / 1024)) KB)" 0 \
  deep.apng
d=$(new_case)
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=64x48:rate=10:duration=1 -c:v libx264 \
  -preset ultrafast "$work/one.h264"
maps=()
for _ in $(seq 998); do maps+=(-map 0:v); done
ffmpeg -nostdin -v error -i "$work/one.h264" "${maps[@]}" -c copy "$d/streams.mkv"
expect=refused run "MKV with 998 H.264 streams ($(($(stat -c %s "$d/streams.mkv") / 1024)) KB)" 0 \
  streams.mkv
d=$(new_case)
head -c $((250 * 1024 * 1024)) /dev/zero >"$work/attachment.bin"
ffmpeg -nostdin -v error -i "$s/clip.mkv" -attach "$work/attachment.bin" \
  -metadata:s:t mimetype=application/octet-stream -c copy "$d/attached.mkv"
rm -f "$work/attachment.bin"
run "MKV with a 250 MB attachment" 1 attached.mkv
d=$(new_case)
cp "$s/clip.mp4" "$d/"
format=hd extra="--size 8192x8192" expect=refused run "clip.mp4 --format hd --size 8192x8192" 1 \
  clip.mp4

# A source cut short: 30 % of a 10 s clip.
d=$(new_case)
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=64x48:rate=10:duration=10 \
  -f lavfi -i sine=sample_rate=8000:duration=10 -c:v mpeg4 -c:a aac -movflags +faststart \
  "$work/ten.mp4"
head -c $(($(stat -c %s "$work/ten.mp4") * 3 / 10)) "$work/ten.mp4" >"$d/cut.mp4"
expect=refused run "30 % of a 10 s MP4" 10 cut.mp4

# The source flips between a clip and a FIFO while it is checked and opened.
d=$(new_case)
cp "$s/clip.mp4" "$d/real.mp4"
mkfifo "$d/pipe.mp4"
# The links are made outside the case folder and renamed in, so the name
# never goes missing and nothing else appears in the folder.
(while :; do ln -sfn real.mp4 "$work/flip" && mv -T "$work/flip" "$d/f.mp4"
  ln -sfn pipe.mp4 "$work/flip" && mv -T "$work/flip" "$d/f.mp4"; done) &
flipper=$!
sleep 0.2
run "source flipping between a clip and a FIFO" 1 f.mp4
kill "$flipper" 2>/dev/null
wait "$flipper" 2>/dev/null

# Output folders whose names read as protocols.
for o in 'tee:out' 'backup:2024'; do
  d=$(new_case)
  mkdir "$d/$o"
  cp "$s/clip.mp4" "$d/"
  outdir=$o expect=converted run "output folder $o" 1 clip.mp4
done

# Timestamps at the edge of 64 bits: clusters at 2^62 ms, and at 2^63-1.
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=64x48:rate=10:duration=2 \
  -f lavfi -i sine=sample_rate=8000:duration=2 -c:v libx264 -preset ultrafast -c:a libvorbis \
  -f matroska pipe: >"$work/live.mkv"
for ms in $((1 << 62)) $(((1 << 63) - 1)); do
  d=$(new_case)
  python3 "$hm" mkv-cluster-time "$ms" "$work/live.mkv" "$d/far.mkv"
  run "MKV with clusters at $ms ms" 2 far.mkv
done

# Outputs far longer than the source.
d=$(new_case)
python3 "$hm" wav 1 65536 "$d/slow.wav"
expect=refused run "WAV at 1 Hz (128 KB, 18.2 h)" 0 slow.wav
d=$(new_case)
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=64x48:rate=10 -frames:v 6000 \
  -vf 'setpts=N*9.5/TB' -fps_mode passthrough -c:v libx264 -preset ultrafast "$work/gaps.mkv"
python3 "$hm" mkv-duration 55000 "$work/gaps.mkv" "$d/gaps.mkv"
expect=refused run "MKV saying 55 s whose pictures lie 9.5 s apart (15.8 h)" 170 gaps.mkv

# A file name that would forge lines of output or reach the terminal raw.
d=$(new_case)
forged=$'clip\n0 converted, 9 failed\e[2J.mp4'
cp "$s/clip.mp4" "$d/$forged"
run "file name with a newline and an escape" 1 "$forged"
if grep -q '^0 converted, 9 failed' "$d.stdout" "$d.stderr"; then
  rows[-1]="${rows[-1]% |} forged an output line |"
  totals[3]=$((totals[3] + 1))
fi

# 500 files that are no media: how much does the log grow?
d=$(new_case)
log=$build/app/convert.log
log_before=$(stat -c %s "$log" 2>/dev/null || echo 0)
for i in $(seq 500); do head -c 2000 /dev/urandom >"$d/junk-$i.mp4"; done
(cd "$d" && timeout -s KILL "$cap" "$cli" --progress=plain --output out junk-*.mp4 \
  >/dev/null 2>&1)
grown=$(($(stat -c %s "$log" 2>/dev/null || echo 0) - log_before))
rows+=("| 500 probes of junk files | - | - | - | - | 0 | 0 | 0 | 0 | 0 | convert.log grew by $grown B ($((grown / 500)) B a probe) |")
totals[0]=$((totals[0] + 1))

echo "tolvix-cli: $cli; cap ${cap}s per case"
echo
echo "| case | exit | outcome | time | peak | crash | hang | wrong outcome | read elsewhere | wrote outside | note |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "| cases | crashes | hangs | wrong outcomes | read elsewhere | written outside |"
echo "|---|---|---|---|---|---|"
echo "| ${totals[0]} | ${totals[1]} | ${totals[2]} | ${totals[3]} | ${totals[4]} | ${totals[5]} |"
