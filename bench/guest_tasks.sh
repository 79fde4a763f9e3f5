# shellcheck shell=sh
# The benchmark's entry in the test VM (its /e2e/main.sh): each task of
# Torvanel against kernel_floor, the least the kernel makes the same task
# cost, in pairs on one strip per cell. A cell is a transport of
# transport_differences.sh; "usbhid+quirk" is usbhid loaded again with
# HID_QUIRK_ALWAYS_POLL for the strip. Every cell is measured twice, with
# address-space randomisation as the kernel boots (aslr) and with it off
# (noaslr): QEMU's TCG translates a program's code anew at each new load
# address, a cost a real CPU does not have. One line per pair:
#   @@BENCH MODE CELL TASK FLOOR_US TORVANEL_US
# The pairs alternate which program runs first. The socket is switched off
# (untimed, by the program timed next) before each -o, so that every -o is
# a change.

. /e2e/lib.sh
. /e2e/transport_differences.sh
. /e2e/config
FLOOR=$E2E/kernel_floor
ALWAYS_POLL=0x04b4:0xfd11:0x400
RANDOMIZE=/proc/sys/kernel/randomize_va_space
RANDOMIZE_BOOT=$(cat $RANDOMIZE)
echo "@@E2E INFO bench: kernel.randomize_va_space is $RANDOMIZE_BOOT at boot (the aslr runs), 0 for the noaslr runs"

# timed WANT_CODE PROGRAM ARG...: the run's wall time in microseconds; a
# wrong exit code or any standard error is reported and noted in
# $W/bench.wrong (timed runs in a command substitution).
timed() {
  want_code=$1
  shift
  $EXEC --time $W/time --limit 30 "$@" >/dev/null 2>$W/err
  rc=$?
  if [ $rc != "$want_code" ] || [ -s $W/err ]; then
    echo "@@E2E INFO bench: $CELL: $* exited with $rc, want $want_code: $(cat $W/err)" >&2
    echo "$*" >>$W/bench.wrong
  fi
  cat $W/time
}

for CELL in $CELLS; do
  TRANSPORT=${CELL%+*}
  if [ "$CELL" != "$TRANSPORT" ]; then
    # usbhid takes its quirks when it loads; no device holds it here.
    if ! rmmod usbhid || ! insmod /lib/modules/usbhid.ko quirks=$ALWAYS_POLL; then
      echo "@@E2E FATAL bench: cannot load usbhid with quirks=$ALWAYS_POLL"
      failed=$((failed + 1))
      continue
    fi
  fi
  if ! strip_start strip; then
    echo "@@E2E FATAL bench: no strip in cell $CELL"
    failed=$((failed + 1))
    continue
  fi
  for MODE in aslr noaslr; do
    if [ $MODE = aslr ]; then echo "$RANDOMIZE_BOOT" >$RANDOMIZE; else echo 0 >$RANDOMIZE; fi
    # Each mode starts with the socket off, as the strip starts: -g's answer.
    $FLOOR -f 1 >/dev/null
    for task in -c -g -o -x; do
      case $task in
      -c | -x) args=$task code=1 ;;
      -g) args="-g 1" code=2 ;;
      -o) args="-o 1" code=1 ;;
      esac
      # Warm-up: the page cache, the node's first open.
      for _ in 1 2 3; do
        # shellcheck disable=SC2086 # the task's words
        timed $code $TORVANEL $args >/dev/null
        [ $task = -o ] && $FLOOR -f 1 >/dev/null
      done
      pair=0
      while [ $pair -lt "$PAIRS" ]; do
        for order in 1 2; do
          if [ $(((pair + order) % 2)) = 0 ]; then program=$FLOOR; else program=$TORVANEL; fi
          # Switched off by the program that is timed next, so that neither
          # has the other's code fresh before it.
          [ $task = -o ] && $program -f 1 >/dev/null 2>&1
          # shellcheck disable=SC2086 # the task's words
          us=$(timed $code $program $args)
          if [ $program = $FLOOR ]; then floor_us=$us; else torvanel_us=$us; fi
        done
        echo "@@BENCH $MODE $CELL $task $floor_us $torvanel_us"
        pair=$((pair + 1))
      done
    done
  done
  echo "$RANDOMIZE_BOOT" >$RANDOMIZE
  strips_stop_all
done
# What a system call costs in this boot, for -x's note: busybox's dd (not
# PIE) copying 525 one-byte blocks, a read() and a write() each, against one.
#   @@SYSCALLS BLOCKS US
echo 0 >$RANDOMIZE
pair=0
while [ $pair -lt "$PAIRS" ]; do
  for blocks in 1 525; do
    $EXEC --time $W/time /bin/busybox dd if=/dev/zero of=/dev/null bs=1 count=$blocks 2>/dev/null
    echo "@@SYSCALLS $blocks $(cat $W/time)"
  done
  pair=$((pair + 1))
done
echo "$RANDOMIZE_BOOT" >$RANDOMIZE
[ $failed -eq 0 ] && [ ! -s $W/bench.wrong ]
