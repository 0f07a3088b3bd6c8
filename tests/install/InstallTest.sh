#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build tree given as $1 into a temporary prefix and checks the
# installed tree with RunInstalled.sh.
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
chmod 755 "$work"
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
bash "$(dirname "$0")/RunInstalled.sh" "$prefix"
echo "install test passed"
