#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# bench/window-add.sh - adds N sources to the real converter window under Xvfb:
# xdotool clicks "添加到任务列表" and keeps pressing keys over the task list
# while the add runs; the window probe reports the time to add, the longest
# gap of the window thread and the key presses it took meanwhile.
#
#   bench/window-add.sh [N] [BUILD]     N sources (10000), BUILD folder (build)
set -euo pipefail
count=${1:-10000}
build=${2:-build}
probe=$(realpath "$build/tests-bin/window_probe")
export WINDOW_ADD_INNER
[ -x "$probe" ] || { echo "no $probe: build with -DBUILD_TESTING=ON" >&2; exit 2; }

inner() {
  local out
  out=$(mktemp)
  "$probe" add "$count" --no-web >"$out" &
  local pid=$!
  local line=""
  # The probe makes its sources and lays the window out first.
  for _ in $(seq 1200); do
    line=$(grep -m1 '^ready ' "$out" || true)
    [ -n "$line" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$line" ] || { cat "$out"; wait "$pid"; exit 1; }
  read -r _ x y <<<"$line"
  xdotool mousemove "$x" "$y" click 1
  # Over the task list, below the button: keys go to the window under the
  # pointer, as nothing else holds the focus on a bare X server.
  xdotool mousemove "$x" $((y + 60))
  while kill -0 "$pid" 2>/dev/null; do
    xdotool key Down
    sleep 0.05
  done
  local rc=0
  wait "$pid" || rc=$?
  grep -v '^ready ' "$out"
  rm -f "$out"
  return "$rc"
}
if [ "${WINDOW_ADD_INNER:-}" = 1 ]; then
  inner
else
  WINDOW_ADD_INNER=1 xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$count" "$build"
fi
