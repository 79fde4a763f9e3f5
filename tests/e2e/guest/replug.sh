# shellcheck shell=sh
# A strip unplugged and another plugged in between discovery and the
# switch: the run is held at the call the transport names (e2e_hold), the
# strip goes, a second strip with the same IDs comes, and the run goes on.
# The handle belongs to the first strip, so its switch fails with 1167 and
# the second strip is never sent a report. Over hidraw the hold is the
# node's open, where the second strip has taken the same hidraw number;
# over usbfs the node is opened in discovery already, and the hold is the
# switch's first request (transport_differences.sh).

HOLD=$E2E/e2e_hold
replug_name="faults/replugged between discovery and the switch"
rm -f $W/held $W/release
if strip_start strip; then
  first_node=$(strip_node strip)
  hold=$(differ replug_hold | sed "s|NODE|/dev/$first_node|")
  want "Could not get the device's feature report %d! Error code is %d.\n" 3 1167
  want_transfers strip ""
  want_transfers other "$(differ replug_other_sees)"
  want_socket other 1 0
  run_begin
  $EXEC --time $W/time --limit 60 $HOLD "$hold" $W/held $W/release \
    $TORVANEL -o 1 >$W/got 2>$W/err &
  exec_pid=$!
  tries=0
  until [ -f $W/held ] || [ $tries -gt 20000 ] || ! process_alive $exec_pid; do
    usleep 1000
    tries=$((tries + 1))
  done
  if [ ! -f $W/held ]; then
    info "$TRANSPORT/$replug_name: the run never reached $hold"
  fi
  strip_stop strip
  strip_start other
  cp $W/other.counts $W/other.before 2>/dev/null
  same=no
  [ "$(strip_node other)" = "$first_node" ] && same=yes
  touch $W/release
  wait $exec_pid
  run_check_status $? "$replug_name" 0 -o
  if [ $same = "$(differ replug_same_node)" ]; then
    pass "$replug_name: the second strip's node"
  else
    scenario_fail "$replug_name: the second strip's node" \
      "/dev/$(strip_node other), the first strip's /dev/$first_node (same: want $(differ replug_same_node))"
  fi
else
  scenario_fail "$replug_name" "no strip"
fi
strips_stop_all
