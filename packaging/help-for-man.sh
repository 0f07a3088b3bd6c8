#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a program for help2man. tolvix-cli's --help sets out the formats as a
# small table under --format, which help2man would break into bogus option
# entries; here each format's row becomes one clause of the option's text.
# Usage: help-for-man.sh PROGRAM ARGS...
program=$1
shift
case "$*" in
  *--help*)
    "$program" "$@" | sed -E '
      /^ {20,}[a-z0-9]+  /{
        N
        s/^ +([a-z0-9]+) +([^\n]*)\n +/                           \1: \2, /
        s/$/;/
      }' ;;
  *) exec "$program" "$@" ;;
esac
