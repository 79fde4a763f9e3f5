#!/bin/bash
# tests/e2e/try.sh as a user runs it: its help, the strip attached as the
# cell asked for (the real strip's usbfs by default), the strip's options
# reaching the strip, Torvanel's or the script's exit status coming back,
# the arguments reaching the script, the strip's state after the run, and
# the shell on a terminal without the VM's own markers.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
# check NAME WANT_STATUS WANT_LINES -- TRY ARGUMENTS...: every line of
# WANT_LINES must be in the output; one that starts with "re:" is an
# extended regular expression that a whole line must match.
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
    if [[ $line == re:* ]]; then
      grep -qxE -- "${line#re:}" "$work/out" && continue
    elif grep -qxF -- "$line" "$work/out"; then
      continue
    fi
    echo "FAIL: $name: no line '$line' in:"
    cat "$work/out"
    failed=1
    return
  done <<<"$lines"
  echo "ok: $name"
}

# ---- the help, without a boot ----------------------------------------------------
check "--help: the usage on standard output, the cells and the default" 0 \
  "--cell CELL attaches the strip as one cell of the end-to-end matrix does:
re:  usbfs .*
re:  usbhid .*
re:  uhid .*
re:.*over usbfs; the default" -- --help
if [ -s "$work/err" ]; then
  echo "FAIL: --help wrote to standard error: $(cat "$work/err")"
  failed=1
fi
rc=0
bash "$here/try.sh" --cell usb -o 1 >"$work/out" 2>"$work/err" || rc=$?
if [ "$rc" -eq 2 ] && [ ! -s "$work/out" ] && grep -qx "try: no cell 'usb': the cells are uhid usbhid usbfs" "$work/err"; then
  echo "ok: an unknown cell: status 2 and the usage on standard error"
else
  echo "FAIL: an unknown cell: exit status $rc, $(cat "$work/out" "$work/err" | head -n 3)"
  failed=1
fi

# ---- a run in each cell ----------------------------------------------------------
check "the default cell, usbfs: a command line against a strip whose socket 3 starts on" 1 \
  "Socket 3 has status 1. (1 = on, 2 = off)
re:strip over usbfs, /dev/bus/usb/[0-9]{3}/[0-9]{3}:
  socket 3: on (raw value 3)
  get report 9: 1" -- --strip '--raw 3=3' -g 3

check "uhid: the adapter, as the crontab recipe calls it" 0 \
  "Socket 3 is now switched off.
Socket 3 is now switched on.
re:strip over uhid, /dev/hidraw[0-9]+:
  socket 3: on (raw value 3)
  set report 9: 2" -- --cell uhid --strip '--raw 3=3' torvanel-ctl cycle 3 0

cat >"$work/cycle.sh" <<'SCRIPT'
Torvanel -o "$1" >/dev/null
[ $? -eq 1 ] || exit 7
echo "switched $1 on, then: $2"
exit 5
SCRIPT
check "usbhid: a script with arguments, its exit status and the strip after it" 5 \
  "switched 4 on, then: finished
re:strip over usbhid, /dev/hidraw[0-9]+:
  socket 4: on (raw value 3)
  set report 12: 1" -- --cell usbhid --script "$work/cycle.sh" 4 finished

# ---- the shell ---------------------------------------------------------------------
# script(1) gives try.sh a terminal; the keys are typed once the prompt is
# there, as a user types them.
shell_check() {
  local name="the shell on a terminal: a run of Torvanel, and none of the VM's markers"
  local keys pid rc=0 tries=0
  mkfifo "$work/keys"
  script -qfec "bash '$here/try.sh'" /dev/null <"$work/keys" >"$work/shell" 2>&1 &
  pid=$!
  exec {keys}>"$work/keys"
  until tr -d '\r' <"$work/shell" | grep -q '^strip-vm # '; do
    if ! kill -0 "$pid" 2>/dev/null || ((++tries > 900)); then
      break
    fi
    sleep 1
  done
  # A try.sh that has ended reads no more keys.
  (
    trap '' PIPE
    printf 'Torvanel -c\nexit\n' >&"$keys"
  ) 2>/dev/null || true
  wait "$pid" || rc=$?
  exec {keys}>&-
  tr -d '\r' <"$work/shell" >"$work/seen"
  local problems=()
  [ "$rc" -eq 0 ] || problems+=("exit status $rc")
  grep -qx 'A virtual strip (04B4:FD11) is plugged in over usbfs as /dev/bus/usb/[0-9]*/[0-9]*\.' "$work/seen" ||
    problems+=("no line about the strip over usbfs")
  grep -qx 'Device found!' "$work/seen" || problems+=("no 'Device found!'")
  if grep -E '@@|reboot: |Power down' "$work/seen" >"$work/markers"; then
    problems+=("the VM's own lines: $(paste -sd'|' "$work/markers")")
  fi
  if ((${#problems[@]})); then
    echo "FAIL: $name: ${problems[*]}; the terminal showed:"
    cat "$work/seen"
    failed=1
  else
    echo "ok: $name"
  fi
}
shell_check

[ "$failed" -eq 0 ]
