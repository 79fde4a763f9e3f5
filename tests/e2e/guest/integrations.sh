# shellcheck shell=sh
# The recipes of the tools that Debian does not have, or that are not to be
# installed (copies in /e2e/recipes), against a virtual strip: Home
# Assistant (not in Debian) and pdudaemon (Debian's package carries drivers
# for strips of this family). Every command string in them is run the way
# the tool runs it, and checked for the exit status that tool reads and for
# the strip's sockets after. cron, systemd and labgrid run for real in the
# booted guest (tests/booted). Sourced by matrix.sh once, after the
# transports' scenarios, with lib.sh's vocabulary. torvanel-ctl is installed
# where the .deb puts it (/usr/bin, next to Torvanel) and where a Home
# Assistant container keeps it (/config/torvanel).

R=$E2E/recipes

# as_sh COMMAND: /bin/sh -c, as Home Assistant and pdudaemon run a command.
as_sh() { env -i PATH=/usr/bin:/bin HOME=/ SHELL=/bin/sh LOGNAME=root /bin/sh -c "$1"; }

# socket_of COMMAND: the socket that a torvanel-ctl command names.
socket_of() { echo "$1" | sed -n 's/.*torvanel-ctl [a-z]* \([1-4]\).*/\1/p'; }

# recipe NAME STATUS OUTPUT MODE COMMAND: runs COMMAND the MODE way (as_sh,
# ha) and checks its exit status (a number, or nonzero), its output (quiet:
# nothing; any) and the strip expectations given since (want_transfers,
# want_socket).
recipe() {
  name=$TRANSPORT/recipes/$1
  run_begin
  $4 "$5" >$W/got 2>&1
  got_code=$?
  ok=1
  case $2 in
  nonzero) [ "$got_code" != 0 ] ;;
  *) [ "$got_code" = "$2" ] ;;
  esac || {
    info "$name: exit status $got_code, want $2"
    ok=0
  }
  if [ "$3" = quiet ] && [ -s $W/got ]; then
    info "$name: printed something"
    ok=0
  fi
  [ $ok = 1 ] || show output $W/got
  # shellcheck disable=SC2154 # lib.sh's strips
  for n in $running; do strip_sync "$n"; done
  check_strips
  read -r _ _ bad <$W/strips.total
  [ "$bad" = 0 ] || ok=0
  verdict
}

# expect_switch STRIP COMMAND: what a torvanel-ctl on/off/cycle command does
# to its socket, from the opposite state (on before a cycle).
expect_switch() {
  n=$(socket_of "$2")
  id=$((n * 3))
  case $2 in
  *"torvanel-ctl on "*)
    $TORVANEL -f "$n" >/dev/null
    want_transfers "$1" "opened 1;get $id 1;set $id 1"
    want_socket "$1" "$n" 3
    ;;
  *"torvanel-ctl off "*)
    $TORVANEL -o "$n" >/dev/null
    want_transfers "$1" "opened 1;get $id 1;set $id 1"
    want_socket "$1" "$n" 0
    ;;
  *"torvanel-ctl cycle "*)
    $TORVANEL -o "$n" >/dev/null
    want_transfers "$1" "opened 2;get $id 2;set $id 2"
    want_socket "$1" "$n" 3
    ;;
  *) return 1 ;;
  esac
}

# ---- Home Assistant ------------------------------------------------------
# command_on/command_off succeed with 0; command_state's 0 is on, anything
# else off. Plain YAML scalars, read as they are written. No PATH holds
# Torvanel: the adapter finds the one next to it in /config/torvanel.
ha_values() {
  sed -n "s/^ *$1: //p" $R/home-assistant.yaml | while IFS= read -r value; do
    case $value in
    \"* | \'* | *" #"* | *": "*) echo "not plain: $value" ;;
    *) echo "$value" ;;
    esac
  done
}
ha() { env -i PATH=/bin /bin/sh -c "$1"; }
for key in command_on command_off command_state; do
  ha_values $key >$W/ha.$key
  if [ ! -s $W/ha.$key ] || grep -q '^not plain: ' $W/ha.$key; then
    scenario_fail "recipes/home assistant $key" "$(cat $W/ha.$key)"
  fi
done
strip_start strip
for phase in on off; do
  while IFS= read -r command; do
    expect_switch strip "$command"
    recipe "home assistant: command_$phase: $command" 0 any ha "$command"
  done <$W/ha.command_$phase
  state=0
  [ $phase = off ] && state=1
  while IFS= read -r command; do
    want_transfers strip "opened 1;get $(($(socket_of "$command") * 3)) 1"
    recipe "home assistant: command_state when $phase: $command" $state any ha "$command"
  done <$W/ha.command_state
done
strips_stop_all
while IFS= read -r command; do
  recipe "home assistant: command_state without the strip (off): $command" 3 any ha "$command"
done <$W/ha.command_state
while IFS= read -r command; do
  recipe "home assistant: command_on without the strip fails: $command" 1 any ha "$command"
done <$W/ha.command_on

# ---- pdudaemon -----------------------------------------------------------
# localcmdline: one PDU per socket; pdudaemon puts the port of a request in
# with Python's % (which printf's %s and %.0s follow) and runs the command
# through /bin/sh. %.0s takes the port and prints none of it: whatever a
# request names as its port, the command is the PDU's own and nothing of
# the request reaches the shell.
strip_start strip
socket=0
for key in cmd_on cmd_off; do
  sed -n "s/^ *\"$key\": \"\\([^\"\\\\]*\\)\",*\$/\\1/p" $R/pdudaemon.conf >$W/pdu.$key
  [ "$(wc -l <$W/pdu.$key)" = 4 ] || scenario_fail "recipes/pdudaemon $key" "not four PDUs: $(cat $W/pdu.$key)"
done
while IFS= read -r template; do
  socket=$((socket + 1))
  for key in cmd_on cmd_off; do
    [ $key = cmd_on ] || template=$(sed -n "${socket}p" $W/pdu.cmd_off)
    for port in 1 "$socket" 7 "1; touch $W/pwned" "\$(touch $W/pwned)" ""; do
      # shellcheck disable=SC2059 # the template is the format, as in pdudaemon
      command=$(printf "$template" "$port")
      expect_switch strip "$command" || scenario_fail "recipes/pdudaemon $key: $template" "not a switch of one socket: '$command'"
      case $command in
      *"torvanel-ctl on $socket" | *"torvanel-ctl off $socket") ;;
      *) scenario_fail "recipes/pdudaemon torvanel-$socket $key port '$port'" "the command is '$command'" ;;
      esac
      recipe "pdudaemon: torvanel-$socket $key, port '$port': $command" 0 any as_sh "$command"
    done
  done
done <$W/pdu.cmd_on
[ ! -e $W/pwned ] || scenario_fail "recipes/pdudaemon" "a port reached the shell"
strips_stop_all
# Without the strip the command fails; pdudaemon drops the status, and the
# adapter's line on standard error goes to the daemon's log.
template=$(head -n 1 $W/pdu.cmd_on)
# shellcheck disable=SC2059
recipe "pdudaemon without the strip: $(printf "$template" 1)" 1 any as_sh "$(printf "$template" 1)"
if ! grep -q '^No device found!$' $W/got; then
  scenario_fail "recipes/pdudaemon without the strip" "Torvanel's message is not in what the daemon logs: $(cat $W/got)"
fi
