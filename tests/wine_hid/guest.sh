#!/bin/bash
# The Wine stage in the VM, inside the host's own root (guest_init.sh): sets
# up each set of virtual strips of cases.txt, runs every case for every
# build against it, and leaves the raw results (exit code, stdout, stderr,
# what each strip saw) in the results share for run.sh to judge. Faults of
# the stage itself (Wine does not start, its device stack shows no strip)
# are "@@E2E STAGE" lines, never a program's result.
#   guest.sh PREFIX OUT ROOT BUILDS [SETS]
# SETS names the sets to run; all of them by default.
set -u
prefix=$1 out=$2 root=$3 builds=$4 only=${5:-}
. "$root/tests/wine_hid/cases.sh"

export WINEPREFIX=$prefix WINEDEBUG=-all LC_ALL=C.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml="
strip_bin=$root/build/static/tools/virtual_strip/virtual_strip
linux_bin=$root/build/static/Torvanel
wine_run=$root/cmake/wine-run.sh
w=/run/wine-hid
runs=$out/runs
mkdir -p "$w" "$runs" "$out/sets"
system64=$prefix/drive_c/windows/system32
system32=$prefix/drive_c/windows/syswow64
stage_faults=0
wine_state=down

note() { echo "@@E2E INFO $*"; }
stage_fault() {
  echo "@@E2E STAGE $*"
  stage_faults=$((stage_faults + 1))
}
uptime_s() { cut -d' ' -f1 /proc/uptime; }
now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }
# Waits a millisecond without starting a process (each one is dear under
# TCG): a read from a FIFO that nobody writes.
mkfifo "$w/nap"
exec {nap}<>"$w/nap"
nap() { read -r -t 0.001 -u "$nap" _; }
declare -A pids
# /usr/bin/wine starts the 32-bit loader first whenever wine32 is there,
# and that one starts the 64-bit loader for a 64-bit exe: each build gets
# its own loader as "wine" (wine-run.sh calls wine), half the start-up of
# an x64 run under TCG.
for loader in x64:/usr/lib/wine/wine64 x86:/usr/lib/wine/wine; do
  mkdir -p "$w/${loader%%:*}"
  ln -sf "${loader#*:}" "$w/${loader%%:*}/wine"
done
# with_loader BUILD COMMAND...: runs COMMAND with BUILD's Wine loader.
with_loader() {
  local build=$1
  shift
  PATH=$w/$build:$PATH WINELOADER=$(readlink "$w/$build/wine") "$@"
}

dir_of() { [[ $1 == x64 ]] && echo "$root/build/mingw-x64" || echo "$root/build/mingw-x86"; }
exe_of() { echo "$(dir_of "$1")/Torvanel.exe"; }
# A Unix path as Wine's drive Z: names it.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# ---- virtual strips ----------------------------------------------------------

strips=""

strip_start() {
  local name=$1 tries=0
  shift
  rm -f "$w/$name".{counts,ready,log}
  # shellcheck disable=SC2068 # the strip's options are words
  "$strip_bin" --serial "$name" --counts "$w/$name.counts" \
    --ready "$w/$name.ready" --lifetime 3600 "$@" >"$w/$name.log" 2>&1 &
  pids[$name]=$!
  strips="$strips $name"
  while [[ ! -s $w/$name.ready ]]; do
    tries=$((tries + 1))
    if ((tries > 10000)) || ! kill -0 "${pids[$name]}" 2>/dev/null; then
      stage_fault "strip $name did not come up: $(cat "$w/$name.log")"
      return 1
    fi
    nap
  done
  return 0
}

strips_stop() {
  local name pid
  for name in $strips; do
    pid=${pids[$name]}
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  strips=""
}

# strip_signal NAME SIGNAL: has the strip handle what the kernel queued
# (and, for USR2, start over) and waits for its counts to be rewritten.
strip_signal() {
  local pid=${pids[$1]} tries=0
  kill -0 "$pid" 2>/dev/null || return 0
  mv "$w/$1.counts" "$w/$1.stale" 2>/dev/null
  kill "-$2" "$pid"
  while [[ ! -f $w/$1.counts ]] && ((tries < 2000)); do
    nap
    tries=$((tries + 1))
  done
  [[ -f $w/$1.counts ]] || mv "$w/$1.stale" "$w/$1.counts"
}

# What each strip saw since its .before counts and holds now:
# "strip=get_3_1,set_3_1 strip:1=3 strip:2=0 ...".
strips_seen() {
  local name
  for name in $strips; do
    awk -v name="$name" '
      FILENAME == ARGV[1] { if ($1 == "get" || $1 == "set") before[$1 "_" $2] = $3; next }
      $1 == "get" || $1 == "set" {
        d = $3 - before[$1 "_" $2]
        if (d != 0) { seen = seen sep $1 "_" $2 "_" d; sep = "," }
      }
      $1 == "socket" { sockets = sockets " " name ":" $2 "=" $3 }
      END { printf "%s=%s%s ", name, seen, sockets }
    ' "$w/$name.before" "$w/$name.counts"
  done
}

# ---- Wine --------------------------------------------------------------------

wine_down() {
  [[ $wine_state == down ]] && return 0
  wineserver -k >/dev/null 2>&1
  timeout 60 wineserver -w >/dev/null 2>&1
  wine_state=down
}

# wine_up SET COUNT: Wine's persistent server and services, and its device
# stack showing COUNT devices besides its own; one second try, logged.
wine_up() {
  local set=$1 count=$2 attempt started listed
  [[ $wine_state == up ]] && return 0
  for attempt in 1 2; do
    started=$(now_ms)
    wineserver -p </dev/null >/dev/null 2>&1
    # Its first program starts Wine's services, winebus among them.
    if with_loader x64 timeout 300 "$wine_run" "$prefix" "$(dir_of x64)/tests/wine_hid/hid_list.exe" \
      >"$out/sets/$set.hid_list" 2>"$w/up.err"; then
      # Wine's own 845E mouse and keyboard, and the VM's AT keyboard
      # (0000:0000 through evdev), are not ours.
      listed=$(grep -c -v -e '^845E:' -e '^0000:0000' "$out/sets/$set.hid_list")
      if [[ $listed == "$count" ]]; then
        wine_state=up
        echo "@@E2E WINE set=$set attempt=$attempt ms=$(($(now_ms) - started))"
        return 0
      fi
      note "set $set: Wine lists $listed devices, not $count (try $attempt):"
      sed 's/^/@@E2E INFO   /' "$out/sets/$set.hid_list"
    else
      note "set $set: Wine did not start (try $attempt):"
      sed 's/^/@@E2E INFO   /' "$out/sets/$set.hid_list" "$w/up.err" | head -n 20
    fi
    wine_state=up
    wine_down
  done
  stage_fault "set $set: Wine's HID stack did not come up with the set's $count devices"
  return 1
}

# The test hid.dll (noshim: Wine's own) where the system's hid.dll lives.
use_hid_dll() {
  if [[ $1 == shim ]]; then
    cp "$w/shim-x64.dll" "$system64/hid.dll" && cp "$w/shim-x86.dll" "$system32/hid.dll"
  else
    cp "$system64/hid_wine.dll" "$system64/hid.dll" && cp "$system32/hid_wine.dll" "$system32/hid.dll"
  fi
}

# ---- one run -----------------------------------------------------------------

# run_case SET_OPTIONS INDEX KIND ARGUMENTS BUILD
run_case() {
  local options=$1 index=$2 kind=$3 args=$4 build=$5 name base rc started exe
  base=$runs/$index.$build
  for name in $strips; do
    strip_signal "$name" USR2
    cp "$w/$name.counts" "$w/$name.before"
  done
  rm -f "$w/shim.log"
  started=$(now_ms)
  if [[ $build == linux ]]; then
    # shellcheck disable=SC2086 # the arguments are words
    timeout 60 "$linux_bin" $args >"$base.out" 2>"$base.err" </dev/null
    rc=$?
  else
    exe=$(exe_of "$build")
    if [[ $kind == planted ]]; then
      mkdir -p "$w/planted-$build"
      cp "$exe" "$w/planted-$build/Torvanel.exe"
      cp "$(dir_of "$build")/tests/wine_hid/planted/hid.dll" "$w/planted-$build/hid.dll"
      exe=$w/planted-$build/Torvanel.exe
    fi
    if [[ $kind == batch ]]; then
      printf '%b' "${args//\\n/\\r\\n}\r\n" >"$w/case.bat"
      HID_SHIM_LOG=$w/shim.log TORVANEL=$(windows_path "$exe") \
        TORVANEL_CTL=$(windows_path "$root/adapter/torvanel-ctl.bat") with_loader "$build" \
        timeout 120 "$wine_run" "$prefix" cmd.exe /c "$(windows_path "$w/case.bat")" \
        >"$base.out" 2>"$base.err"
      rc=$?
    else
      # shellcheck disable=SC2086 # the arguments are words
      HID_SHIM_LOG=$w/shim.log with_loader "$build" timeout 120 "$wine_run" "$prefix" "$exe" $args \
        >"$base.out" 2>"$base.err"
      rc=$?
    fi
    # wine-run.sh's notes of a Wine that failed to start the program are the
    # stage's, logged, not the program's standard error.
    grep '^wine-run: ' "$base.err" >"$base.retries"
    grep -v '^wine-run: ' "$base.err" >"$base.err.tmp"
    mv "$base.err.tmp" "$base.err"
    [[ -s $base.retries ]] || rm -f "$base.retries"
    [[ -f $w/shim.log ]] && cp "$w/shim.log" "$base.shim"
  fi
  echo "$(($(now_ms) - started))" >"$base.ms"
  for name in $strips; do strip_signal "$name" USR1; done
  strips_seen >"$base.seen"
  echo "$rc" >"$base.rc"
  echo "@@E2E RAN $index $build rc=$rc ms=$(cat "$base.ms")"
}

# ---- the sets ----------------------------------------------------------------

# set_up SET OPTIONS STRIPS: the strips, each "name options", ';' between.
set_up() {
  local strip name entries
  wine_down
  strips_stop
  IFS=';' read -r -a entries <<<"$3"
  for strip in "${entries[@]}"; do
    [[ -n $strip ]] || continue
    # shellcheck disable=SC2086 # name and options are words
    strip_start $strip || return 1
  done
  if [[ " $2 " == *" noshim "* ]]; then use_hid_dll wine; else use_hid_dll shim; fi
}

run_set() {
  local set=$1 options=$2 list=$3 build index kind args count fresh=1
  count=$(tr ';' '\n' <<<"$list" | grep -c .)
  for build in $builds; do
    [[ $build == linux && " $options " == *" windows "* ]] && continue
    # A fresh set is set up again for each build: its runs end the strip.
    if ((fresh)) || [[ " $options " == *" fresh "* ]]; then
      set_up "$set" "$options" "$list" || {
        stage_fault "set $set: the strips did not come up"
        return
      }
      fresh=0
    fi
    if [[ $build != linux ]]; then
      wine_up "$set" "$count" || return
    fi
    while IFS='|' read -r _ index _ kind _ _ args _ _; do
      [[ $build == linux && $kind != run ]] && continue
      run_case "$options" "$index" "$kind" "$args" "$build"
    done < <(grep -P "^run\|[0-9]+\|\Q$set\E\|" "$w/cases")
  done
}

cases_expand "$root/tests/wine_hid/cases.txt" >"$w/cases" || {
  stage_fault "cases.txt does not read"
  exit 3
}
cp "$system64/hid.dll" "$w/shim-x64.dll"
cp "$system32/hid.dll" "$w/shim-x86.dll"
echo "@@E2E INFO guest ready at uptime $(uptime_s)"
sets=0
while IFS='|' read -r _ set options list; do
  [[ -z $only || " $only " == *" $set "* ]] || continue
  echo "@@E2E SET $set uptime=$(uptime_s)"
  run_set "$set" "$options" "$list"
  sets=$((sets + 1))
done < <(grep '^set|' "$w/cases")
((sets > 0)) || stage_fault "no set of strips ran"
wine_down
strips_stop
echo "@@E2E INFO guest done at uptime $(uptime_s)"
((stage_faults == 0)) || exit 3
