#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The bash completion of tolvix-cli ($1, as the build wrote it): each case
# puts a command line into COMP_WORDS, asks the completion function and
# compares the sorted answers.
set -uo pipefail
completion=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/sub dir" "$work/.hidden" "$work/notes"
touch "$work/clip.mp4" "$work/CLIP.MKV" "$work/Film.Rmvb" "$work/notes.txt" "$work/-dash.avi" \
      "$work/clip.mp4.part" "$work/.secret.mp4" "$work/mp4" "$work/clip.zh.SRT" "$work/clip.ass"
cd "$work"
# shellcheck source=/dev/null
source "$completion"
complete -p tolvix-cli >/dev/null || { echo "FAIL: no completion registered for tolvix-cli"; exit 1; }

failures=0
# check "expected answers (space-separated, sorted)" word... (the last word is
# the one being completed)
check() {
  local expected=$1
  shift
  COMP_WORDS=(tolvix-cli "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _tolvix_cli tolvix-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort | paste -sd' ')
  if [ "$got" != "$expected" ]; then
    echo "FAIL: tolvix-cli $* <Tab>: expected [$expected], got [$got]"
    failures=$((failures + 1))
  fi
}

check "--format --from" --f
check "--progress=" --pro
check "--keep-aspect" --k
check "3gp hd mp4" --format ""
check "mp4" -f m
check "3gp hd mp4" --format = ""
check "auto json plain" --progress = ""
check "plain" --progress = pl
# Sizes: the 3GP list by default and for 3gp, the format's own size otherwise.
check "128x96 1408x1152 176x144 352x288 704x576" -s ""
check "352x288" -f 3gp --size 3
check "640x360" --format hd -s ""
check "320x240" --format=mp4 -s ""
check "320x240" --format = mp4 -s ""
# Files: video extensions in any case and folders; no hidden entries.
check "-dash.avi CLIP.MKV Film.Rmvb clip.mp4 notes sub dir" ""
check "clip.mp4" c
check "CLIP.MKV" -j 2 C
check ". .. .hidden .secret.mp4" .
check "notes sub dir" -o ""
check "notes notes.txt" --from no
check "" -b ""
# Subtitles: the two words and subtitle files; encodings; no guess at a size.
check "--sub-charset --sub-restyle --sub-size --subtitles" --su
check "auto clip.ass clip.zh.SRT notes off sub dir" --subtitles ""
check "clip.ass clip.zh.SRT" --subtitles cl
check "GB18030 GBK" --sub-charset G
check "" --sub-size ""
# After "--" a word that starts with a dash is a file.
check "-dash.avi" -- -

if [ "$failures" -ne 0 ]; then
  echo "$failures completion case(s) failed"
  exit 1
fi
echo "completion test passed"
