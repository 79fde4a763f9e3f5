# shellcheck shell=sh
# The end-to-end scenarios, written once for every transport: the real
# Torvanel against virtual strips on a real kernel. matrix.sh sources this
# file once per transport, with the vocabulary of lib.sh; where the
# transport changes what the program sees, `differ` gives the value
# (transport_differences.sh).

# Check for the device.
want 'No device found!\n'
run "check/no HID device" 2 -c
want 'No device found!\n'
run "get/no HID device" 0 -g 1

strip_start kbd --keyboard &&
  strip_start vendor --id 04B4:FD12 &&
  strip_start product --id 1209:FD11
want 'No device found!\n'
want_transfers kbd ""
want_transfers vendor ""
want_transfers product ""
run "check/only foreign devices" 2 -c
strips_stop_all

strip_start strip
want 'Device found!\n'
want_transfers strip ""
run "check/strip" 1 -c
strips_stop_all

# Every socket, every task, from raw values 0 (off), 1 (neither) and 3 (on).
# One strip per raw value (a USB strip takes half a second to enumerate);
# each task starts from its reports as they were at the start.
for raw in 0 1 3; do
  strip_start strip --raw 1=$raw --raw 2=$raw --raw 3=$raw --raw 4=$raw ||
    scenario_fail "sockets/raw $raw" "no strip"
  for task in -g -o -f; do
    strip_restore strip
    for socket in 1 2 3 4; do
      id=$((socket * 3))
      case $task in
      -g)
        state=2
        [ $raw = 3 ] && state=1
        want 'Socket %d has status %d. (1 = on, 2 = off)\n' $socket $state
        want_transfers strip "opened 1;get $id 1"
        want_socket strip $socket $raw
        ;;
      -o)
        state=1
        want 'Socket %d is now switched on.\n' $socket
        if [ $raw = 3 ]; then
          want_transfers strip "opened 1;get $id 1"
        else
          want_transfers strip "opened 1;get $id 1;set $id 1"
        fi
        want_socket strip $socket 3
        ;;
      -f)
        state=2
        want 'Socket %d is now switched off.\n' $socket
        if [ $raw = 0 ]; then
          want_transfers strip "opened 1;get $id 1"
        else
          want_transfers strip "opened 1;get $id 1;set $id 1"
        fi
        want_socket strip $socket 0
        ;;
      esac
      run "sockets/raw $raw $task $socket" $state $task $socket
    done
  done
  strips_stop_all
done

# The capability dump reads each of the 14 reports once.
strip_start strip
if [ -f $E2E/golden/outlet_dump.txt ]; then
  cp $E2E/golden/outlet_dump.txt $W/want
else
  info "dump/strip: no golden dump in the tree; the output is only compared with a second dump"
  $TORVANEL -x >$W/want 2>/dev/null
fi
all=""
for id in 1 2 3 4 5 6 7 8 9 10 11 12 13 14; do all="$all;get $id 1"; done
want_transfers strip "opened 1$all"
run "dump/strip" 1 -x
strips_stop_all

# Discovery: the first interface that passes wins.
strip_start kbd --keyboard &&
  strip_start vendor --id 04B4:FD12 &&
  strip_start strip --raw 1=3
want 'Socket %d has status %d. (1 = on, 2 = off)\n' 1 1
want_transfers kbd ""
want_transfers vendor ""
want_transfers strip "opened 1;get 3 1"
run "discovery/foreign devices before the strip" 1 -g 1
strips_stop_all

strip_start thirteen --thirteen && strip_start strip
want 'Found some device with right vendor and product ID but with unknown capabilities!\nThe device should support 14 feature values but it supports %d.\nSocket %d is now switched on.\n' 13 2
want_transfers thirteen ""
want_transfers strip "opened 1;get 6 1;set 6 1"
want_socket strip 2 3
run "discovery/13 capabilities before the strip" 1 -o 2
strips_stop_all

strip_start first && strip_start second
want 'Socket %d is now switched on.\n' 4
want_transfers first "opened 1;get 12 1;set 12 1"
want_transfers second ""
want_socket first 4 3
want_socket second 4 0
run "discovery/two strips, the first is used" 1 -o 4
strips_stop_all

# A strip that never answers: the kernel gives up after about 5 s.
strip_start strip --mute 3
want "Could not get the device's feature report %d! Error code is %d.\n" 3 "$(differ code_never_answers)"
want_transfers strip "opened 1;get 3 1"
want_time 4500000 12000000
run "faults/never answers" 0 -g 1
strips_stop_all

strip_start strip --fail 9
want "Could not get the device's feature report %d! Error code is %d.\n" 9 "$(differ code_answers_with_error)"
want_transfers strip "opened 1;get 9 1"
want_socket strip 3 0
run "faults/answers with an error" 0 -o 3
want 'get 9: %s\n' "$(differ errno_answers_with_error)"
want_transfers strip "opened 1;get 9 1"
run_tool "faults/answers with an error: the kernel's errno" 0 $FEATURE "/dev/$(strip_node strip)" get 9
strips_stop_all

# What users of real units see now and then: a read that completes with 0
# bytes is asked again (1 ms apart, 3 times at most) and never taken for a
# state; a switch that the strip stalls stays an error.
EMPTY_READ_TRIES=4
strip_start strip --empty-reads $((EMPTY_READ_TRIES - 1)) --raw 1=3
want 'Socket %d has status %d. (1 = on, 2 = off)\n' 1 1
want_transfers strip "opened 1;get 3 $EMPTY_READ_TRIES"
run "faults/empty replies, then the report" 1 -g 1
strips_stop_all
strip_start strip --empty-reads $EMPTY_READ_TRIES --raw 1=3
want "Could not get the device's feature report %d! Error code is %d.\n" 3 $CODE_INVALID_DATA
want_transfers strip "opened 1;get 3 $EMPTY_READ_TRIES"
want_socket strip 1 3
run "faults/empty replies only" 0 -f 1
want 'Socket %d is now switched off.\n' 1
want_transfers strip "opened 1;get 3 1;set 3 1"
want_socket strip 1 0
run "faults/empty replies only: the next run switches" 2 -f 1
strips_stop_all
# Every other read empty: the dump still reads each report.
strip_start strip --empty-every 2
if [ -f $E2E/golden/outlet_dump.txt ]; then
  cp $E2E/golden/outlet_dump.txt $W/want
else
  $TORVANEL -x >$W/want 2>/dev/null
fi
all="get 1 1"
for id in 2 3 4 5 6 7 8 9 10 11 12 13 14; do all="$all;get $id 2"; done
want_transfers strip "opened 1;$all"
run "faults/every other reply empty: dump" 1 -x
strips_stop_all
strip_start strip --stall-sets 1
want 'Could not set feature report to switch socket! Error code is %d.\n' "$(differ code_answers_with_error)"
want_transfers strip "opened 1;get 12 1;set 12 1"
want_socket strip 4 0
run "faults/switch stalled" 0 -o 4
want 'Socket %d is now switched on.\n' 4
want_transfers strip "opened 1;get 12 1;set 12 1"
want_socket strip 4 3
run "faults/switch stalled: the next run switches" 1 -o 4
strips_stop_all

# Gone between the read and the write: the write fails and nothing is read
# again.
strip_start strip --vanish-after-read
want 'Could not set feature report to switch socket! Error code is %d.\n' "$(differ code_unplugged_in_request)"
want_transfers strip "opened 1;get 3 1;set 3 1"
want_socket strip 1 0
run "faults/vanishes between read and write" 0 -o 1
strip_wait_gone strip
want 'No device found!\n'
run "faults/vanished strip is gone" 2 -c
strip_start strip --vanish-after-read
want 'get 3: 03 00\nset 3: %s\n' "$(differ errno_unplugged_in_request)"
want_transfers strip "opened 1;get 3 1;set 3 1"
run_tool "faults/vanishes between read and write: the kernel's errno" 0 \
  $FEATURE "/dev/$(strip_node strip)" get 3 set 3 3
strip_wait_gone strip

# Unplugged while a run holds the node open: the dump is stopped while it
# waits for report 5, which the strip never answers; the strip goes, and
# the dump goes on. Every read after the unplug fails at the node (ENODEV);
# the read in flight ends as the transport decides.
strip_start strip --mute 5
want_dump_failing_from 5 "$(differ code_stopped_in_request)" 1167
want_transfers strip "opened 1;get 1 1;get 2 1;get 3 1;get 4 1;get 5 1"
run_begin
rm -f $W/pid
$EXEC --pid $W/pid --time $W/time --limit 30 $TORVANEL -x >$W/got 2>$W/err &
exec_pid=$!
strip_wait_for strip 'get 5 1'
run_pid=$(cat $W/pid)
kill -STOP "$run_pid"
tries=0
until [ "$(cut -d' ' -f3 /proc/"$run_pid"/stat)" = T ] || [ $tries -gt 10000 ]; do
  usleep 1000
  tries=$((tries + 1))
done
strip_stop strip
kill -CONT "$run_pid"
wait $exec_pid
run_check_status $? "faults/unplugged while a run holds the node" 1 -x

# Without access to the nodes (devtmpfs makes them root-only): discovery
# still sees the strip, and only its feature read fails (over usbfs its
# report descriptor: transport_differences.sh).
strip_start kbd --keyboard --bcd-device 0x0001 && strip_start strip --bcd-device 0x0A1B
want "$(differ check_without_access)"
want_transfers strip ""
run "access/check as another user" "$(differ check_without_access_exit)" --user $OTHER_USER -c
want "$(differ get_without_access)"
want_transfers strip ""
want_transfers kbd ""
run "access/get as another user" 0 --user $OTHER_USER -g 1

# HidD_GetAttributes, which the program reads for the IDs: VersionNumber is
# the bcdDevice of the USB device above the HID device, where there is one.
# Query handles read sysfs only, so no access to the nodes is needed.
kbd_line="/dev/$(strip_node kbd)$(differ path_suffix) 1209:0001 version $(differ version_of_0001)"
strip_line="/dev/$(strip_node strip)$(differ path_suffix) 04B4:FD11 version $(differ version_of_0A1B)"
if [ "$(strip_rank kbd)" -lt "$(strip_rank strip)" ]; then
  want '%s\n%s\n' "$kbd_line" "$strip_line"
else
  want '%s\n%s\n' "$strip_line" "$kbd_line"
fi
want_transfers strip ""
want_transfers kbd ""
run_tool "attributes/VersionNumber as another user" 0 $ATTRIBUTES --user $OTHER_USER

# The packaged udev rule, applied as udev would, on the nodes the transport
# gives the strip: for hidraw nodes its KERNELS glob against the node's
# device and each of its parents (the HID device, and over USB the
# interface, the USB device, the hub, the controller); for usbfs nodes its
# USB device's idVendor and idProduct. Then its MODE and GROUP.
subsystem=$(differ udev_subsystem)
rule=$(grep -E '^[^#]*SUBSYSTEM=="'"$subsystem"'"' $E2E/70-torvanel.rules)
glob=$(echo "$rule" | sed -n 's/.*KERNELS=="\([^"]*\)".*/\1/p')
ids=$(echo "$rule" | sed -n 's/.*ATTRS*{idVendor}=="\([0-9a-f]*\)".*ATTRS*{idProduct}=="\([0-9a-f]*\)".*/\1:\2/p')
[ "$subsystem" = usb ] && glob=$ids
mode=$(echo "$rule" | sed -n 's/.*MODE="\([0-7]*\)".*/\1/p')
group=$(echo "$rule" | sed -n 's/.*GROUP="\([^"]*\)".*/\1/p')
gid=$(awk -F: -v g="$group" '$1 == g { print $3 }' /etc/group)
# kernels_match GLOB DIR: DIR or one of its parents is named GLOB.
kernels_match() {
  dir=$(readlink -f "$2")
  while [ "$dir" != /sys/devices ] && [ "$dir" != / ]; do
    # shellcheck disable=SC2254 # the rule's glob is a pattern
    case ${dir##*/} in $1) return 0 ;; esac
    dir=${dir%/*}
  done
  return 1
}
# rule_nodes: "NODE YES|NO" for each node of the subsystem, whether the
# rule matches it.
rule_nodes() {
  if [ "$subsystem" = usb ]; then
    for device in /sys/bus/usb/devices/*; do
      case ${device##*/} in *:*) continue ;; esac
      [ -f $device/devnum ] || continue
      node=$(awk '{ printf "bus/usb/%03d/", $1 }' $device/busnum)$(awk '{ printf "%03d", $1 }' $device/devnum)
      if [ "$(cat $device/idVendor):$(cat $device/idProduct)" = "$ids" ]; then echo "$node YES"; else echo "$node NO"; fi
    done
  else
    for class in /sys/class/hidraw/hidraw*; do
      if kernels_match "$glob" "$class"; then echo "${class##*/} YES"; else echo "${class##*/} NO"; fi
    done
  fi
}
matched=""
rule_nodes >$W/rule.nodes
while read -r node verdict; do
  if [ "$verdict" = YES ]; then
    chmod "$mode" /dev/$node && chgrp "$gid" /dev/$node
    matched="$matched $node"
  fi
done <$W/rule.nodes
strip_node=$(strip_node strip)
kbd_node=$(strip_node kbd)
if [ -z "$rule" ]; then
  scenario_fail "access/udev rule matches the strip only" \
    "the packaged rule has no SUBSYSTEM==\"$subsystem\" line: it grants nothing on this transport's nodes"
elif [ -z "$glob" ] || [ -z "$mode" ] || [ -z "$gid" ]; then
  scenario_fail "access/udev rule matches the strip only" "rule not understood: $rule"
elif [ "$matched" != " $strip_node" ] ||
  [ "$(stat -c %a:%g /dev/$strip_node)" != "${mode#0}:$gid" ] ||
  [ "$(stat -c %a:%g /dev/$kbd_node)" != "$(differ node_mode):0" ]; then
  scenario_fail "access/udev rule matches the strip only" \
    "matched '$matched'; strip $(stat -c %a:%g /dev/$strip_node), keyboard $(stat -c %a:%g /dev/$kbd_node)"
else
  pass "access/udev rule matches the strip only"
fi
want 'Socket %d is now switched on.\n' 1
want_transfers strip "opened 1;get 3 1;set 3 1"
want_socket strip 1 3
run "access/switch as a plugdev member" 1 --user $PLUGDEV_USER -o 1
want "$(differ get_without_access)"
want_transfers strip ""
run "access/get as a non-member" 0 --user $OTHER_USER -g 1
strips_stop_all

# ---- hostile devices -------------------------------------------------------
# The texts are those the simulated platform gives for the same devices
# (tests/hostile), except where a comment says how the kernel changes them.

# Asked for socket 1's report, the strip sends socket 2's, which is on.
strip_start strip --reply-as 3=6 --raw 2=3
want "Could not get the device's feature report %d! Error code is %d.\n" 3 $CODE_INVALID_DATA
want_transfers strip "opened 1;get 3 1"
run "hostile/reply carrying another report ID: read" 0 -g 1
want "Could not get the device's feature report %d! Error code is %d.\n" 3 $CODE_INVALID_DATA
want_transfers strip "opened 1;get 3 1"
want_socket strip 1 0
want_socket strip 2 3
run "hostile/reply carrying another report ID: switch" 0 -o 1
strips_stop_all

# Half of each payload: the socket reports come back as their ID alone. A
# reply without the data is no state: it is asked again as an empty one is,
# and socket 3, which is on, is neither reported off nor switched.
strip_start strip --short-replies --raw 3=3
want "Could not get the device's feature report %d! Error code is %d.\n" 9 $CODE_INVALID_DATA
want_transfers strip "opened 1;get 9 $EMPTY_READ_TRIES"
run "hostile/reports shorter than declared: read" 0 -g 3
want "Could not get the device's feature report %d! Error code is %d.\n" 9 $CODE_INVALID_DATA
want_transfers strip "opened 1;get 9 $EMPTY_READ_TRIES"
want_socket strip 3 3
run "hostile/reports shorter than declared: switch" 0 -f 3
strips_stop_all

strip_start strip --pad-descriptor
want 'Device found!\n'
want_transfers strip ""
run "hostile/descriptor of the kernel's limit: found" 1 -c
want 'Socket %d is now switched on.\n' 2
want_transfers strip "opened 1;get 6 1;set 6 1"
want_socket strip 2 3
run "hostile/descriptor of the kernel's limit: switched" 1 -o 2
strips_stop_all

for pad in "" --pad-descriptor; do
  strip_start strip --255-reports $pad
  want 'Found some device with right vendor and product ID but with unknown capabilities!\nThe device should support 14 feature values but it supports %d.\nNo device found!\n' 255
  want_transfers strip ""
  run "hostile/255 report IDs${pad:+, padded to 4096 bytes}" 2 -c
  strips_stop_all
done

# FeatureReportByteLength 0: no feature reports at all.
strip_start strip --keyboard --id 04B4:FD11
want 'Found some device with right vendor and product ID but with unknown capabilities!\nThe device should support 14 feature values but it supports %d.\nNo device found!\n' 0
want_transfers strip ""
run "hostile/FeatureReportByteLength 0" 2 -c
strips_stop_all

# FeatureReportByteLength 1: the kernel takes the descriptor but hidraw
# refuses any feature transfer shorter than 2 bytes (EINVAL) before the
# device is asked, where the simulated platform (and usbfs) hands back the
# ID byte and the program finds no data in it. Either way nothing is
# switched.
strip_start strip --bare-reports
want "$(differ bare_report_read)" 3
want_transfers strip "opened 1$(differ bare_report_asked | sed 's/^yes$/;get 3 1/; s/^no$//')"
run "hostile/FeatureReportByteLength 1: read" 0 -g 1
want "$(differ bare_report_read)" 12
want_transfers strip "opened 1$(differ bare_report_asked | sed 's/^yes$/;get 12 1/; s/^no$//')"
run "hostile/FeatureReportByteLength 1: switch" 0 -o 4
strips_stop_all

strip_start strip --two-item-sockets
want "Could not get the device's feature report %d data! Error code is %d.\n" 3 $CODE_INSUFFICIENT_BUFFER
want_transfers strip "opened 1;get 3 1"
run "hostile/socket report with two data items: read" 0 -g 1
want "Could not get the device's feature report %d data! Error code is %d.\n" 12 $CODE_INSUFFICIENT_BUFFER
want_transfers strip "opened 1;get 12 1"
run "hostile/socket report with two data items: switch" 0 -f 4
strips_stop_all

strip_start strip --32-bit-sockets --raw 1=0xFFFFFFFF --raw 2=0xFFFFFFFF \
  --raw 3=0xFFFFFFFF --raw 4=0xFFFFFFFF
want 'Socket %d has status %d. (1 = on, 2 = off)\n' 1 2
want_transfers strip "opened 1;get 3 1"
want_socket strip 1 4294967295
run "hostile/raw value with all bits set: read" 2 -g 1
want 'Socket %d is now switched on.\n' 1
want_transfers strip "opened 1;get 3 1;set 3 1"
want_socket strip 1 3
run "hostile/raw value with all bits set: on" 1 -o 1
want 'Socket %d is now switched off.\n' 4
want_transfers strip "opened 1;get 12 1;set 12 1"
want_socket strip 4 0
run "hostile/raw value with all bits set: off" 2 -f 4
strips_stop_all

# A descriptor of 0 bytes: the kernel refuses the device (uhid does not
# create it; usbhid does not bind the USB device, which stays plugged in),
# so no hidraw node appears. Over USB the interface is then one that no
# driver holds, listed through usbfs, and as on the simulated platform its
# descriptor fails to parse (error 87); over uhid there is nothing.
# shellcheck disable=SC2046 # the transport's options are words
$STRIP $(differ strip_options) $(strip_serial empty) --empty-descriptor --lifetime 30 >$W/empty.log 2>&1 &
empty_pid=$!
# Until the strip has ended, or its USB interface is there and usbhid has
# had it.
plugged=no
tries=0
while process_alive $empty_pid && [ $tries -lt 5000 ]; do
  if [ -n "$(usb_interface_of 04b4:fd11)" ]; then
    plugged=yes
    usleep 200000
    break
  fi
  usleep 1000
  tries=$((tries + 1))
done
want "$(differ empty_descriptor_output)"
run "hostile/descriptor of 0 bytes: no device" 2 -c
kill $empty_pid 2>/dev/null
wait $empty_pid
strip_rc=$?
if [ $strip_rc != "$(differ empty_descriptor_exit)" ] ||
  ! matches "$(head -n 1 $W/empty.log)" "$(differ empty_descriptor_message)" ||
  [ $plugged != "$(differ empty_descriptor_plugged)" ]; then
  scenario_fail "hostile/descriptor of 0 bytes is refused" \
    "exit $strip_rc, USB interface seen: $plugged: $(cat $W/empty.log)"
else
  pass "hostile/descriptor of 0 bytes is refused"
fi
