# shellcheck shell=bash
# Sourced by checks.sh: LAVA's own dispatcher (lava-run, as a worker runs a
# job) with the device of the recipe, its board on socket 1 of the strip
# plugged in at boot. One job that boots the board, after the .deb, and one
# without the strip, after a source install, which fails at the power
# command.
# shellcheck disable=SC2034 # the set that checks.sh names the checks after
SET=lava
. "$ROOT/tests/booted/guest/installs.sh"
lava_board=$W/lava-board.record
# The recipe as a farm's admin would take it, its console the board's.
sed "s|^  connect: .*|  connect: /bin/bash $ROOT/tests/booted/guest/lava_board.sh $BOOT_COUNTS 1 $lava_board|" \
  "$ROOT/packaging/examples/lava-device.yaml" >$W/lava-device.yaml

# lava_job NAME PATH: one job run by lava-run with PATH; its exit status in
# lava_rc, its log in $W/lava-NAME.log, its results in $W/lava-NAME/.
lava_job() {
  local start=$SECONDS
  lava_rc=0
  rm -rf "$W/lava-$1"
  env PATH="$2" lava-run --job-id "$1" --output-dir "$W/lava-$1" --device $W/lava-device.yaml \
    "$ROOT/tests/booted/guest/lava-job.yaml" >"$W/lava-$1.log" 2>&1 || lava_rc=$?
  info "lava: job $1 took $((SECONDS - start)) s"
}
# job_result NAME KEY: a key of the job's result.yaml.
job_result() { sed -n "s/^$2: //p" "$W/lava-$1/result.yaml" 2>/dev/null; }

# Debian's pdudaemon carries drivers for strips of this family: the
# dispatcher must run the adapter without it.
check "pdudaemon is not installed" "$(dpkg -l pdudaemon 2>&1 | tail -n 1)" \
  sh -c "! dpkg-query -W -f='\${Status}' pdudaemon 2>/dev/null | grep -q 'ok installed'"
c=$BOOT_COUNTS
# On before the job, so that the board sees the cycle's off.
/usr/bin/torvanel-ctl on 1 >/dev/null
before=$(sets $c 3)
lava_job boot /usr/sbin:/usr/bin:/sbin:/bin
check "a job's minimal boot reaches the board's prompt (lava-run exit status $lava_rc)" \
  "$(job_result boot error_msg); $(tail -n 5 $W/lava-boot.log)" \
  test "$lava_rc" = 0 -a "$(job_result boot result)" = pass
# The board is gone soon after the job's power_off: the strip tells that
# one. Whether it saw the socket on before the cycle depends on how soon
# its first look came after LAVA started it; the cycle it must see.
board_saw=$(tr '\n' ' ' <"$lava_board")
check "the board saw its socket go off and on again for the boot" "the board saw: $board_saw" \
  test "${board_saw#*off on }" != "$board_saw"
# The cycle's two switches and power_off's.
check "the strip switched socket 1 three times in the job and holds it off at its end" \
  "socket 1 holds '$(socket $c 1)', report 3 set $(($(sets $c 3) - before)) times" \
  test "$(($(sets $c 3) - before)):$(socket $c 1)" = 3:0

# Without the strip, from a source install, on the PATH that lava-server's
# default env.yaml gives a worker's jobs.
systemctl stop booted-strip.service
if to_source_install; then
  lava_job nostrip /usr/local/bin:/usr/local/sbin:/bin:/usr/bin:/usr/sbin:/sbin
  check "without the strip the job fails with LAVA's Infrastructure error (lava-run exit status $lava_rc)" \
    "$(cat $W/lava-nostrip/result.yaml 2>&1)" \
    test "$lava_rc:$(job_result nostrip error_type)" = 1:Infrastructure
  check "at the power command" "$(job_result nostrip error_msg)" \
    test "$(job_result nostrip error_msg)" = "'Unable to reboot: ''torvanel-ctl cycle 1 3'' failed'"
  check "and the adapter's line is in the job's log" "$(grep -c . $W/lava-nostrip.log) lines" \
    grep -q '"msg": ">> No device found!' $W/lava-nostrip.log
else
  fail "the source install for the job without the strip" "$(tail -n 20 $W/installs.log)"
fi
cp $W/lava-*.log "$OUT/"
systemctl start booted-strip.service
to_package || fail "the package installed again after the jobs" "$(tail -n 20 $W/installs.log)"
