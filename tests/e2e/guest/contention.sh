# shellcheck shell=sh
# Two strips, a first in discovery's order and b after it, while a is busy
# or briefly failing: a run waits for a, or asks it again, and never passes
# over it to b; a busy strip is never "No device found!". Sourced by
# matrix.sh after scenarios.sh, with the vocabulary of lib.sh.

FLOCK=$E2E/e2e_flock
# Past the 10 s after which a run used to give a busy strip up.
HOLD_MS=11000

# start_a_and_b NAME [OPTION]...: strip a with the options, then strip b;
# fails NAME unless a comes first in discovery's order.
start_a_and_b() {
  pair_name=$1
  shift
  if ! strip_start a "$@" || ! strip_start b; then
    scenario_fail "$pair_name" "no strips"
    return 1
  fi
  if [ "$(strip_rank a)" -gt "$(strip_rank b)" ]; then
    scenario_fail "$pair_name" "strip b (/dev/$(strip_node b)) comes before strip a (/dev/$(strip_node a))"
    return 1
  fi
}

# busy_runs_start: `-o 4` and `-c` at once, in the background.
busy_runs_start() {
  $EXEC --time $W/busy_o.time --limit 150 $TORVANEL -o 4 >$W/busy_o.got 2>$W/busy_o.err &
  busy_o=$!
  $EXEC --time $W/busy_c.time --limit 150 $TORVANEL -c >$W/busy_c.got 2>$W/busy_c.err &
  busy_c=$!
}

# still_running PID: not ended, with no process started (a loop's forks
# cost milliseconds each in the VM).
still_running() {
  [ -e /proc/$1/stat ] && read -r _ _ state _ </proc/$1/stat && [ "$state" != Z ]
}
busy_runs_alive() { still_running $busy_o || still_running $busy_c; }

# busy_runs_check NAME A_TRANSFERS: both runs as if a had been free all
# along: `-o 4` switches a (which saw A_TRANSFERS, when given) and not b,
# `-c` finds the strip.
# shellcheck disable=SC2034 # program and got_code: read by run_check
busy_runs_check() {
  wait $busy_o
  code_o=$?
  wait $busy_c
  code_c=$?
  program=$TORVANEL
  want 'Socket %d is now switched on.\n' 4
  [ -n "$2" ] && want_transfers a "$2"
  want_transfers b ""
  want_socket a 4 3
  want_socket b 4 0
  for f in got err time; do cp $W/busy_o.$f $W/$f; done
  got_code=$code_o
  run_check "$1: -o 4 waits for a and switches it" 1 -o
  want 'Device found!\n'
  for f in got err time; do cp $W/busy_c.$f $W/$f; done
  got_code=$code_c
  run_check "$1: -c meanwhile finds the strip" 1 -c
}

# ---- a held by another process's lock on its node ---------------------------
# As long as the runs need, and at least HOLD_MS where the transport makes
# them wait for the holder (over hidraw nothing waits for a lock).
busy_name="faults/a's node locked by another process"
if start_a_and_b "$busy_name"; then
  rm -f $W/lock.held $W/lock.release
  $FLOCK "/dev/$(strip_node a)" $W/lock.held $W/lock.release >$W/lock.log 2>&1 &
  holder=$!
  tries=0
  until [ -f $W/lock.held ] || [ $tries -gt 5000 ] || ! process_alive $holder; do
    usleep 1000
    tries=$((tries + 1))
  done
  run_begin
  busy_runs_start
  read -r up _ </proc/uptime
  until_cs=$((${up%.*}${up#*.} + HOLD_MS / 10))
  while busy_runs_alive; do
    read -r up _ </proc/uptime
    [ "${up%.*}${up#*.}" -lt $until_cs ] || break
    usleep 10000
  done
  held_out=no
  busy_runs_alive && held_out=yes
  touch $W/lock.release
  wait $holder
  if [ ! -f $W/lock.held ]; then
    scenario_fail "$busy_name: held" "the lock was never taken: $(cat $W/lock.log)"
  elif [ $held_out != "$(differ runs_wait_for_a_lock)" ]; then
    scenario_fail "$busy_name: held" \
      "runs still waiting after ${HOLD_MS} ms: $held_out, want $(differ runs_wait_for_a_lock)"
  else
    pass "$busy_name: held"
  fi
  # The holder opened a's node first: over hidraw the runs' opens are not
  # the first.
  busy_runs_check "$busy_name" "get 12 1;set 12 1"
fi
strips_stop_all

# ---- a held by a run whose dump times out -------------------------------------
# Three reads of a's that the strip never answers keep a `-x` on it for
# 15 s. Only where a run holds the strip for its whole task: over hidraw
# the kernel queues each request behind the dump's unanswered one, which
# the locked node shows already.
busy_name="faults/a held by a dump that times out"
if [ "$(differ runs_wait_for_a_lock)" = yes ] &&
  start_a_and_b "$busy_name" --mute 1 --mute 2 --mute 4; then
  $EXEC --limit 60 $TORVANEL -x >$W/holder.out 2>&1 &
  holder=$!
  strip_wait_for a 'get 1 1'
  run_begin
  busy_runs_start
  busy_runs_check "$busy_name"
  wait $holder
fi
strips_stop_all

# ---- a's report descriptor stalls ---------------------------------------------
# Once: the read is asked again and a is switched. Over uhid there is no
# such read, and over usbhid the kernel makes it while binding (and asks
# again itself).
stall_name="faults/a's report descriptor stalls once"
if start_a_and_b "$stall_name" --stall-descriptor 1; then
  want 'Socket %d is now switched on.\n' 4
  want_transfers a "opened 1;get 12 1;set 12 1"
  want_transfers b ""
  want_socket a 4 3
  want_socket b 4 0
  run "$stall_name: -o 4 asks again and switches a" 1 -o 4
  reads=$(awk '$1 == "descriptor" { print $2 }' $W/a.counts)
  if [ "$reads" = "$(differ descriptor_reads_after_a_stall)" ]; then
    pass "$stall_name: a's descriptor was read ${reads:-0} times"
  else
    scenario_fail "$stall_name: a's descriptor was read ${reads:-0} times" \
      "want $(differ descriptor_reads_after_a_stall)"
  fi
fi
strips_stop_all

# Every time: once the retries are spent, a counts as an interface that
# cannot be examined, which discovery reports and passes over, as for any
# other strip whose capabilities cannot be read.
stall_name="faults/a's report descriptor always stalls"
if [ "$(differ run_reads_descriptor)" = yes ] &&
  start_a_and_b "$stall_name" --stall-descriptor 1000; then
  want "Could not get information about the device's capabilities! Error code is %d.\nSocket %d is now switched on.\n" \
    "$(differ code_answers_with_error)" 4
  want_transfers a ""
  want_transfers b "opened 1;get 12 1;set 12 1"
  want_socket a 4 0
  want_socket b 4 3
  run "$stall_name: -o 4 reports a and switches b" 1 -o 4
  reads=$(awk '$1 == "descriptor" { print $2 }' $W/a.counts)
  if [ "${reads:-0}" -gt 1 ]; then
    pass "$stall_name: a's descriptor was asked again"
  else
    scenario_fail "$stall_name: a's descriptor was asked again" "read ${reads:-0} times"
  fi
fi
strips_stop_all
