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

# ---- 200 runs at once on one strip ------------------------------------------
# 100 `-o 1` and 100 `-f 1`, started together on the guest's one CPU: none
# is lost. Each ends with its own message and exit code, the strip answers
# 200 reads of socket 1's report, and the socket ends as the last write the
# strip took (its record of them gives the order). Where runs take turns
# (usbfs), every write changes the socket: no run switched on a stale read.
SWARM=$E2E/e2e_swarm
LOAD_RUNS=200
load_name="load/$LOAD_RUNS runs at once"
if strip_start strip --record-sets; then
  # A strip is hardware: its answers do not wait for the host's CPU, which
  # the runs keep busy here.
  renice -n -20 -p "$(cat $W/strip.pid)" >/dev/null
  rm -rf $W/swarm
  mkdir -p $W/swarm
  run_begin
  $SWARM $W/swarm $LOAD_RUNS $TORVANEL -o 1 -- -f 1 >$W/swarm.runs
  strip_sync strip
  seen=$(transfers strip | tr ';' '\n' | grep -v '^opened ' | paste -s -d ';')
  if awk -v dir=$W/swarm -v runs=$LOAD_RUNS -v seen="$seen" -v counts=$W/strip.counts \
    -v turns="$(differ runs_wait_for_a_lock)" -v name="$TRANSPORT/$load_name" '
    function note(text) { printf "@@E2E INFO %s: %s\n", name, text; bad++ }
    FILENAME == counts && $1 == "socket" && $2 == 1 { final = $3 }
    FILENAME == counts && $1 == "set-order" { order = $0 }
    FILENAME == counts { next }
    $1 == "total" { total = $2; next }
    {
      n++
      want_code = $2 == 0 ? 1 : 2
      want_out = "Socket 1 is now switched " ($2 == 0 ? "on." : "off.")
      out = ""; lines = 0
      file = dir "/" $1 ".out"
      while ((getline line < file) > 0) { out = out line; lines++ }
      close(file)
      file = dir "/" $1 ".err"
      err = (getline line < file) > 0
      close(file)
      if ($3 != want_code || out != want_out || lines != 1 || err)
        if (wrong++ < 5) note("run " $1 ": exit " $3 ", \"" out "\"" (err ? ", with standard error" : ""))
      if ($5 > longest) longest = $5
    }
    END {
      if (n != runs) note(n " runs reported, want " runs)
      if (wrong > 5) note(wrong " wrong runs in all")
      sets = split(order, entry, " ") - 1
      want_seen = "get 3 " runs (sets > 0 ? ";set 3 " sets : "")
      if (seen != want_seen) note("the strip saw \"" seen "\", want \"" want_seen "\"")
      last = 0
      for (i = 2; i <= sets + 1; i++) {
        split(entry[i], part, ":")
        if (part[1] != 3) note("a write to report " part[1])
        else if (turns == "yes" && part[2] == last && stale++ == 0) note("write " i - 1 " leaves socket 1 at " last)
        last = part[2]
      }
      if (final != last) note("socket 1 holds " final ", the last write " last)
      printf "@@E2E INFO %s: %d runs in %.2f s, the longest %.2f s; %d writes, socket 1 ends at %s\n", name, n, total / 1e6, longest / 1e6, sets, final
      exit (bad > 0)
    }' $W/strip.counts $W/swarm.runs; then
    pass "$load_name"
  else
    scenario_fail "$load_name" "see above"
  fi
else
  scenario_fail "$load_name" "no strip"
fi
strips_stop_all
