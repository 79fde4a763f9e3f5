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
W=/run/e2e
mkdir -p $W

# Errors of the platform itself, the same on every transport; the kernel's
# errors, which the transport decides, are in transport_differences.sh.
CODE_EACCES=5  # ERROR_ACCESS_DENIED
CODE_EINVAL=87 # ERROR_INVALID_PARAMETER
CODE_INVALID_DATA=13 # a reply that carries another report
CODE_INSUFFICIENT_BUFFER=122

# Test users: a member of plugdev and one who is not.
PLUGDEV_USER=1000:1000:46
OTHER_USER=1001:1001

failed=0
running=""

info() { echo "@@E2E INFO $*"; }

# ---- virtual strips --------------------------------------------------------

# strip_start NAME [OPTION]...: starts a strip over $TRANSPORT and waits for
# its hidraw node.
strip_start() {
  name=$1
  shift
  rm -f $W/$name.counts $W/$name.ready $W/$name.log
  # shellcheck disable=SC2046 # the transport's options are words
  $STRIP $(differ strip_options) --serial "$name" --counts $W/$name.counts \
    --ready $W/$name.ready --lifetime 240 "$@" >$W/$name.log 2>&1 &
  echo $! >$W/$name.pid
  running="$running $name"
  tries=0
  while [ ! -s $W/$name.ready ]; do
    tries=$((tries + 1))
    if [ $tries -gt 10000 ] || ! kill -0 "$(cat $W/$name.pid)" 2>/dev/null; then
      info "strip $name did not come up: $(cat $W/$name.log)"
      return 1
    fi
    usleep 1000
  done
}

# strip_wait_gone NAME: waits until the strip's process and node are gone.
strip_wait_gone() {
  pid=$(cat $W/$1.pid)
  wait "$pid" 2>/dev/null
  node=$(cat $W/$1.ready 2>/dev/null)
  tries=0
  while [ -n "$node" ] && [ -e /sys/class/hidraw/$node ] && [ $tries -lt 5000 ]; do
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

strip_node() { cat $W/$1.ready; }

# strip_sync NAME: has the strip handle what the kernel queued for it and
# rewrite its counts, so that they include everything a finished run did.
strip_sync() {
  pid=$(cat $W/$1.pid)
  kill -0 "$pid" 2>/dev/null || return 0
  mv $W/$1.counts $W/$1.stale
  kill -USR1 "$pid"
  tries=0
  while [ ! -f $W/$1.counts ] && [ $tries -lt 2000 ]; do
    usleep 1000
    tries=$((tries + 1))
  done
  [ -f $W/$1.counts ] || mv $W/$1.stale $W/$1.counts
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
want_transfers() { XFERS="$XFERS $1=$(echo "$2" | tr ' ' '_')"; }
# want_socket STRIP N VALUE: the socket's raw value after the run.
want_socket() { SOCKETS="$SOCKETS $1:$2=$3"; }
# want_time MIN_US MAX_US: the run's wall time.
want_time() {
  MIN_US=$1
  MAX_US=$2
}

show() {
  sed -n l "$2" | head -n 30 | while IFS= read -r line; do info "$1: $line"; done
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
  name=$TRANSPORT/$1
  code=$2
  shift 2
  user=""
  if [ "$1" = "--user" ]; then
    user="--user $2"
    shift 2
  fi
  for n in $running; do
    strip_sync "$n"
    cp $W/$n.counts $W/$n.before
  done
  # shellcheck disable=SC2086 # $user is two words or none
  $EXEC $user --time $W/time --limit 30 $TORVANEL "$@" >$W/got 2>$W/err
  got_code=$?
  us=$(cat $W/time 2>/dev/null)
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
  gets=0
  sets=0
  for n in $running; do
    t=$(transfers "$n")
    gets=$((gets + $(echo "$t" | tr ';' '\n' | awk '$1 == "get" { s += $3 } END { print s + 0 }')))
    sets=$((sets + $(echo "$t" | tr ';' '\n' | awk '$1 == "set" { s += $3 } END { print s + 0 }')))
  done
  for x in $XFERS; do
    strip=${x%%=*}
    expect=$(echo "${x#*=}" | tr '_' ' ')
    t=$(transfers "$strip")
    if [ "$t" != "$expect" ]; then
      info "$name: strip $strip saw '$t', want '$expect'"
      ok=0
    fi
  done
  for s in $SOCKETS; do
    strip=${s%%:*}
    rest=${s#*:}
    value=$(socket_value "$strip" "${rest%%=*}")
    if [ "$value" != "${rest#*=}" ]; then
      info "$name: strip $strip socket ${rest%%=*} holds '$value', want '${rest#*=}'"
      ok=0
    fi
  done
  if [ -n "$MIN_US" ] && { [ "${us:-0}" -lt "$MIN_US" ] || [ "${us:-0}" -gt "$MAX_US" ]; }; then
    info "$name: took ${us} us, want $MIN_US to $MAX_US"
    ok=0
  fi
  echo "@@E2E TIME $name us=$us task=$1 gets=$gets sets=$sets transport=$TRANSPORT uptime=$(cut -d" " -f1 /proc/uptime)"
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
