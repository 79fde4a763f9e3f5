# shellcheck shell=sh
# The scenarios' vocabulary, sourced by matrix.sh: virtual strips over the
# transport in $TRANSPORT, runs of the real Torvanel, and what each run is
# checked for. Per run one line "@@E2E PASS transport/name" or "@@E2E FAIL
# transport/name"; "@@E2E INFO ..." lines say why a run failed, and
# "@@E2E TIME ..." lines carry each run's wall time and device transfers.

E2E=/e2e
TORVANEL=$E2E/Torvanel
STRIP=$E2E/virtual_strip
EXEC=$E2E/e2e_exec
# shellcheck disable=SC2034 # read by the scenarios
ATTRIBUTES=$E2E/e2e_attributes
# shellcheck disable=SC2034 # read by the scenarios
FEATURE=$E2E/e2e_feature
W=/run/e2e
mkdir -p $W

# Errors of the platform itself, the same on every transport; the kernel's
# errors, which the transport decides, are in transport_differences.sh.
# shellcheck disable=SC2034 # read by the scenarios
CODE_INVALID_DATA=13 # a reply that carries another report
# shellcheck disable=SC2034 # read by the scenarios
CODE_INSUFFICIENT_BUFFER=122

# Test users: a member of plugdev and one who is not.
# shellcheck disable=SC2034 # read by the scenarios
PLUGDEV_USER=1000:1000:46
# shellcheck disable=SC2034 # read by the scenarios
OTHER_USER=1001:1001

failed=0
running=""

info() { echo "@@E2E INFO $*"; }

# ---- virtual strips --------------------------------------------------------

# strip_serial NAME: the strip's options for a serial NAME, where the
# transport gives the strip one.
strip_serial() {
  [ "$(differ strip_serial)" = yes ] && echo "--serial $1"
}

# strip_start NAME [OPTION]...: starts a strip over $TRANSPORT and waits for
# its node (hidrawN, or bus/usb/BBB/DDD over usbfs).
strip_start() {
  name=$1
  shift
  rm -f $W/$name.counts $W/$name.ready $W/$name.log
  # shellcheck disable=SC2046 # the transport's options are words
  $STRIP $(differ strip_options) $(strip_serial "$name") --counts $W/$name.counts \
    --ready $W/$name.ready --lifetime 240 "$@" >$W/$name.log 2>&1 &
  echo $! >$W/$name.pid
  running="$running $name"
  tries=0
  while [ ! -s $W/$name.ready ]; do
    tries=$((tries + 1))
    if [ $tries -gt 10000 ] || ! process_alive "$(cat $W/$name.pid)"; then
      info "strip $name did not come up: $(cat $W/$name.log)"
      return 1
    fi
    usleep 1000
  done
}

# strip_wait_gone NAME: waits until the strip's process, its node and its
# USB device are gone.
strip_wait_gone() {
  pid=$(cat $W/$1.pid)
  wait "$pid" 2>/dev/null
  node=$(strip_node "$1" 2>/dev/null)
  usb=$(strip_usb_device "$1" 2>/dev/null)
  tries=0
  while { { [ -n "$node" ] && { [ -e /dev/$node ] || [ -e /sys/class/hidraw/$node ]; }; } ||
    { [ -n "$usb" ] && [ -e /sys/bus/usb/devices/$usb ]; }; } && [ $tries -lt 5000 ]; do
    usleep 1000
    tries=$((tries + 1))
  done
  rest=""
  for n in $running; do [ "$n" = "$1" ] || rest="$rest $n"; done
  running=$rest
}

strip_stop() {
  kill "$(cat $W/$1.pid)" 2>/dev/null
  strip_wait_gone "$1"
}

strips_stop_all() {
  for n in $running; do strip_stop "$n"; done
}

# strip_node NAME: the strip's node under /dev (hidrawN, bus/usb/BBB/DDD).
strip_node() { sed -n 1p $W/$1.ready; }
# strip_usb_device NAME: over USB the strip's device in sysfs (1-1).
strip_usb_device() { sed -n 2p $W/$1.ready; }
# strip_rank NAME: where discovery lists the strip among strips of its
# transport: by its hidraw node's number, or over usbfs by its USB device's
# bus and port (1-4: 1004).
strip_rank() {
  case $(strip_node "$1") in
  hidraw*) strip_node "$1" | sed 's/^hidraw//' ;;
  *) strip_usb_device "$1" | awk -F- '{ print $1 * 1000 + $2 }' ;;
  esac
}

# matches TEXT PATTERN: TEXT matches the shell pattern.
matches() {
  # shellcheck disable=SC2254 # a pattern
  case $1 in $2) return 0 ;; esac
  return 1
}

# process_alive PID: running, and not a child that has ended unreaped.
process_alive() {
  [ -e /proc/$1/stat ] && [ "$(cut -d' ' -f3 /proc/$1/stat)" != Z ]
}

# usb_interface_of VVVV:PPPP: the sysfs directory of the first interface of
# the first USB device with those IDs (lower-case hex), once it exists.
usb_interface_of() {
  for device in /sys/bus/usb/devices/*; do
    [ "$(cat $device/idVendor 2>/dev/null):$(cat $device/idProduct 2>/dev/null)" = "$1" ] || continue
    [ -d "$device/${device##*/}:1.0" ] && echo "$device/${device##*/}:1.0"
    return 0
  done
}

# strip_signal NAME SIGNAL: sends the strip SIGNAL and waits for the counts
# it rewrites in answer.
strip_signal() {
  read -r pid <$W/$1.pid
  process_alive "$pid" || return 0
  mv $W/$1.counts $W/$1.stale
  kill -"$2" "$pid"
  tries=0
  while [ ! -f $W/$1.counts ] && [ $tries -lt 2000 ]; do
    usleep 1000
    tries=$((tries + 1))
  done
  [ -f $W/$1.counts ] || mv $W/$1.stale $W/$1.counts
}

# strip_sync NAME: has the strip handle what the kernel queued for it and
# rewrite its counts, so that they include everything a finished run did.
strip_sync() { strip_signal "$1" USR1; }

# strip_restore NAME: puts the strip's reports back as they were at its
# start (SIGUSR2); the counts go on.
strip_restore() { strip_signal "$1" USR2; }

# strip_wait_for STRIP LINE: waits (up to 10 s) until the strip's counts
# hold LINE, such as "get 5 1": a run in the background has got that far.
strip_wait_for() {
  _tries=0
  until grep -qx "$2" $W/$1.counts 2>/dev/null || [ $_tries -gt 10000 ]; do
    usleep 1000
    _tries=$((_tries + 1))
  done
}

# What the strip saw since FILE (default: the counts before the run):
# "opened 1;get 3 1;set 3 1".
transfers() {
  awk '$1 == "opened" || $1 == "get" || $1 == "set" {
         key = $1; value = $2
         if (NF == 3) { key = $1 " " $2; value = $3 }
         if (FILENAME == ARGV[1]) { before[key] = value; next }
         d = value - before[key]
         if (d != 0) { printf "%s%s %d", sep, key, d; sep = ";" }
       }' "${2:-$W/$1.before}" $W/$1.counts
}

socket_value() {
  awk -v n="$2" '$1 == "socket" && $2 == n { print $3 }' $W/$1.counts
}

# ---- expectations and runs -------------------------------------------------

XFERS=""
SOCKETS=""
MIN_US=""
MAX_US=""

# want FORMAT [ARG]...: the exact standard output, in the program's own text.
want() { printf "$@" >$W/want; }
# want_transfers STRIP "opened 1;get 3 1;set 3 1": what the strip saw during
# the run (its node opened, its reports read and written).
want_transfers() {
  words=$2 joined=""
  while [ "${words#* }" != "$words" ]; do
    joined="$joined${words%% *}_"
    words=${words#* }
  done
  XFERS="$XFERS $1=$joined$words"
}
# want_socket STRIP N VALUE: the socket's raw value after the run.
want_socket() { SOCKETS="$SOCKETS $1:$2=$3"; }
# want_time MIN_US MAX_US: the run's wall time.
want_time() {
  MIN_US=$1
  MAX_US=$2
}

# want_dump_failing_from ID FIRST_CODE CODE: the capability dump of the
# golden file, where the read of report ID fails with FIRST_CODE and every
# later read with CODE.
want_dump_failing_from() {
  awk -v from="$1" -v first="$2" -v rest="$3" '
    /^ReportID = / { id = $3 }
    /^$/ { held = held "\n"; next }
    /^Got [0-9]+ data items from the device.s feature report [0-9]+!$/ && id >= from {
      printf "Could not get the device'"'"'s feature report %d! Error code is %d.\n", id, id == from ? first : rest
      held = ""; skipping = 1; next
    }
    /^devData\[/ && skipping { next }
    { printf "%s%s\n", held, $0; held = ""; skipping = 0 }
    END { printf "%s", held }
  ' $E2E/golden/outlet_dump.txt >$W/want
}

# show WHAT FILE: the file's lines, with tabs, carriage returns and line ends
# made visible (busybox's sed has no l command).
show() {
  cat -A "$2" | head -n 30 | while IFS= read -r line || [ -n "$line" ]; do info "$1: $line"; done
}

pass() { echo "@@E2E PASS $TRANSPORT/$1"; }

# scenario_fail NAME WHY: a check outside a run failed, or a scenario could
# not even be set up.
scenario_fail() {
  info "$TRANSPORT/$1: $2"
  echo "@@E2E FAIL $TRANSPORT/$1"
  failed=$((failed + 1))
}

# run NAME EXIT_CODE [--user UID:GID[:GIDS]] ARG...: runs Torvanel and checks
# its exit code, its exact standard output, an empty standard error, and
# every expectation given since the last run.
run() {
  program=$TORVANEL
  run_program "$@"
}

# run_tool NAME EXIT_CODE PROGRAM [--user UID:GID[:GIDS]] ARG...: the same
# for another program of the VM's (its time is not reported).
run_tool() {
  program=$3
  tool_name=$1
  tool_code=$2
  shift 3
  run_program "$tool_name" "$tool_code" "$@"
}

run_program() {
  run_name=$1
  run_code=$2
  shift 2
  user=""
  if [ "$1" = "--user" ]; then
    user="--user $2"
    shift 2
  fi
  run_begin
  # shellcheck disable=SC2086 # $user is two words or none
  $EXEC $user --time $W/time --limit 30 $program "$@" >$W/got 2>$W/err
  got_code=$?
  run_check "$run_name" "$run_code" "$1"
}

# run_begin: the strips' counts before a run.
run_begin() {
  for n in $running; do
    strip_sync "$n"
    cp $W/$n.counts $W/$n.before
  done
}

# check_strips: what each strip that is running or named in an expectation
# saw since run_begin, against want_transfers and want_socket, in one pass
# (every process costs milliseconds in the VM). Prints why a check failed
# and writes "GETS SETS BAD" (the feature reads and writes of all those
# strips; BAD 0 when every check held) to $W/strips.total.
check_strips() {
  strips=$running
  for x in $XFERS $SOCKETS; do
    x=${x%%=*}
    x=${x%%:*}
    case " $strips " in *" $x "*) ;; *) strips="$strips $x" ;; esac
  done
  # With no strip, awk must not read standard input.
  files=/dev/null
  for n in $strips; do files="$files $W/$n.before $W/$n.counts"; done
  # shellcheck disable=SC2086 # the file names are words
  awk -v run="$name" -v xfers="$XFERS" -v sockets="$SOCKETS" -v total=$W/strips.total \
    -v opens="$(differ counts_opens)" '
    FNR == 1 {
      strip = FILENAME; sub(/.*\//, "", strip); sub(/\.[a-z]+$/, "", strip)
      before = FILENAME ~ /\.before$/
    }
    $1 == "opened" && opens != "yes" { next }
    $1 == "opened" || $1 == "get" || $1 == "set" {
      key = $1; value = $2
      if (NF == 3) { key = $1 " " $2; value = $3 }
      if (before) { was[strip, key] = value; next }
      d = value - was[strip, key]
      if (d == 0) next
      seen[strip] = seen[strip] sep[strip] key " " d; sep[strip] = ";"
      if ($1 == "get") gets += d
      if ($1 == "set") sets += d
      next
    }
    $1 == "socket" && !before { holds[strip, $2] = $3 }
    END {
      n = split(xfers, list, " ")
      for (i = 1; i <= n; i++) {
        split(list[i], part, "="); want = part[2]; gsub(/_/, " ", want)
        # A device that never sees an open cannot count one.
        if (opens != "yes") sub(/^opened [0-9]+;?/, "", want)
        if (seen[part[1]] != want) {
          printf "@@E2E INFO %s: strip %s saw '"'"'%s'"'"', want '"'"'%s'"'"'\n", run, part[1], seen[part[1]], want
          bad++
        }
      }
      n = split(sockets, list, " ")
      for (i = 1; i <= n; i++) {
        split(list[i], part, "[:=]")
        if (holds[part[1], part[2]] != part[3]) {
          printf "@@E2E INFO %s: strip %s socket %s holds '"'"'%s'"'"', want '"'"'%s'"'"'\n", run, part[1], part[2], holds[part[1], part[2]], part[3]
          bad++
        }
      }
      printf "%d %d %d\n", gets, sets, bad > total
    }' $files
}

# run_check NAME EXIT_CODE TASK: checks a run of $program that run_begin
# began, whose exit code is in $got_code and whose output is in $W/got and
# $W/err, against every expectation given since the last run.
run_check() {
  name=$TRANSPORT/$1
  code=$2
  shift 2
  us=""
  [ -f $W/time ] && read -r us <$W/time
  ok=1
  if [ "$got_code" != "$code" ]; then
    info "$name: exit code $got_code, want $code"
    ok=0
  fi
  if ! cmp -s $W/want $W/got; then
    info "$name: standard output differs"
    if [ "$(wc -l <$W/want)" -gt 30 ]; then
      diff -u $W/want $W/got | head -n 40 | while IFS= read -r line; do info "diff: $line"; done
    else
      show want $W/want
      show got $W/got
    fi
    ok=0
  fi
  if [ -s $W/err ]; then
    show stderr $W/err
    ok=0
  fi
  for n in $running; do strip_sync "$n"; done
  check_strips
  read -r gets sets bad <$W/strips.total
  [ "$bad" = 0 ] || ok=0
  if [ -n "$MIN_US" ] && { [ "${us:-0}" -lt "$MIN_US" ] || [ "${us:-0}" -gt "$MAX_US" ]; }; then
    info "$name: took ${us} us, want $MIN_US to $MAX_US"
    ok=0
  fi
  read -r uptime _ </proc/uptime
  [ "$program" = $TORVANEL ] &&
    echo "@@E2E TIME $name us=$us task=$1 gets=$gets sets=$sets transport=$TRANSPORT uptime=$uptime"
  verdict
}

# run_check_status STATUS NAME EXIT_CODE TASK: run_check for a run of
# Torvanel that the scenario made itself, STATUS its exit status.
run_check_status() {
  got_code=$1
  program=$TORVANEL
  shift
  run_check "$@"
}

# verdict: the PASS or FAIL line of run $name from $ok; the expectations
# end with the run.
verdict() {
  if [ $ok = 1 ]; then
    echo "@@E2E PASS $name"
  else
    echo "@@E2E FAIL $name"
    failed=$((failed + 1))
  fi
  XFERS=""
  SOCKETS=""
  MIN_US=""
  MAX_US=""
}
