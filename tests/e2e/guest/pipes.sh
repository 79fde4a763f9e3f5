# shellcheck shell=sh
# Whatever becomes of standard output, the exit code is the task's and the
# strip sees only the task's reports. A reader that went away before the
# first message (the write fails with EPIPE; SIGPIPE would end the run with
# 141 after the socket was switched), and a standard output the caller
# closed (the node opened later must not become descriptor 1 and get the
# messages as output reports). matrix.sh sources this once per transport:
# one strip and seven runs, cheap on every cell.

# closed_pipe_run NAME EXIT_CODE ARG...: Torvanel writes into a pipe whose
# only reader closed its end before Torvanel started (it waits for the
# reader's mark), so every write meets a pipe without a reader.
closed_pipe_run() {
  run_name=$1
  run_code=$2
  shift 2
  : >$W/want
  : >$W/got
  rm -f $W/reader.gone $W/code
  run_begin
  {
    tries=0
    until [ -f $W/reader.gone ] || [ $tries -gt 5000 ]; do
      usleep 1000
      tries=$((tries + 1))
    done
    $EXEC --time $W/time --limit 30 $TORVANEL "$@" 2>$W/err
    echo $? >$W/code
  } | (
    exec 0<&-
    : >$W/reader.gone
  )
  status=none
  [ -f $W/code ] && read -r status <$W/code
  run_check_status "$status" "$run_name" "$run_code" "$1"
}

# closed_pipe_case "ARG..." EXIT_CODE TRANSFERS SOCKET_1: one task into a
# closed pipe; what the strip saw and socket 1's raw value after.
closed_pipe_case() {
  want_transfers strip "$3"
  want_socket strip 1 "$4"
  # shellcheck disable=SC2086 # the arguments are words
  closed_pipe_run "pipes/reader gone: $1" "$2" $1
}

strip_start strip || scenario_fail "pipes/strip" "no strip"
dump="opened 1"
for id in 1 2 3 4 5 6 7 8 9 10 11 12 13 14; do dump="$dump;get $id 1"; done
closed_pipe_case "-o 1" 1 "opened 1;get 3 1;set 3 1" 3
closed_pipe_case "-g 1" 1 "opened 1;get 3 1" 3
closed_pipe_case "-f 1" 2 "opened 1;get 3 1;set 3 1" 0
closed_pipe_case "-c" 1 "" 0
closed_pipe_case "-x" 1 "$dump" 0

# Standard output closed: the message goes nowhere, and the strip gets the
# switch and no output report (over hidraw a write to the node would be
# one; a usbfs node takes no writes, which the run would not show).
want ""
want_transfers strip "opened 1;get 3 1;set 3 1"
want_socket strip 1 3
run_begin
$EXEC --time $W/time --limit 30 $TORVANEL -o 1 >&- 2>$W/err
run_check_status $? "pipes/stdout closed: -o 1" 1 -o
outputs=$(awk '$1 == "output" { n[FILENAME] = $2 }
  END { print n[ARGV[2]] - n[ARGV[1]] }' $W/strip.before $W/strip.counts)
if [ "$outputs" = 0 ]; then
  pass "pipes/stdout closed: -o 1: no output report"
else
  scenario_fail "pipes/stdout closed: -o 1: no output report" \
    "the strip got $outputs output reports"
fi
strips_stop_all
