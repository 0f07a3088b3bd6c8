#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The manual pages the build wrote into $1: each formats without a warning
# (groff -ww and man --warnings) and says what the program's help and the
# include file give it.
set -euo pipefail
dir=$1
shift
fail() { echo "FAIL: $*" >&2; exit 1; }

# page:text that its formatted form must hold, and page!text that its
# DESCRIPTION must not (a synopsis line help2man mistook for prose)...
for check in "$@"; do
  if [[ $check != *:* || $check == *!* && ${check%%!*} != *:* ]]; then
    page=$dir/${check%%!*}.1
    [ -f "$page" ] || fail "no page $page"
    description=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | col -b |
      sed -n '/^DESCRIPTION/,/^OPTIONS/p')
    ! grep -qF -- "${check#*!}" <<<"$description" || fail "${check%%!*}(1)'s DESCRIPTION holds \"${check#*!}\""
    continue
  fi
  page=$dir/${check%%:*}.1
  [ -f "$page" ] || fail "no page $page"
  warnings=$(groff -ww -man -Tutf8 "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "groff warns on $page: $warnings"
  warnings=$(LC_ALL=C.UTF-8 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man warns on $page: $warnings"
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | col -b)
  want=${check#*:}
  grep -qF -- "$want" <<<"$text" || fail "${check%%:*}(1) lacks \"$want\""
done
echo "manual pages test passed"
