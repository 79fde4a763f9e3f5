# The adapters' behaviour as a table, read by the POSIX sh adapter's test
# (tests/adapter/sh_adapter_test.sh) and the batch adapter's test under Wine
# (tests/windows/batch_adapter_test.sh). Each driver defines
#
#   case_ NAME STATUS STDOUT STDERR CALLS [REPLY...] -- ARGUMENT...
#
# STDOUT and STDERR are the exact texts (printf %b escapes); CALLS is the
# Torvanel command lines that the adapter ran, joined by ';' ("sleep N" is
# the cycle's wait). A REPLY is what the fake Torvanel answers to one option:
# LETTER=STATUS MESSAGE, the message in printf %b escapes. posix_case_ takes
# the same words for a case of the POSIX adapter alone.
# shellcheck shell=bash

# Torvanel's own texts.
on2='1 Socket 2 is now switched on.\n'
off2='2 Socket 2 is now switched off.\n'
is_on4='1 Socket 4 has status 1. (1 = on, 2 = off)\n'
is_off4='2 Socket 4 has status 2. (1 = on, 2 = off)\n'
found='1 Device found!\n'
none='2 No device found!\n'
none0='0 No device found!\n'
read_fault="0 Could not get the device's feature report 6! Error code is 31.\n"
set_fault='0 Could not set feature report to switch socket! Error code is 31.\n'
# Ends without a line break, as Torvanel prints it.
no_data="0 The device's feature report 12 has no data but should have!"
# A foreign interface passed over before the strip.
noise='Could not open handle to device interface 0! Error code is 5.\n'
access="Could not get the device's feature report 12! Error code is 5.\n"
access6="Could not get the device's feature report 6! Error code is 5.\n"
set_refused='Could not set feature report to switch socket! Error code is 5.\n'
caps5="Could not get information about the device's capabilities! Error code is 5.\nNo device found!\n"
caps50="Could not get information about the device's capabilities! Error code is 50.\n"

usage_hint="Run 'torvanel-ctl --help' for the usage.\n"

# ---- each task's outcomes --------------------------------------------------
case_ "on: switched on" 0 "Socket 2 is now switched on.\n" "" "-o 2" "o=$on2" -- on 2
case_ "on: no strip" 1 "" "No device found!\n" "-o 2" "o=$none0" -- on 2
case_ "on: read fails" 1 "" "${read_fault#0 }" "-o 2" "o=$read_fault" -- on 2
case_ "on: write fails" 1 "" "${set_fault#0 }" "-o 2" "o=$set_fault" -- on 2
case_ "on: another interface passed over first" 0 "${noise}Socket 2 is now switched on.\n" "" "-o 2" \
  "o=1 ${noise}Socket 2 is now switched on.\n" -- on 2
case_ "on: Torvanel says nothing" 1 "" \
  "torvanel-ctl: Torvanel -o 2 ended with exit status 0 and said nothing\n" "-o 2" "o=0 " -- on 2
case_ "on: the status of off is a failure" 1 "" "Socket 2 is now switched off.\n" "-o 2" "o=$off2" -- on 2
case_ "off: switched off" 0 "Socket 2 is now switched off.\n" "" "-f 2" "f=$off2" -- off 2
case_ "off: no strip" 1 "" "No device found!\n" "-f 2" "f=$none0" -- off 2
case_ "off: the status of on is a failure" 1 "" "Socket 2 is now switched on.\n" "-f 2" "f=$on2" -- off 2
case_ "off: report without data" 1 "" "${no_data#0 }\n" "-f 2" "f=$no_data" -- off 2
case_ "state: on" 0 "Socket 4 has status 1. (1 = on, 2 = off)\n" "" "-g 4" "g=$is_on4" -- state 4
case_ "state: off" 1 "Socket 4 has status 2. (1 = on, 2 = off)\n" "" "-g 4" "g=$is_off4" -- state 4
case_ "state: no strip" 3 "" "No device found!\n" "-g 4" "g=$none0" -- state 4
case_ "check: strip found" 0 "Device found!\n" "" "-c" "c=$found" -- check
case_ "check: no strip" 1 "No device found!\n" "" "-c" "c=$none" -- check
case_ "check: unexpected status" 3 "" "Unknown command -c!\n" "-c" "c=0 Unknown command -c!\n" -- check
case_ "check: another interface refused, the strip found" 0 "${noise}Device found!\n" "" "-c" \
  "c=1 ${noise}Device found!\n" -- check
case_ "check: error 50 is no refusal" 1 "${caps50}No device found!\n" "" "-c" "c=2 ${caps50}No device found!\n" -- check

# ---- error 5: the strip is there, but this user may not use it -------------
# Over usbfs discovery meets the refusal, over hidraw the first report does.
# Windows opens the strip for every user, so the batch adapter passes these
# lines on as they come.
refusal="torvanel-ctl: no access to the strip (error 5): install the udev rule 70-torvanel.rules \
and add this user to the group plugdev (see torvanel-ctl(1))\n"
posix_case_ "check: no access over usbfs" 3 "" "$caps5$refusal" "-c" "c=2 $caps5" -- check
posix_case_ "state: no access over hidraw" 3 "" "$access$refusal" "-g 4" "g=0 $access" -- state 4
posix_case_ "state: no access over usbfs" 3 "" "$caps5$refusal" "-g 4" "g=0 $caps5" -- state 4
posix_case_ "on: no access over usbfs" 1 "" "$caps5$refusal" "-o 2" "o=0 $caps5" -- on 2
posix_case_ "on: no access over hidraw" 1 "" "$access6$refusal" "-o 2" "o=0 $access6" -- on 2
posix_case_ "off: the write refused" 1 "" "$set_refused$refusal" "-f 2" "f=0 $set_refused" -- off 2
posix_case_ "cycle: no access, not switched on" 1 "" "$caps5$refusal" "-f 2" "f=0 $caps5" "o=$on2" -- cycle 2 0

# ---- cycle: off, wait, on; nothing more once off failed -------------------
case_ "cycle: default wait" 0 "Socket 2 is now switched off.\nSocket 2 is now switched on.\n" "" \
  "-f 2;sleep 5;-o 2" "f=$off2" "o=$on2" -- cycle 2
case_ "cycle: no wait" 0 "Socket 2 is now switched off.\nSocket 2 is now switched on.\n" "" \
  "-f 2;sleep 0;-o 2" "f=$off2" "o=$on2" -- cycle 2 0
case_ "cycle: longest wait" 0 "Socket 2 is now switched off.\nSocket 2 is now switched on.\n" "" \
  "-f 2;sleep 3600;-o 2" "f=$off2" "o=$on2" -- cycle 2 3600
case_ "cycle: off fails, not switched on" 1 "" "${read_fault#0 }" "-f 2" "f=$read_fault" "o=$on2" -- cycle 2 0
case_ "cycle: on fails" 1 "Socket 2 is now switched off.\n" "${set_fault#0 }" "-f 2;sleep 0;-o 2" \
  "f=$off2" "o=$set_fault" -- cycle 2 0

# ---- help ------------------------------------------------------------------
case_ "help: --help" 0 "@usage" "" "" -- --help
case_ "help: -h" 0 "@usage" "" "" -- -h
case_ "help: no arguments" 2 "" "@usage" "" --

# ---- wrong arguments: a message, status 2, Torvanel never runs -------------
socket_message() { echo "torvanel-ctl: wrong socket number '$1': valid numbers are 1, 2, 3 and 4\n$usage_hint"; }
for socket in 0 5 00 05 010 +1 +01 " 1" "1 " 1.0 1x 12 -1 "" "*" '$(id)' '1;id' '1&id' '1|id' '%1' '!1' \
  '1^' '1"&id&"'; do
  for task in on off state; do
    case_ "$task: socket '$socket'" 2 "" "$(socket_message "$socket")" "" -- $task "$socket"
  done
  case_ "cycle: socket '$socket'" 2 "" "$(socket_message "$socket")" "" -- cycle "$socket" 0
done
wait_message() { echo "torvanel-ctl: wrong wait '$1': give whole seconds from 0 to 3600\n$usage_hint"; }
for wait in 3601 10000 99999 03601 -1 -05 +5 1.5 05.0 5s 0x5 "" " 5" " 05" x '$(id)' '5;id'; do
  case_ "cycle: wait '$wait'" 2 "" "$(wait_message "$wait")" "" -- cycle 2 "$wait"
done
# A leading zero: the message says what to write instead.
for socket in 01 04 0004; do
  message="torvanel-ctl: wrong socket number '$socket': no leading zeros, write ${socket##*0}; \
valid numbers are 1, 2, 3 and 4\n$usage_hint"
  for task in on off state; do
    case_ "$task: socket '$socket'" 2 "" "$message" "" -- $task "$socket"
  done
  case_ "cycle: socket '$socket'" 2 "" "$message" "" -- cycle "$socket" 0
done
for wait in 05:5 00:0 000:0 0010:10 03600:3600; do
  case_ "cycle: wait '${wait%:*}'" 2 "" "torvanel-ctl: wrong wait '${wait%:*}': no leading zeros, \
write ${wait#*:}; give whole seconds from 0 to 3600\n$usage_hint" "" -- cycle 2 "${wait%:*}"
done
for task in on off state; do
  case_ "$task: no socket" 2 "" "torvanel-ctl: '$task' takes one socket number\n$usage_hint" "" -- $task
  case_ "$task: two sockets" 2 "" "torvanel-ctl: '$task' takes one socket number\n$usage_hint" "" -- $task 1 2
done
case_ "cycle: no socket" 2 "" \
  "torvanel-ctl: 'cycle' takes a socket number and, optionally, seconds to wait\n$usage_hint" "" -- cycle
case_ "cycle: too many arguments" 2 "" \
  "torvanel-ctl: 'cycle' takes a socket number and, optionally, seconds to wait\n$usage_hint" "" -- cycle 1 2 3
case_ "check: an argument" 2 "" "torvanel-ctl: 'check' takes no arguments\n$usage_hint" "" -- check 1
for task in ON On -o -f -g -c status toggle "" "on 2"; do
  case_ "task '$task'" 2 "" "torvanel-ctl: unknown task '$task'\n$usage_hint" "" -- "$task" 2
done
