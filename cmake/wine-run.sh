#!/bin/sh
# Runs a Windows executable under Wine, headless, in a prefix of its own:
#   wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
# stdout and stderr go through temporary files: Wine's service processes
# inherit the caller's stdio, and a caller that reads a pipe to its end (CTest,
# $(...)) would otherwise wait for them to exit. The exit code is passed on.
#   wine-run.sh --loader
# prints the Wine that runs programs here: Debian's wine starts the 32-bit
# loader whenever wine32 is installed, which a kernel without 32-bit support
# refuses (Exec format error); there the 64-bit loader runs 64-bit programs.
set -u
wine=wine
take_wine64() {
  wine=/usr/lib/wine/wine64
  export WINELOADER=$wine
}
if [ "${1:-}" = --loader ]; then
  wine --version >/dev/null 2>&1 || [ ! -x /usr/lib/wine/wine64 ] || take_wine64
  echo "$wine"
  exit 0
fi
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
# Wine itself fails now and then on a loaded machine, and then the program
# has not run (or not to its end), so running it again tests the same thing:
# - 32-bit Wine 8.0 dies of SIGSEGV while a process ends (about 1 run in 50
#   on two busy cores). A fault in the program does not look like that: Wine
#   reports it as an exception, exit code 5.
# - Wine cannot start the process at all and falls back to start.exe, which
#   says "ShellExecuteEx failed" (seen under load on two cores). No program
#   run here prints that line.
wine_failed() {
  [ "$1" -eq 139 ] && return 0
  [ "$1" -ne 0 ] && grep -q '^ShellExecuteEx failed' "$dir/out" "$dir/err"
}
attempt=1
while :; do
  "$wine" "$@" >"$dir/out" 2>"$dir/err" </dev/null
  rc=$?
  if [ "$rc" -eq 126 ] && [ "$wine" = wine ] && [ -x /usr/lib/wine/wine64 ] &&
    grep -q 'Exec format error' "$dir/err"; then
    take_wine64
    continue
  fi
  wine_failed "$rc" && [ $attempt -lt 3 ] || break
  echo "wine-run: Wine failed to run $1 (exit code $rc); running it again" >&2
  attempt=$((attempt + 1))
done
cat "$dir/out"
# Wine's own notes about a new prefix are not the program's output.
grep -v -e '^wine: created the configuration directory' \
  -e '^wine: configuration in .* has been updated\.$' "$dir/err" >&2
exit $rc
