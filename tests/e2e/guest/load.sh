# shellcheck shell=sh
# Load and order, for every transport: runs in parallel on one strip, a long
# sequence of switches on one socket, and which of several strips is used.
# Sourced by matrix.sh after scenarios.sh, with the vocabulary of lib.sh.

# ---- several processes at once, one socket each ----------------------------

# switch_worker SOCKET RUNS: switches the socket on and off RUNS times
# (starting with on), checking each run's exit code and exact output; notes
# every wrong run in $W/worker.SOCKET.
switch_worker() {
  : >$W/worker.$1
  i=0
  while [ $i -lt $2 ]; do
    if [ $((i % 2)) = 0 ]; then
      task=-o want_code=1 want_out="Socket $1 is now switched on."
    else
      task=-f want_code=2 want_out="Socket $1 is now switched off."
    fi
    out=$($EXEC --limit 30 $TORVANEL $task $1 2>$W/worker.$1.err)
    rc=$?
    if [ $rc != $want_code ] || [ "$out" != "$want_out" ] || [ -s $W/worker.$1.err ]; then
      echo "run $i ($task $1): exit $rc, '$out', stderr '$(cat $W/worker.$1.err)'" >>$W/worker.$1
    fi
    i=$((i + 1))
  done
}

SWITCHES=16
strip_start strip || scenario_fail "load/parallel switches" "no strip"
strip_sync strip
cp $W/strip.counts $W/strip.before
workers=""
for socket in 1 2 3 4; do
  switch_worker $socket $SWITCHES &
  workers="$workers $!"
done
# shellcheck disable=SC2086 # the workers' process IDs
wait $workers
strip_sync strip
ok=1
for socket in 1 2 3 4; do
  if [ -s $W/worker.$socket ]; then
    while IFS= read -r line; do info "$TRANSPORT/load/parallel switches: socket $socket: $line"; done <$W/worker.$socket
    ok=0
  fi
  # An even number of switches, from off, ends off.
  if [ "$(socket_value strip $socket)" != 0 ]; then
    info "$TRANSPORT/load/parallel switches: socket $socket holds '$(socket_value strip $socket)', want 0"
    ok=0
  fi
done
# Each run reads its socket's report once and writes it once, and no run
# touches another socket's report.
want="get 3 $SWITCHES;get 6 $SWITCHES;get 9 $SWITCHES;get 12 $SWITCHES;set 3 $SWITCHES;set 6 $SWITCHES;set 9 $SWITCHES;set 12 $SWITCHES"
got=$(transfers strip | tr ';' '\n' | grep -v '^opened ' | sort -k1,1 -k2,2n | paste -s -d ';')
if [ "$got" != "$want" ]; then
  info "$TRANSPORT/load/parallel switches: the strip saw '$got', want '$want'"
  ok=0
fi
if [ $ok = 1 ]; then pass "load/parallel switches"; else scenario_fail "load/parallel switches" "see above"; fi
strips_stop_all

# ---- a long sequence on one socket -----------------------------------------
# A fixed pseudo-random mix of -o, -f and -g on socket 3; each run is
# checked against the state the runs before it left, and a last -g reads
# back what the last switch reported.
strip_start strip || scenario_fail "load/sequence" "no strip"
state=0
seed=12345
step=0
while [ $step -lt 30 ]; do
  seed=$(((seed * 1103515245 + 12345) % 2147483648))
  case $(((seed / 65536) % 3)) in
  0)
    want 'Socket %d is now switched on.\n' 3
    if [ $state = 3 ]; then want_transfers strip "opened 1;get 9 1"; else want_transfers strip "opened 1;get 9 1;set 9 1"; fi
    state=3
    want_socket strip 3 3
    run "load/sequence $step: -o" 1 -o 3
    ;;
  1)
    want 'Socket %d is now switched off.\n' 3
    if [ $state = 0 ]; then want_transfers strip "opened 1;get 9 1"; else want_transfers strip "opened 1;get 9 1;set 9 1"; fi
    state=0
    want_socket strip 3 0
    run "load/sequence $step: -f" 2 -f 3
    ;;
  2)
    if [ $state = 3 ]; then code=1; else code=2; fi
    want 'Socket %d has status %d. (1 = on, 2 = off)\n' 3 $code
    want_transfers strip "opened 1;get 9 1"
    want_socket strip 3 $state
    run "load/sequence $step: -g" $code -g 3
    ;;
  esac
  step=$((step + 1))
done
for socket in 1 2 4; do want_socket strip $socket 0; done
if [ $state = 3 ]; then code=1; else code=2; fi
want 'Socket %d has status %d. (1 = on, 2 = off)\n' 3 $code
want_transfers strip "opened 1;get 9 1"
run "load/sequence ends as the last switch reported" $code -g 3
strips_stop_all

# ---- several strips: the first in discovery's order -----------------------

node_number() { strip_rank "$1"; }

strip_start first && strip_start second
# The lower node is the first that discovery lists, whatever started first.
lower=first higher=second
if [ "$(node_number second)" -lt "$(node_number first)" ]; then lower=second higher=first; fi
want 'Socket %d is now switched on.\n' 4
want_transfers $lower "opened 1;get 12 1;set 12 1"
want_transfers $higher ""
want_socket $lower 4 3
want_socket $higher 4 0
run "order/two strips: the lower node switches" 1 -o 4
want 'Socket %d has status %d. (1 = on, 2 = off)\n' 4 1
want_transfers $lower "opened 1;get 12 1"
want_transfers $higher ""
run "order/two strips: the lower node reads" 1 -g 4
# The lower node goes; a third strip takes the lowest free node again and
# comes first, although the second strip is older.
strip_stop $lower
strip_start third
if [ "$(node_number third)" -lt "$(node_number $higher)" ]; then
  first=third other=$higher
else
  first=$higher other=third
fi
want 'Socket %d has status %d. (1 = on, 2 = off)\n' 4 2
want_transfers $first "opened 1;get 12 1"
want_transfers $other ""
run "order/a new strip on the freed node: $first is used" 2 -g 4
strips_stop_all
