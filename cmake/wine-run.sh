#!/bin/sh
# Runs a Windows executable under Wine, headless, in a prefix of its own:
#   wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
# stdout and stderr go through temporary files: Wine's service processes
# inherit the caller's stdio, and a caller that reads a pipe to its end (CTest,
# $(...)) would otherwise wait for them to exit. The exit code is passed on.
set -u
if [ $# -lt 2 ]; then
  echo "usage: $0 PREFIX PROGRAM.exe [ARGUMENTS...]" >&2
  exit 125
fi
WINEPREFIX=$1
shift
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY WAYLAND_DISPLAY
# Arguments reach wmain decoded from the Unix locale: make that UTF-8.
export LC_ALL=C.UTF-8

dir=$(mktemp -d "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 125
trap 'rm -rf "$dir"' EXIT
wine "$@" >"$dir/out" 2>"$dir/err" </dev/null
rc=$?
cat "$dir/out"
# Wine's own notes about a new prefix are not the program's output.
grep -v -e '^wine: created the configuration directory' \
  -e '^wine: configuration in .* has been updated\.$' "$dir/err" >&2
exit $rc
