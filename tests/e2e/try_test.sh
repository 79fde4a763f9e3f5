#!/bin/bash
# tests/e2e/try.sh as a user runs it: the strip's options reach the strip,
# Torvanel's or the script's exit status comes back, the arguments reach the
# script, and the strip's state after the run is shown.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
# check NAME WANT_STATUS WANT_LINES -- TRY ARGUMENTS...: every line of
# WANT_LINES must be in the output.
check() {
  local name=$1 want=$2 lines=$3 rc=0 line
  shift 4
  bash "$here/try.sh" "$@" >"$work/out" 2>"$work/err" || rc=$?
  if [ "$rc" -ne "$want" ]; then
    echo "FAIL: $name: exit status $rc, expected $want"
    cat "$work/out" "$work/err"
    failed=1
    return
  fi
  while IFS= read -r line; do
    if ! grep -qxF -- "$line" "$work/out"; then
      echo "FAIL: $name: no line '$line' in:"
      cat "$work/out"
      failed=1
      return
    fi
  done <<<"$lines"
  echo "ok: $name"
}

check "a command line against a strip whose socket 3 starts on" 1 \
  "Socket 3 has status 1. (1 = on, 2 = off)
  socket 3: on (raw value 3)
  get report 9: 1" -- --strip '--raw 3=3' -g 3

check "the adapter, as the crontab recipe calls it" 0 \
  "Socket 3 is now switched off.
Socket 3 is now switched on.
  socket 3: on (raw value 3)
  set report 9: 2" -- --strip '--raw 3=3' torvanel-ctl cycle 3 0

cat >"$work/cycle.sh" <<'SCRIPT'
Torvanel -o "$1" >/dev/null
[ $? -eq 1 ] || exit 7
echo "switched $1 on, then: $2"
exit 5
SCRIPT
check "a script with arguments, its exit status and the strip after it" 5 \
  "switched 4 on, then: finished
  socket 4: on (raw value 3)
  set report 12: 1" -- --script "$work/cycle.sh" 4 finished

[ "$failed" -eq 0 ]
