#!/bin/bash
# A board on one socket of a virtual strip, as LAVA's console command sees
# it: silent until its socket has been off and comes on (a board that gets
# power), then a kernel's first line and a shell prompt. Each state of the
# socket it sees goes to RECORD as a line, "on" or "off", the first one
# being the state when LAVA connected.
#
#   lava_board.sh COUNTS SOCKET RECORD
counts=$1 socket=$2 record=$3

state() {
  awk -v n="$socket" '$1 == "socket" && $2 == n { print ($3 == 3 ? "on" : "off") }' "$counts" 2>/dev/null
}
watch_socket() {
  local last="" now
  while :; do
    now=$(state)
    if [[ -n $now && $now != "$last" ]]; then
      echo "$now" >>"$record"
      last=$now
    fi
    sleep 0.05
  done
}
powered() { awk '$0 == "off" { off = 1 } off && $0 == "on" { on = 1 } END { exit !on }' "$record"; }

: >"$record"
watch_socket &
watcher=$!
trap 'kill "$watcher" 2>/dev/null' EXIT
trap 'exit 0' HUP TERM
until powered; do sleep 0.05; done
echo "Linux version 6.1.0 (the board on socket $socket)"
printf 'board# '
while read -r line; do
  printf '%s\nboard# ' "$line"
done
