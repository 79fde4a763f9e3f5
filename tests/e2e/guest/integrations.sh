# shellcheck shell=sh
# The recipes of packaging/examples (copies in /e2e/recipes) against a
# virtual strip: every command string in them, run as the tool that calls
# it runs it, checked for the exit status that tool reads and for the
# strip's sockets after. Sourced by matrix.sh once, after the transports'
# scenarios, with lib.sh's vocabulary. torvanel-ctl is installed where the
# .deb puts it (/usr/bin, next to Torvanel) and where a Home Assistant
# container keeps it (/config/torvanel).

R=$E2E/recipes

# as_sh COMMAND: /bin/sh -c, as cron, Home Assistant and pdudaemon run a
# command, in cron's environment.
as_sh() { env -i PATH=/usr/bin:/bin HOME=/ SHELL=/bin/sh LOGNAME=root /bin/sh -c "$1"; }

# as_words COMMAND: split at blanks and run without a shell, as systemd
# (ExecStart=) and labgrid (shlex.split) do. For the commands that
# plain_words accepts, that is how both split them.
as_words() {
  (
    set -f
    # shellcheck disable=SC2086 # split as the tool splits
    set -- $1
    exec env -i PATH=/usr/bin:/bin "$@"
  )
}

# plain_words NAME COMMAND: no quotes, escapes, variables or globs, which
# the tools would read in their own ways.
plain_words() {
  case $2 in
  '' | *[!A-Za-z0-9/\ ._@%-]*)
    scenario_fail "recipes/$1" "not a plain command: '$2'"
    return 1
    ;;
  esac
}

# socket_of COMMAND: the socket that a torvanel-ctl command names.
socket_of() { echo "$1" | sed -n 's/.*torvanel-ctl [a-z]* \([1-4]\).*/\1/p'; }

# recipe NAME STATUS OUTPUT MODE COMMAND: runs COMMAND the MODE way (as_sh
# or as_words) and checks its exit status, its output (quiet: nothing, as
# cron mails nothing; any) and the strip expectations given since
# (want_transfers, want_socket).
recipe() {
  name=$TRANSPORT/recipes/$1
  for n in $running; do
    strip_sync "$n"
    cp $W/$n.counts $W/$n.before
  done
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
    info "$name: printed something, which cron would mail"
    ok=0
  fi
  [ $ok = 1 ] || show output $W/got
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

# ---- cron ----------------------------------------------------------------
# The command is what follows the five time fields; cron turns % into a
# line break, so none may be there.
strip_start strip
sed -e '/^#/d' -e '/^ *$/d' -e 's/^[^ ]*  *[^ ]*  *[^ ]*  *[^ ]*  *[^ ]*  *//' $R/crontab >$W/cron
[ -s $W/cron ] || scenario_fail "recipes/cron" "no commands in the crontab"
while IFS= read -r command; do
  case $command in *%*)
    scenario_fail "recipes/cron: $command" "% in a crontab command"
    continue
    ;;
  esac
  expect_switch strip "$command" || scenario_fail "recipes/cron: $command" "not a switch"
  recipe "cron: $command" 0 quiet as_sh "$command"
done <$W/cron
strips_stop_all
# Without the strip a job fails, and its output is the mail.
command=$(head -n 1 $W/cron)
recipe "cron without the strip: $command" nonzero any as_sh "$command"
if ! grep -q '^No device found!$' $W/got; then
  scenario_fail "recipes/cron without the strip: $command" "Torvanel's message is not in the mail: $(cat $W/got)"
fi

# ---- systemd -------------------------------------------------------------
# The template unit for socket 2: ExecStart= at boot, ExecStop= at shutdown;
# %i is the instance name. An instance that is no socket starts nothing.
start=$(sed -n 's/^ExecStart=//p' $R/torvanel-socket@.service)
stop=$(sed -n 's/^ExecStop=//p' $R/torvanel-socket@.service)
if plain_words "systemd ExecStart" "$start" && plain_words "systemd ExecStop" "$stop"; then
  strip_start strip
  for instance in 2 4; do
    command=$(echo "$start" | sed "s/%i/$instance/g")
    expect_switch strip "$command"
    recipe "systemd: start torvanel-socket@$instance ($command)" 0 any as_words "$command"
    command=$(echo "$stop" | sed "s/%i/$instance/g")
    expect_switch strip "$command"
    recipe "systemd: stop torvanel-socket@$instance ($command)" 0 any as_words "$command"
  done
  for instance in 0 5 12 x; do
    want_transfers strip ""
    recipe "systemd: start torvanel-socket@$instance fails" 2 any as_words \
      "$(echo "$start" | sed "s/%i/$instance/g")"
  done
  strips_stop_all
fi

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

# ---- labgrid -------------------------------------------------------------
# ExternalPowerDriver: cmd_on, cmd_off and cmd_cycle, split into words and
# run without a shell; anything but 0 fails the step.
strip_start strip
for key in cmd_on cmd_off cmd_cycle; do
  command=$(sed -n "s/^ *$key: //p" $R/labgrid-env.yaml)
  plain_words "labgrid $key" "$command" || continue
  expect_switch strip "$command"
  recipe "labgrid: $key: $command" 0 any as_words "$command"
done
strips_stop_all

# ---- pdudaemon -----------------------------------------------------------
# localcmdline: cmd_on and cmd_off with the port put in for %s, run through
# /bin/sh. A port that is no socket switches nothing: the adapter refuses
# it (pdudaemon passes on whatever port a request names).
strip_start strip
for key in cmd_on cmd_off; do
  template=$(sed -n "s/^ *\"$key\": \"\\([^\"\\\\]*\\)\",*\$/\\1/p" $R/pdudaemon.conf)
  case $template in
  *%s*) ;;
  *)
    scenario_fail "recipes/pdudaemon $key" "no %s in '$template'"
    continue
    ;;
  esac
  for port in 1 2 3 4; do
    command=$(echo "$template" | sed "s/%s/$port/g")
    expect_switch strip "$command"
    recipe "pdudaemon: $key port $port: $command" 0 any as_sh "$command"
  done
  for port in 0 5 12 -1 1x "1 2" "" "*"; do
    want_transfers strip ""
    recipe "pdudaemon: $key port '$port' switches nothing" 2 any as_sh "$(echo "$template" | sed "s/%s/$port/g")"
  done
done
strips_stop_all
