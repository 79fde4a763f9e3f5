#!/bin/bash
# The batch adapter under Wine's cmd against a fake Torvanel.exe: the table
# in tests/adapter/cases.sh, command lines that try to smuggle a command in
# through the arguments, how it finds Torvanel.exe, and the real program
# without a strip. All cases run in one cmd, each through `cmd /c` as Task
# Scheduler starts a batch file.
#
#   batch_adapter_test.sh PREFIX ADAPTER.bat FAKE_TORVANEL.exe [TORVANEL.exe]
set -euo pipefail

prefix=$(realpath "$1")
adapter=$2
fake=$3
real=${4:-}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# C:\torvanel-ctl-test in the prefix: the adapter with the fake next to it.
unix_dir=$prefix/drive_c/torvanel-ctl-test
dir='C:\torvanel-ctl-test'
rm -rf "$unix_dir"
mkdir -p "$unix_dir/out" "$unix_dir/alone"
cp "$adapter" "$unix_dir/torvanel-ctl.bat"
cp "$adapter" "$unix_dir/alone/torvanel-ctl.bat"
cp "$fake" "$unix_dir/Torvanel.exe"
[ -n "$real" ] && cp "$real" "$unix_dir/real-Torvanel.exe"

names=()
kinds=()
statuses=()
stdouts=()
stderrs=()
want_calls=()
runner=$'@echo off\r\nsetlocal DisableDelayedExpansion\r\n'

# add KIND NAME STATUS STDOUT STDERR CALLS COMMAND_LINE [SET_LINE...]
add() {
  local i=${#names[@]}
  kinds+=("$1")
  names+=("$2")
  statuses+=("$3")
  stdouts+=("$4")
  stderrs+=("$5")
  want_calls+=("$6")
  local command=$7
  shift 7
  local letter line
  for letter in O F G C; do runner+="set \"FAKE_TORVANEL_$letter=\""$'\r\n'; done
  runner+="set \"TORVANEL=\""$'\r\n'
  for line in "$@"; do runner+="$line"$'\r\n'; done
  runner+="set \"FAKE_TORVANEL_LOG=$dir\\out\\$i.calls\""$'\r\n'
  runner+="cmd /c $command >$dir\\out\\$i.out 2>$dir\\out\\$i.err"$'\r\n'
  # "echo N>file" would redirect handle N.
  runner+="set tc_rc=%ERRORLEVEL%"$'\r\n'
  runner+=">$dir\\out\\$i.rc echo rc=%tc_rc%"$'\r\n'
}

# The table, as the batch adapter tells it: all of Torvanel's lines go to
# standard output (it has no way to hold them back), the adapter's own to
# standard error.
case_() {
  local name=$1 status=$2 stdout=$3 stderr=$4 calls=$5
  shift 5
  local sets=() reply letter
  while [ "$1" != -- ]; do
    letter=${1%%=*}
    reply=${1#*=}
    [[ $reply == *[\"%^]* ]] && { echo "reply not writable in a batch file: $reply" >&2; exit 1; }
    sets+=("set \"FAKE_TORVANEL_${letter^^}=$reply\"")
    shift
  done
  shift
  local arg
  for arg in "$@"; do
    # Arguments with cmd's special characters are the smuggling cases below.
    [[ $arg =~ ^[A-Za-z0-9+._-]+$ ]] || return 0
  done
  # Only Torvanel's output tells that it said nothing; the wait is ping's,
  # not logged, and long waits are not taken here.
  [[ $name == *"says nothing"* ]] && return 0
  [[ $calls =~ sleep\ ([0-9]+) ]] && [ "${BASH_REMATCH[1]}" -gt 5 ] && return 0
  calls=$(tr ';' '\n' <<<"$calls" | grep -v '^sleep ' | paste -sd';')
  if [[ $stderr != torvanel-ctl:* && $stderr != @usage ]]; then
    stdout=$stdout$stderr
    stderr=""
  fi
  add table "$name" "$status" "$stdout" "$stderr" "$calls" "$dir\\torvanel-ctl.bat $*" "${sets[@]}"
}
# The POSIX adapter's own cases: error 5 does not come from Windows' HID class.
posix_case_() { :; }
# shellcheck source=tests/adapter/cases.sh
. "$root/tests/adapter/cases.sh"

# Command lines as a caller's cmd passes them on: each must be refused with
# status 2, without running Torvanel.exe or anything else.
pwned="$dir\\pwned"
smuggled=(
  "on 1\"&echo pwned>$pwned&\""
  "on \"1&echo pwned>$pwned\""
  "off 1\"|echo pwned>$pwned|\""
  "on \"1\""
  "on \"\""
  "on 1^^^^"
  "on 1^^^^ 2"
  "state \"1 2\""
  "state 1,2"
  "state !tc_socket!"
  "cycle 2 \"5&echo pwned>$pwned\""
  "cycle 2 5\"&echo pwned>$pwned&\""
  "cycle 2 5^^^^"
  "cycle 2 1e3"
  "cycle 2 3601"
  "cycle 2 !tc_seconds!"
  "\"on\" 1"
  "\"\" 1"
  "check \"\""
)
for line in "${smuggled[@]}"; do
  add smuggled "$line" 2 "" "torvanel-ctl: " "" "$dir\\torvanel-ctl.bat $line" \
    "set \"FAKE_TORVANEL_O=1 Socket 1 is now switched on.\\n\"" \
    "set \"FAKE_TORVANEL_G=1 Socket 1 has status 1. (1 = on, 2 = off)\\n\""
done

# Finding Torvanel.exe.
add lookup "nowhere" 127 "" \
  "torvanel-ctl: cannot find Torvanel.exe: put it next to torvanel-ctl.bat or on PATH\n" "" \
  "$dir\\alone\\torvanel-ctl.bat check"
add lookup "TORVANEL, a path" 0 "Device found!\n" "" "-c" "$dir\\alone\\torvanel-ctl.bat check" \
  "set \"FAKE_TORVANEL_C=1 Device found!\\n\"" "set \"TORVANEL=$dir\\Torvanel.exe\""
add lookup "TORVANEL, no such file" 127 "" \
  "torvanel-ctl: TORVANEL=${dir//\\/\\\\}\\\\missing.exe is not a program that can be run\n" "" \
  "$dir\\torvanel-ctl.bat check" "set \"TORVANEL=$dir\\missing.exe\""
# A Torvanel.exe planted in the current directory, which cmd searches first
# for a program named without a path, is never run.
mkdir -p "$unix_dir/planted"
cp "$fake" "$unix_dir/planted/Torvanel.exe"
in_planted="cd /d $dir\\planted^&^&"
add lookup "planted in the current directory, none next to the adapter" 127 "" \
  "torvanel-ctl: cannot find Torvanel.exe: put it next to torvanel-ctl.bat or on PATH\n" "" \
  "$in_planted $dir\\alone\\torvanel-ctl.bat check" "set \"FAKE_TORVANEL_C=1 Device found!\\n\""
add lookup "planted in the current directory, TORVANEL a name on no PATH" 127 "" \
  "torvanel-ctl: TORVANEL=Torvanel.exe is not a program that can be run\n" "" \
  "$in_planted $dir\\alone\\torvanel-ctl.bat check" "set \"FAKE_TORVANEL_C=1 Device found!\\n\"" \
  "set \"TORVANEL=Torvanel.exe\""
add lookup "TORVANEL, a name on PATH" 0 "Device found!\n" "" "-c" \
  "set \"PATH=$dir;%PATH%\"^&^& $dir\\alone\\torvanel-ctl.bat check" \
  "set \"FAKE_TORVANEL_C=1 Device found!\\n\"" "set \"TORVANEL=Torvanel.exe\""
if [ -n "$real" ]; then
  # Wine lists no strip.
  add lookup "the real Torvanel.exe" 1 "No device found!\n" "" "" "$dir\\torvanel-ctl.bat check" \
    "set \"TORVANEL=$dir\\real-Torvanel.exe\""
fi

# The Task Scheduler recipe: each /tr command as the scheduler starts it,
# with the adapter and the fake in C:\Torvanel.
recipe=$root/packaging/examples/torvanel-tasks.cmd
rm -rf "$prefix/drive_c/Torvanel"
mkdir -p "$prefix/drive_c/Torvanel"
cp "$adapter" "$prefix/drive_c/Torvanel/torvanel-ctl.bat"
cp "$fake" "$prefix/drive_c/Torvanel/Torvanel.exe"
tasks=0
while IFS= read -r command; do
  tasks=$((tasks + 1))
  read -r _ task socket _ <<<"$command"
  case $task in
  on) add recipe "schtasks /tr $command" 0 "Socket $socket is now switched on.\n" "" "-o $socket" "$command" \
    "set \"FAKE_TORVANEL_O=1 Socket $socket is now switched on.\\n\"" ;;
  off) add recipe "schtasks /tr $command" 0 "Socket $socket is now switched off.\n" "" "-f $socket" "$command" \
    "set \"FAKE_TORVANEL_F=2 Socket $socket is now switched off.\\n\"" ;;
  cycle) add recipe "schtasks /tr $command" 0 "Socket $socket is now switched off.\nSocket $socket is now switched on.\n" \
    "" "-f $socket;-o $socket" "$command" \
    "set \"FAKE_TORVANEL_F=2 Socket $socket is now switched off.\\n\"" \
    "set \"FAKE_TORVANEL_O=1 Socket $socket is now switched on.\\n\"" ;;
  *) echo "unexpected task in $recipe: $command" >&2; exit 1 ;;
  esac
done < <(tr -d '\r' <"$recipe" | grep '^schtasks ' | sed -n 's|.* /tr "\([^"]*\)"$|\1|p')
if [ "$tasks" -ne "$(tr -d '\r' <"$recipe" | grep -c '^schtasks ')" ] || [ "$tasks" -eq 0 ]; then
  echo "not every schtasks line of $recipe ends in a plain /tr \"...\"" >&2
  exit 1
fi

printf '%s' "$runner" >"$unix_dir/runner.bat"
"$root/cmake/wine-run.sh" "$prefix" cmd /c "$dir\\runner.bat"

passed=0
failed=0
# Compared without the trailing line breaks, which cmd's echo adds.
read_file() { tr -d '\r' <"$1" 2>/dev/null || true; }
for i in "${!names[@]}"; do
  out=$(read_file "$unix_dir/out/$i.out")
  err=$(read_file "$unix_dir/out/$i.err")
  rc=$(read_file "$unix_dir/out/$i.rc")
  rc=${rc#rc=}
  calls=$(paste -sd';' "$unix_dir/out/$i.calls" 2>/dev/null | tr -d '\r' || true)
  problems=()
  [ "$rc" = "${statuses[i]}" ] || problems+=("exit status $rc, want ${statuses[i]}")
  want_out=$(printf '%b' "${stdouts[i]}")
  want_err=$(printf '%b' "${stderrs[i]}")
  case ${kinds[i]} in
  smuggled)
    # Wine's cmd expands !value! before it parses an if, and says
    # "Syntax error" for a quote in the value; Windows' cmd does not.
    grep -q "^$want_err" <<<"$err" || problems+=("stderr $(printf '%q' "$err")")
    [ -z "$out" ] || problems+=("stdout $(printf '%q' "$out")")
    ;;
  *)
    if [ "${stdouts[i]}" = @usage ]; then
      [[ $out == "usage: torvanel-ctl on SOCKET "* ]] || problems+=("stdout is not the usage: $(printf '%q' "$out")")
    elif [ "$out" != "$want_out" ]; then
      problems+=("stdout $(printf '%q' "$out"), want $(printf '%q' "$want_out")")
    fi
    if [ "${stderrs[i]}" = @usage ]; then
      [[ $err == "usage: torvanel-ctl on SOCKET "* ]] || problems+=("stderr is not the usage: $(printf '%q' "$err")")
    elif [ "$err" != "$want_err" ]; then
      problems+=("stderr $(printf '%q' "$err"), want $(printf '%q' "$want_err")")
    fi
    ;;
  esac
  [ "$calls" = "${want_calls[i]}" ] || problems+=("Torvanel calls '$calls', want '${want_calls[i]}'")
  if [ ${#problems[@]} -eq 0 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: ${kinds[i]}: ${names[i]}"
    printf '  %s\n' "${problems[@]}"
  fi
done
if [ -e "$unix_dir/pwned" ]; then
  failed=$((failed + 1))
  echo "FAIL: a smuggled command ran"
fi
echo "batch adapter: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
