#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks an installed tree under the prefix $1 (a `cmake --install` prefix or
# /usr for the package): the layout and the desktop files, then runs the
# installed converter and tolvix-cli as a user who cannot write the program
# folder: config.ini must land in $XDG_CONFIG_HOME/quorvid and convert.log in
# $XDG_STATE_HOME/quorvid. Prints "FAIL: ..." and exits 1 on a fault.
set -euo pipefail
prefix=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

for f in lib/quorvid/Quorvid lib/quorvid/Pelorin lib/quorvid/tolvix-cli lib/quorvid/libTolvix.so \
         bin/quorvid bin/tolvix-cli \
         share/applications/com.quorvid.Quorvid.desktop \
         share/icons/hicolor/scalable/apps/com.quorvid.Quorvid.svg \
         share/metainfo/com.quorvid.Quorvid.metainfo.xml \
         share/man/man1/tolvix-cli.1.gz share/man/man1/quorvid.1.gz \
         share/bash-completion/completions/tolvix-cli \
         share/doc/quorvid/copyright; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
for launcher in quorvid:Quorvid tolvix-cli:tolvix-cli; do
  [ "$(readlink -f "$prefix/bin/${launcher%%:*}")" = "$prefix/lib/quorvid/${launcher#*:}" ] ||
    fail "bin/${launcher%%:*} does not lead to the program folder"
done
desktop=$prefix/share/applications/com.quorvid.Quorvid.desktop
grep -qx "Exec=$prefix/bin/quorvid %F" "$desktop" || fail "Exec line: $(grep ^Exec "$desktop")"
grep -q '^MimeType=.*video/mp4;' "$desktop" || fail "no video types in $desktop"
desktop-file-validate "$desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/com.quorvid.Quorvid.metainfo.xml"

# The superuser may write any folder, so a run as root goes on as nobody;
# anyone else gets a program folder without write permission.
home=$work/home
mkdir -p "$home/out" "$home/runtime"
chmod 700 "$home/runtime"
ffmpeg -nostdin -v error -f lavfi -i testsrc=size=160x120:rate=15:duration=1 \
  -f lavfi -i sine=duration=1 -c:v mpeg4 -c:a pcm_s16le -shortest "$home/clip.avi"
if [ "$(id -u)" -eq 0 ]; then
  chown -R nobody:nogroup "$home"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
else
  [ -w "$prefix/lib/quorvid" ] && chmod a-w "$prefix/lib/quorvid"
  as_user=()
fi
user_env=(env -i HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state"
          XDG_RUNTIME_DIR="$home/runtime" PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen)

# The window starts with a file as "Open with" starts it, and closes cleanly,
# saving its settings, when the session ends it.
# Started directly (setpriv and env replace themselves), so that $! is the
# converter itself.
"${as_user[@]}" "${user_env[@]}" "$prefix/bin/quorvid" "$home/clip.avi" &
pid=$!
trap 'kill -KILL "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 300); do
  [ -d "$home/config/quorvid" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the installed converter ended at start"
  sleep 0.1
done
[ -d "$home/config/quorvid" ] || fail "no settings folder in XDG_CONFIG_HOME"
sleep 1
kill -TERM "$pid"
for _ in $(seq 200); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the converter did not end on SIGTERM"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "the converter ended with status $status on SIGTERM"
grep -q '^\[Setting\]' "$home/config/quorvid/config.ini" || fail "no config.ini in XDG_CONFIG_HOME"
[ ! -e "$prefix/lib/quorvid/config.ini" ] || fail "config.ini written into the program folder"

# The engine's log follows the same rule.
"${as_user[@]}" "${user_env[@]}" "$prefix/bin/tolvix-cli" --output "$home/out" "$home/clip.avi" >/dev/null
ls "$home/out"/clip-*.3gp >/dev/null || fail "tolvix-cli converted nothing"
grep -q ConvertVideo "$home/state/quorvid/convert.log" || fail "no convert.log in XDG_STATE_HOME"
[ ! -e "$prefix/lib/quorvid/convert.log" ] || fail "convert.log written into the program folder"

# Chinese subtitles burn in with a font that has the characters: the package
# depends on one.
mkdir -p "$work/subs"
cp "$home/clip.avi" "$work/subs/film.avi"
printf '1\n00:00:00,000 --> 00:00:01,000\n中文字幕\n' >"$work/subs/film.srt"
[ "$(id -u)" -eq 0 ] && chown -R nobody:nogroup "$work/subs"
"${as_user[@]}" "${user_env[@]}" "$prefix/bin/tolvix-cli" --subtitles auto --output "$work/subs" \
  "$work/subs/film.avi" >/dev/null || fail "tolvix-cli --subtitles auto failed"
grep -q 'Subtitles burned in: 1 cues' "$home/state/quorvid/convert.log" ||
  fail "the subtitles were not burned in"
grep -Eq 'fontselect: .* -> .*(wqy|NotoSansCJK|NotoSerifCJK)' "$home/state/quorvid/convert.log" ||
  fail "no CJK font was found for Chinese subtitles"
