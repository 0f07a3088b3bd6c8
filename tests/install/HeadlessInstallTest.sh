#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A build without the windows: the source tree $1 configured with
# QUORVID_GUI=OFF and without tests into the build folder $2 (kept between
# runs, so that a later run builds only what changed; without optimisation,
# since only the install is tried), then installed into a temporary prefix.
# The program folder must hold tolvix-cli, the engine and the marker, the
# launcher must lead there, and the installed tolvix-cli, run with nothing
# but its RUNPATH to find the engine, must convert a clip. Further arguments
# go to cmake's configure step (the compilers of the build that runs this).
set -euo pipefail
src=$1
build=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake -S "$src" -B "$build" -DQUORVID_GUI=OFF -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG=-O0 -DCMAKE_CXX_FLAGS_DEBUG=-O0 "$@" >"$work/configure.txt" 2>&1 ||
  { cat "$work/configure.txt"; fail "the build without the windows does not configure"; }
cmake --build "$build" -j"$(nproc)" >"$work/build.txt" 2>&1 ||
  { tail -n 50 "$work/build.txt"; fail "the build without the windows does not build"; }
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in lib/quorvid/tolvix-cli lib/quorvid/libTolvix.so lib/quorvid/installed bin/tolvix-cli \
         share/man/man1/tolvix-cli.1.gz share/bash-completion/completions/tolvix-cli; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
for f in lib/quorvid/Quorvid lib/quorvid/Pelorin bin/quorvid; do
  [ ! -e "$prefix/$f" ] || fail "a build without the windows installed $f"
done
[ "$(readlink -f "$prefix/bin/tolvix-cli")" = "$prefix/lib/quorvid/tolvix-cli" ] ||
  fail "bin/tolvix-cli does not lead to the program folder"
readelf -d "$prefix/lib/quorvid/tolvix-cli" | grep -q 'RUNPATH.*\[\$ORIGIN\]' ||
  fail "tolvix-cli carries no RUNPATH \$ORIGIN: $(readelf -d "$prefix/lib/quorvid/tolvix-cli" | grep -i path)"

# No LD_LIBRARY_PATH: the engine must be found beside the program, and it
# must be the installed one, not the build's.
user_env=(env -i HOME="$work" XDG_STATE_HOME="$work/state" PATH=/usr/bin:/bin)
engine=$("${user_env[@]}" ldd "$prefix/lib/quorvid/tolvix-cli" | awk '/libTolvix.so/ {print $3}')
[ "$engine" = "$prefix/lib/quorvid/libTolvix.so" ] || fail "tolvix-cli loads the engine from '$engine'"
version=$("${user_env[@]}" "$prefix/bin/tolvix-cli" --version) || fail "tolvix-cli --version failed"
[[ "$version" == "tolvix-cli "* ]] || fail "tolvix-cli --version: $version"

ffmpeg -nostdin -v error -f lavfi -i testsrc=size=160x120:rate=15:duration=1 \
  -f lavfi -i sine=duration=1 -c:v mpeg4 -c:a pcm_s16le -shortest "$work/clip.avi"
mkdir "$work/out"
"${user_env[@]}" "$prefix/bin/tolvix-cli" --format 3gp --output "$work/out" "$work/clip.avi" >/dev/null ||
  fail "the installed tolvix-cli did not convert"
out=$(ls "$work/out"/clip-*.3gp) || fail "the installed tolvix-cli made no 3GP file"
codecs=$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$out" | sort | tr '\n' ' ')
[ "$codecs" = "amr_nb h263 " ] || fail "the 3GP file holds: $codecs"
echo "headless install test passed"
