#!/bin/bash
# The booted guest's checks (torvanel-booted.service, once multi-user.target
# is reached): the package's udev rule under the real systemd-udevd and
# logind, the recipe's unit under systemd, cron, labgrid, LAVA and Node-RED
# (lava.sh, nodered.sh), against virtual strips. One line "@@E2E PASS booted/SET/NAME" or "@@E2E FAIL ..." per
# check in $OUT/results, with "@@E2E INFO" lines saying why; the guest then
# shuts itself down, and the host checks what torvanel-socket@2 did at that
# shutdown (after_shutdown.sh).
. /etc/torvanel-booted.conf
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
# The results go to the share at the end: appends over 9p get lost.
W=/run/booted
R=$W/results
mkdir -p $W
STRIP=$STATIC/tools/virtual_strip/virtual_strip
# What the checks run as a user, where a user can read it: the checkout may
# be its owner's alone (under /root, or mktemp -d), as the guest makes it.
P=/run/booted-public
install -d -m 755 $P
install -m 644 "$ROOT/tests/booted/guest/labgrid_power.py" "$ROOT/packaging/examples/labgrid-env.yaml" $P/
# A copy of Torvanel that stays when the package goes.
TORVANEL=$P/Torvanel
install -m 755 "$STATIC/Torvanel" $TORVANEL
# The counts of the strip plugged in at boot (booted-strip.service).
BOOT_COUNTS=/run/booted-strip.counts
failed=0
SET=boot

info() { echo "@@E2E INFO $*" | tee -a $R; }
pass() { echo "@@E2E PASS booted/$SET/$1" | tee -a $R; }
fail() {
  info "$SET/$1: $2"
  echo "@@E2E FAIL booted/$SET/$1" | tee -a $R
  failed=$((failed + 1))
}
# check NAME WHY COMMAND...: passes when COMMAND succeeds.
check() {
  local name=$1 why=$2
  shift 2
  if "$@"; then pass "$name"; else fail "$name" "$why"; fi
}
wanted() { [[ " $SETS " == *" $1 "* ]]; }
uptime_s() { cut -d' ' -f1 /proc/uptime; }

# ---- strips ------------------------------------------------------------------------
# strip_start NAME OPTION...: a virtual strip whose counts are in
# $W/NAME.counts; waits for it and for udev to have handled its nodes.
strip_start() {
  local name=$1 tries=0
  shift
  rm -f $W/$name.counts $W/$name.ready
  $STRIP --serial "$name" --counts $W/$name.counts --ready $W/$name.ready "$@" >$W/$name.log 2>&1 &
  echo $! >$W/$name.pid
  until [[ -s $W/$name.ready ]]; do
    if ((++tries > 300)) || ! kill -0 "$(cat $W/$name.pid)" 2>/dev/null; then
      info "strip $name did not come up: $(cat $W/$name.log)"
      return 1
    fi
    sleep 0.1
  done
  udevadm settle --timeout=30 || { info "strip $name: udev's queue was not empty after 30 s"; return 1; }
}
strip_stop() {
  local pid
  pid=$(cat $W/$1.pid 2>/dev/null) || return 0
  kill "$pid" 2>/dev/null
  while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
  rm -f $W/$1.pid
  udevadm settle --timeout=30
}
# socket COUNTS N: the socket's raw value (3 on, 0 off) in a counts file.
socket() { awk -v n="$2" '$1 == "socket" && $2 == n { print $3 }' "$1"; }
# sets COUNTS ID: how often the strip answered a write of report ID.
sets() { awk -v id="$2" '$1 == "set" && $2 == id { print $3 }' "$1"; }
# wait_socket COUNTS N VALUE SECONDS: until the socket holds VALUE.
wait_socket() {
  local tries=0
  until [[ $(socket "$1" "$2") == "$3" ]]; do
    ((++tries > $4 * 10)) && return 1
    sleep 0.1
  done
}
# wait_sets COUNTS ID N SECONDS: until report ID was set N times.
wait_sets() {
  local tries=0
  until [[ $(sets "$1" "$2") == "$3" ]]; do
    ((++tries > $4 * 10)) && return 1
    sleep 0.1
  done
}
# node_of NAME: the strip's node, as it announced it (hidrawN, or
# bus/usb/BBB/DDD where no driver took it).
node_of() { echo "/dev/$(head -n 1 $W/$1.ready)"; }

# as USER COMMAND...: COMMAND as USER with its groups, in a clean
# environment.
as() {
  local user=$1
  shift
  setpriv --reuid="$user" --regid="$user" --init-groups --reset-env -- "$@"
}
# run_as NAME USER EXIT OUTPUT COMMAND...: COMMAND's exit status and exact
# output.
run_as() {
  local name=$1 user=$2 code=$3 want=$4 got rc=0
  shift 4
  got=$(as "$user" "$@" 2>&1) || rc=$?
  if [[ $rc == "$code" && $got == "$want" ]]; then
    pass "$name"
  else
    fail "$name" "exit status $rc (want $code), output '$got' (want '$want')"
  fi
}

on_msg() { printf 'Socket %d is now switched on.' "$1"; }
off_msg() { printf 'Socket %d is now switched off.' "$1"; }
denied_msg() { printf "Could not get the device's feature report %d! Error code is 5." $(($1 * 3)); }

echo "@@E2E INFO checks start at uptime $(uptime_s)" >>$R

# ---- the boot ----------------------------------------------------------------------
SET=systemd
check "torvanel-socket@2 is active after the boot" "$(systemctl status torvanel-socket@2 2>&1 | head -n 20)" \
  systemctl -q is-active torvanel-socket@2
check "it switched socket 2 of the strip plugged in at boot on" \
  "socket 2 holds '$(socket $BOOT_COUNTS 2)'" test "$(socket $BOOT_COUNTS 2)" = 3
score=$(systemd-analyze security torvanel-socket@2.service 2>&1 | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p')
check "systemd-analyze security rates the unit at most 2.0 (it says $score)" \
  "$(systemd-analyze security torvanel-socket@2.service 2>&1 | tail -n 3)" \
  awk -v s="$score" 'BEGIN { exit !(s != "" && s + 0 <= 2.0) }'

# ---- access: the rule under the real udev and logind --------------------------------------
# The user on tty1 has a session on seat0 once logind has seen the login.
tries=0
until grep -qs '^ACTIVE_UID=2003$' /run/systemd/seats/seat0; do
  ((++tries > 600)) && break
  sleep 0.1
done
SET=access
unreadable_to() { ! as "$1" test -r "$2"; }
check "the checkout is root's alone: a user cannot read it" "$(ls -ld "$ROOT")" \
  unreadable_to member "$ROOT/tests/booted/guest/checks.sh"
check "seat's autologin on tty1 is the active session of seat0" \
  "$(loginctl list-sessions 2>&1; cat /run/systemd/seats/seat0 2>&1)" \
  grep -qs '^ACTIVE_UID=2003$' /run/systemd/seats/seat0

# access_cell CELL STRIP: the node's mode and group, the seat user's ACL, and
# a switch by a plugdev member, the seat user, and a refusal for the rest.
access_cell() {
  local cell=$1 strip=$2 node mode
  node=$(node_of "$strip")
  mode=660
  [[ $node == /dev/bus/usb/* ]] && mode=664
  check "$cell: the strip's node $node is $mode root:plugdev" "$(ls -l "$node" 2>&1)" \
    test "$(stat -c %a:%U:%G "$node" 2>&1)" = "$mode:root:plugdev"
  check "$cell: uaccess gives the seat's user an ACL on it" "$(getfacl -p "$node" 2>&1)" \
    sh -c "getfacl -p '$node' 2>/dev/null | grep -qx 'user:seat:rw-'"
  run_as "$cell: a plugdev member switches socket 1 on" member 1 "$(on_msg 1)" /usr/bin/Torvanel -o 1
  run_as "$cell: the user at the seat switches it off" seat 2 "$(off_msg 1)" /usr/bin/Torvanel -f 1
  # Over usbfs the report descriptor takes a request on the node too, so
  # discovery fails already (tests/e2e/guest/transport_differences.sh).
  denied=$(denied_msg 1)
  [[ $node == /dev/bus/usb/* ]] &&
    denied=$(printf "Could not get information about the device's capabilities! Error code is 5.\nNo device found!")
  run_as "$cell: anyone else gets error 5" other 0 "$denied" /usr/bin/Torvanel -g 1
  # The adapter names the refusal; over hidraw discovery still sees the strip.
  local refusal="torvanel-ctl: no access to the strip (error 5): install the udev rule 70-torvanel.rules"
  refusal+=" and add this user to the group plugdev (see torvanel-ctl(1))"
  run_as "$cell: torvanel-ctl state 1 tells anyone else: no access (3)" other 3 "$denied"$'\n'"$refusal" \
    /usr/bin/torvanel-ctl state 1
  if [[ $node == /dev/bus/usb/* ]]; then
    run_as "$cell: torvanel-ctl check tells anyone else: no access (3), not no strip" other 3 \
      "$denied"$'\n'"$refusal" /usr/bin/torvanel-ctl check
  else
    run_as "$cell: torvanel-ctl check tells anyone else: strip found (0)" other 0 "Device found!" \
      /usr/bin/torvanel-ctl check
  fi
  check "$cell: the strip saw the two switches" "$(cat $W/$strip.counts)" \
    test "$(sets $W/$strip.counts 3)" = 2
}
if wanted access; then
  systemctl stop booted-strip.service
  for cell in uhid $USB_CELLS; do
    case $cell in
    uhid) options="--transport uhid" ;;
    usb-endpoint) options=$USB_ENDPOINT_OPTIONS ;;
    usb-real) options=$USB_REAL_OPTIONS ;;
    esac
    # A cell whose strip did not come up fails: its checks did not run.
    # shellcheck disable=SC2086 # the cell's options are words
    if strip_start "$cell" $options; then
      access_cell "$cell" "$cell"
    else
      fail "$cell: the strip is plugged in and udev has handled it" "its checks did not run"
    fi
    strip_stop "$cell"
  done
  systemctl start booted-strip.service
fi

# ---- systemd: stop, start, and a strip that is not there ------------------------------------
SET=systemd
if wanted systemd; then
  systemctl stop torvanel-socket@2
  check "systemctl stop torvanel-socket@2 switches socket 2 off" "socket 2 holds '$(socket $BOOT_COUNTS 2)'" \
    wait_socket $BOOT_COUNTS 2 0 5
  systemctl start torvanel-socket@2
  check "systemctl start torvanel-socket@2 switches it on" "socket 2 holds '$(socket $BOOT_COUNTS 2)'" \
    wait_socket $BOOT_COUNTS 2 3 5
  systemctl stop booted-strip.service
  rc=0
  systemctl start torvanel-socket@3 2>/dev/null || rc=$?
  status=$(systemctl status --no-pager -n 20 torvanel-socket@3 2>&1)
  check "without the strip, torvanel-socket@3 fails to start" "systemctl start: $rc; $status" \
    systemctl -q is-failed torvanel-socket@3
  check "and systemctl status says why: No device found!" "$status" \
    grep -q 'No device found!' <<<"$status"
  systemctl reset-failed torvanel-socket@3
  systemctl start booted-strip.service
fi

# ---- the package: removed, a source install, installed again ----------------------------
SET=package
if wanted package; then
  systemctl stop booted-strip.service
  strip_start pkg --transport uhid
  node=$(node_of pkg)
  dpkg -r torvanel >$W/dpkg.log 2>&1
  check "dpkg -r torvanel removes the program and the rule" "$(cat $W/dpkg.log)" \
    test ! -e /usr/bin/Torvanel -a ! -e /usr/lib/udev/rules.d/70-torvanel.rules
  check "its postrm gave the strip's node back to root alone" "$(ls -l "$node"; getfacl -p "$node")" \
    test "$(stat -c %a:%G "$node")" = 600:root
  run_as "removed: a plugdev member gets error 5" member 0 "$(denied_msg 2)" $TORVANEL -g 2
  run_as "removed: so does the user at the seat" seat 0 "$(denied_msg 2)" $TORVANEL -g 2
  # The README's source install, and its udev commands.
  cmake --install "$BUILD" --prefix /usr/local --strip >$W/install.log 2>&1
  udevadm control --reload
  udevadm trigger --action=add --subsystem-match=hidraw
  udevadm settle --timeout=30
  check "cmake --install puts Torvanel and torvanel-ctl in /usr/local/bin" "$(cat $W/install.log)" \
    test -x /usr/local/bin/Torvanel -a -x /usr/local/bin/torvanel-ctl
  run_as "source install: a plugdev member switches socket 2 on" member 0 "$(on_msg 2)" \
    /usr/local/bin/torvanel-ctl on 2
  # Back to the package alone, with a strip that was plugged in again
  # without any rule: the package's postinst applies the rule to it.
  xargs rm -f <"$BUILD/install_manifest.txt"
  udevadm control --reload
  strip_stop pkg
  strip_start pkg --transport uhid
  node=$(node_of pkg)
  run_as "plugged in again without a rule: error 5" member 0 "$(denied_msg 2)" $TORVANEL -g 2
  dpkg -i "$DEB" >$W/dpkg.log 2>&1
  udevadm settle --timeout=30
  check "dpkg -i installs the package again" "$(cat $W/dpkg.log)" test -x /usr/bin/Torvanel
  run_as "its postinst gives a plugdev member the strip again" member 2 \
    "$(printf 'Socket %d has status %d. (1 = on, 2 = off)' 2 2)" /usr/bin/Torvanel -g 2
  strip_stop pkg
  systemctl start booted-strip.service
fi

# ---- cron: the crontab recipe at its minutes ------------------------------------------------
# Each job's minute comes by setting the clock just before it and starting
# cron afresh; cron then runs the job with its own environment.
SET=cron
# cron_at DATE: cron restarted with the clock at DATE.
cron_at() {
  systemctl stop cron
  date -s "$1" >/dev/null
  systemctl start cron
}
if wanted cron; then
  crontab -u member "$ROOT/packaging/examples/crontab"
  monday=$(date -d 'next monday' +%F)
  c=$BOOT_COUNTS
  as member /usr/bin/Torvanel -o 3 >/dev/null
  before=$(sets $c 9)
  cron_at "$monday 03:59:57"
  check "Monday 04:00: torvanel-ctl cycle 3 10 switched socket 3 off and on again" \
    "socket 3 holds '$(socket $c 3)', report 9 set $(sets $c 9) times, $before before" \
    wait_sets $c 9 $((before + 2)) 40
  check "and socket 3 is on after the cycle" "socket 3 holds '$(socket $c 3)'" test "$(socket $c 3)" = 3
  cron_at "$monday 06:59:57"
  check "Monday 07:00: torvanel-ctl on 1 switched socket 1 on" "socket 1 holds '$(socket $c 1)'" \
    wait_socket $c 1 3 30
  # From a source install, the package gone: the crontab's PATH finds
  # /usr/local/bin/torvanel-ctl.
  dpkg -r torvanel >/dev/null 2>&1
  cmake --install "$BUILD" --prefix /usr/local --strip >/dev/null 2>&1
  udevadm control --reload
  udevadm trigger --action=add --subsystem-match=hidraw
  udevadm settle --timeout=30
  cron_at "$monday 22:29:57"
  check "Monday 22:30, source install: torvanel-ctl off 1 switched socket 1 off" "socket 1 holds '$(socket $c 1)'" \
    wait_socket $c 1 0 30
  systemctl stop cron
  crontab -u member -r
  xargs rm -f <"$BUILD/install_manifest.txt"
  dpkg -i "$DEB" >/dev/null 2>&1
  udevadm settle --timeout=30
fi

# ---- labgrid: ExternalPowerDriver with the recipe --------------------------------------------
SET=labgrid
if wanted labgrid; then
  c=$BOOT_COUNTS
  out=$(as member /usr/bin/python3 $P/labgrid_power.py $P/labgrid-env.yaml "$c" off on cycle 2>&1)
  info "labgrid: $(tr '\n' ';' <<<"$out")"
  check "on: socket 1 on" "$out" grep -qx 'on: socket 1 = 3' <<<"$out"
  check "off: socket 1 off" "$out" grep -qx 'off: socket 1 = 0' <<<"$out"
  check "cycle: socket 1 off and on again" "$out" grep -qx 'cycle: socket 1 = 3, 2 more sets' <<<"$out"
  systemctl stop booted-strip.service
  out=$(as member /usr/bin/python3 $P/labgrid_power.py $P/labgrid-env.yaml "$c" on 2>&1)
  check "without the strip, on raises" "$out" \
    grep -q "^on: raised .*'torvanel-ctl', 'on', '1'.* returned non-zero exit status 1" <<<"$out"
  systemctl start booted-strip.service
fi

# ---- board farms and home automation: LAVA's dispatcher and Node-RED ------------------------
wanted lava && . "$ROOT/tests/booted/guest/lava.sh"
wanted nodered && . "$ROOT/tests/booted/guest/nodered.sh"

# ---- for the shutdown ---------------------------------------------------------------------
SET=systemd
systemctl daemon-reload
systemctl restart torvanel-socket@2
if wait_socket $BOOT_COUNTS 2 3 10 && systemctl -q is-active torvanel-socket@2; then
  info "socket 2 on before the shutdown"
else
  fail "socket 2 on before the shutdown" "$(systemctl status --no-pager torvanel-socket@2 2>&1)"
fi
journalctl -b --no-pager >$OUT/journal.txt 2>&1
echo "@@E2E DONE failed=$failed uptime=$(uptime_s)" >>$R
cp $R $OUT/results
systemctl --no-block poweroff
