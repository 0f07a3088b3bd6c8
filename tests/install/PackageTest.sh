#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package: builds quorvid_<version>_amd64.deb from the build tree
# $1, checks it with lintian (no errors), installs it with apt-get, runs the
# installed programs (RunInstalled.sh on /usr: tolvix-cli --version, one
# conversion, the window's start offscreen) and purges it again, whatever
# happened. Installing a package needs root; anyone else is told and skipped.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "$(id -u)" -ne 0 ]; then
  echo "package test skipped: installing a package with apt-get needs root"
  exit 0
fi
if dpkg-query -W -f='${Status}' quorvid 2>/dev/null | grep -q 'install ok installed'; then
  fail "a quorvid package is installed already; the test would replace it (apt-get purge quorvid first)"
fi

deb=$("$here/../../scripts/package" "$build" | tail -n 1)
[ -f "$deb" ] || fail "scripts/package made no package"
version=$(dpkg-deb -f "$deb" Version)
[ "$(basename "$deb")" = "quorvid_${version}_amd64.deb" ] || fail "package name $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
for need in libavcodec-extra libavformat59 libqt6widgets6 libcurl4 libass9 libuchardet0 \
    "fonts-wqy-microhei | fonts-noto-cjk"; do
  [[ "$depends" == *"$need"* ]] || fail "Depends lacks $need: $depends"
done

# Warnings are printed for the record; an error fails the test.
lintian_status=0
lintian --fail-on error "$deb" >"$build/package/lintian.txt" 2>&1 || lintian_status=$?
grep -v '^running with root privileges' "$build/package/lintian.txt" || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors on $deb"

purge() { DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq quorvid >/dev/null 2>&1 || true; }
trap purge EXIT
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$(readlink -f "$deb")" >/dev/null

# As a user: the superuser could write the program folder, and the engine
# opens its log there as soon as it is loaded.
as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/nonexistent)
got=$("${as_user[@]}" tolvix-cli --version) && [ "$got" = "tolvix-cli $version" ] ||
  fail "tolvix-cli --version: $got"
got=$("${as_user[@]}" quorvid --version) && [ "$got" = "quorvid $version" ] ||
  fail "quorvid --version: $got"
man -w tolvix-cli >/dev/null || fail "man finds no tolvix-cli page"
man -w quorvid >/dev/null || fail "man finds no quorvid page"
# bash-completion loads the file by the command's name on the first Tab.
bash --norc -c 'source /usr/share/bash-completion/bash_completion
                __load_completion tolvix-cli && complete -p tolvix-cli' | grep -q _tolvix_cli ||
  fail "bash-completion does not load the completion of tolvix-cli"
bash "$here/RunInstalled.sh" /usr

# Root can write the program folder, yet a conversion of root's leaves its log
# in root's state folder: nothing may appear there that purge would leave.
root_home=$(mktemp -d)
ffmpeg -nostdin -v error -f lavfi -i testsrc=size=160x120:rate=15:duration=1 -c:v mpeg4 "$root_home/clip.avi"
env HOME="$root_home" XDG_STATE_HOME="$root_home/state" tolvix-cli --format 3gp --output "$root_home" \
  "$root_home/clip.avi" >/dev/null || fail "a conversion as root failed"
[ -s "$root_home/state/quorvid/convert.log" ] || fail "root's conversion logged nowhere in its state folder"
left=$(find /usr/lib/quorvid -newer "$root_home/clip.avi" -o -name convert.log -o -name config.ini)
[ -z "$left" ] || fail "a run as root wrote into the program folder: $left"
rm -rf "$root_home"

purge
trap - EXIT
! dpkg-query -W -f='${Status}' quorvid 2>/dev/null | grep -q 'install ok' || fail "quorvid still installed after purge"
[ ! -e /usr/lib/quorvid ] || fail "/usr/lib/quorvid left after purge"
echo "package test passed"
