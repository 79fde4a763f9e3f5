#!/bin/sh
# What tests/e2e/try.sh runs in the VM: a virtual strip attached as the
# cell in /try/cell, then the user's Torvanel command line, script or shell.
# /try/mode says which; the arguments are in /try/args, one a line, and the
# strip's further options in /try/strip_options.
export PATH=/e2e:/bin
W=/run/try
mkdir -p $W
. /e2e/transport_differences.sh
TRANSPORT=$(cat /try/cell)

# shellcheck disable=SC2046 # options are words
virtual_strip $(differ strip_options) --counts $W/strip.counts --ready $W/strip.ready \
  $(cat /try/strip_options) >$W/strip.log 2>&1 &
strip=$!
tries=0
while [ ! -s $W/strip.ready ]; do
  tries=$((tries + 1))
  if [ $tries -gt 10000 ] || ! kill -0 $strip 2>/dev/null; then
    echo "@@TRY BEGIN"
    echo "the virtual strip did not come up:"
    cat $W/strip.log
    echo "@@TRY END rc=99"
    exit 1
  fi
  usleep 1000
done

set --
while IFS= read -r argument; do set -- "$@" "$argument"; done </try/args

echo "@@TRY BEGIN"
case $(cat /try/mode) in
run)
  # Torvanel's options, or the adapter's command line.
  program=Torvanel
  if [ "$1" = torvanel-ctl ]; then
    program=torvanel-ctl
    shift
  fi
  echo "\$ $program $*"
  $program "$@"
  rc=$?
  echo "(exit status $rc)"
  strip-state
  ;;
script)
  sh /try/script "$@"
  rc=$?
  echo "(the script's exit status: $rc)"
  strip-state
  ;;
shell)
  # The user's terminal is the second serial line; this console is the log.
  tty=/dev/ttyS1
  cat >$tty <<TEXT
A virtual strip (04B4:FD11) is plugged in over $TRANSPORT as /dev/$(head -n 1 $W/strip.ready).
Try: Torvanel -c; Torvanel -o 2; Torvanel -g 2; echo \$?
The adapter as the recipes (in /recipes) call it: torvanel-ctl cycle 3 2
strip-state shows the strip's sockets and the requests it answered.
Leave with exit (or Ctrl-A X).
TEXT
  PS1='strip-vm # ' setsid -c sh <$tty >$tty 2>&1
  rc=$?
  ;;
esac
echo "@@TRY END rc=$rc"
kill $strip 2>/dev/null
exit 0
