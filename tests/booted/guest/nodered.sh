# shellcheck shell=bash
# Sourced by checks.sh: Node-RED (from the npm registry, installed on the
# host by fetch_node_red.sh) runs the recipe's flow headless with the
# recipe's settings, as a plugdev member; the checks ask the flow's HTTP
# endpoints to switch and read socket 1 of the strip plugged in at boot, and
# compare what the flow answered with what the strip holds: after the .deb,
# after a source install, and without the strip.
# shellcheck disable=SC2034 # the set that checks.sh names the checks after
SET=nodered
. "$ROOT/tests/booted/guest/installs.sh"
red=$W/node-red

# ask METHOD PATH: Node-RED's answer, "STATUS BODY".
ask() {
  local body
  body=$(curl -s -m 60 -X "$1" -w ' %{http_code}' "http://127.0.0.1:1880$2" </dev/null 2>&1)
  echo "${body##* } ${body% *}"
}
# answers NAME WANT METHOD PATH: the flow answers WANT.
answers() {
  local got
  got=$(ask "$3" "/torvanel/socket/$4")
  if [[ $got == "$2" ]]; then pass "$1"; else fail "$1" "the flow answered '$got' (want '$2')"; fi
}
# listening PORT: the addresses that listen on PORT (hexadecimal, as the
# kernel lists them).
listening() {
  awk -v port="$1" '$4 == "0A" && $2 ~ ":" port "$" { print $2 }' /proc/net/tcp /proc/net/tcp6
}
red_stop() {
  kill "$red_pid" 2>/dev/null
  while kill -0 "$red_pid" 2>/dev/null; do sleep 0.1; done
}

if [[ -z ${NODE_RED:-} || ! -f $NODE_RED/node_modules/node-red/red.js ]]; then
  fail "Node-RED is there" "no Node-RED in '${NODE_RED:-}' (the host's fetch_node_red.sh makes it)"
else
  # The cache is under the host's root's home: the user needs a way in
  # (in the guest's overlay only).
  d=$NODE_RED
  while [[ $d != / ]]; do
    chmod o+x "$d"
    d=$(dirname "$d")
  done
  rm -rf "$red"
  mkdir -p "$red"
  cp "$ROOT/packaging/examples/node-red-settings.js" "$red/"
  cp "$ROOT/packaging/examples/node-red-flow.json" "$red/"
  chown -R member:member "$red"
  # The PATH that finds the adapter after the .deb and after a source
  # install alike.
  start=$SECONDS
  as member env PATH=/usr/local/bin:/usr/bin:/bin /usr/bin/node "$NODE_RED/node_modules/node-red/red.js" \
    --userDir "$red" --settings "$red/node-red-settings.js" >$W/node-red.log 2>&1 &
  red_pid=$!
  tries=0
  until grep -q 'Started flows' $W/node-red.log; do
    if ((++tries > 1800)) || ! kill -0 $red_pid 2>/dev/null; then break; fi
    sleep 0.1
  done
  info "nodered: Node-RED took $((SECONDS - start)) s to start its flows"
fi
if [[ -n ${red_pid:-} ]] && ! grep -q 'Started flows' $W/node-red.log; then
  fail "Node-RED runs the flow" "$(tail -n 20 $W/node-red.log)"
  red_stop
  cp $W/node-red.log "$OUT/"
elif [[ -n ${red_pid:-} ]]; then
  pass "Node-RED runs the flow"
  # 1880 is 0758 in hexadecimal; 127.0.0.1 is 0100007F.
  check "it listens on 127.0.0.1 only" "listening: $(listening 0758 | tr '\n' ' ')" \
    test "$(listening 0758)" = 0100007F:0758
  admin=$(ask GET /flows)
  check "with no editor and no admin API" "GET /flows: ${admin:0:80}" test "${admin%% *}" = 404
  c=$BOOT_COUNTS
  answers "POST on: the flow answers done" "200 done" POST 1/on
  check "and socket 1 is on" "socket 1 holds '$(socket $c 1)'" test "$(socket $c 1)" = 3
  answers "GET: on" "200 on" GET 1
  answers "POST off: done" "200 done" POST 1/off
  check "and socket 1 is off" "socket 1 holds '$(socket $c 1)'" test "$(socket $c 1)" = 0
  answers "GET: off" "200 off" GET 1
  # Nothing but a socket 1-4 and on or off reaches the command.
  before=$(cat $c)
  while read -r method path; do
    answers "$method $path is refused" "400 refused" "$method" "$path"
  done <<'REQUESTS'
POST 5/on
POST 0/on
POST 1/cycle
POST 1%3Btouch%20%2Ftmp%2Fnode-red-injected/on
POST 1%20on/off
GET 01
REQUESTS
  check "and the strip saw none of them" "$(diff <(echo "$before") $c)" test "$before" = "$(cat $c)"
  check "nor did a shell" "" test ! -e /tmp/node-red-injected
  if to_source_install; then
    answers "source install: POST on: done" "200 done" POST 1/on
    check "and socket 1 is on" "socket 1 holds '$(socket $c 1)'" test "$(socket $c 1)" = 3
  else
    fail "the source install for the flow" "$(tail -n 20 $W/installs.log)"
  fi
  systemctl stop booted-strip.service
  answers "without the strip, POST off: failed" "503 failed" POST 1/off
  answers "GET: not known" "503 not known" GET 1
  check "and Node-RED's log has the adapter's line" "$(tail -n 10 $W/node-red.log)" \
    grep -q '^No device found!' $W/node-red.log
  systemctl start booted-strip.service
  red_stop
  cp $W/node-red.log "$OUT/"
  to_package || fail "the package installed again after the flow" "$(tail -n 20 $W/installs.log)"
fi
