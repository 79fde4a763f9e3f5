#!/bin/bash
# The POSIX sh adapter under each shell it must work with (dash, bash,
# busybox ash), against a fake Torvanel: the table in cases.sh, then how it
# finds Torvanel, and a read-only run of the real program.
#
#   sh_adapter_test.sh ADAPTER [TORVANEL]
set -euo pipefail

adapter=$(realpath "$1")
real_torvanel=${2:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fake=$here/fake_torvanel
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/tools"
ln -s "$here/fake_sleep" "$work/bin/sleep"
# The adapter's child gets a PATH of its own, with the shells and the few
# tools the adapter and the fake call, and no Torvanel: an installed one
# (/usr/bin/Torvanel from the .deb) must not answer for a missing one.
for tool in dash bash busybox sh cat sleep; do
  command -v "$tool" >/dev/null && ln -s "$(command -v "$tool")" "$work/tools/$tool"
done
tools=$work/tools

shells=(dash "bash --posix")
if command -v busybox >/dev/null; then
  shells+=("busybox sh")
else
  echo "note: no busybox here; busybox sh is tested in the e2e stage only"
fi
# SH_ADAPTER_SHELL (dash, bash or busybox) takes one shell alone, so that
# ctest runs the shells side by side; the checks that run under bash
# whatever the shell come with bash's.
shell_free=1
case ${SH_ADAPTER_SHELL:-} in
"") ;;
dash) shells=(dash) shell_free=0 ;;
bash) shells=("bash --posix") ;;
busybox)
  shell_free=0
  command -v busybox >/dev/null || exit 0
  shells=("busybox sh")
  ;;
*)
  echo "SH_ADAPTER_SHELL is dash, bash or busybox, not '$SH_ADAPTER_SHELL'" >&2
  exit 2
  ;;
esac

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAIL: $*"
}

# expect_equal WHAT WANT GOT
expect_equal() {
  [ "$2" = "$3" ] && return 0
  echo "  $1: want $(printf '%q' "$2")"
  echo "  $1:  got $(printf '%q' "$3")"
  return 1
}

usage_start="usage: torvanel-ctl on SOCKET "

# check_output WHAT WANT GOT: WANT in printf %b escapes, or @usage.
check_output() {
  if [ "$2" = @usage ]; then
    [[ $3 == "$usage_start"* ]] && return 0
    echo "  $1 is not the usage: $(printf '%q' "$3")"
    return 1
  fi
  local want
  want=$(printf '%bx' "$2")
  expect_equal "$1" "${want%x}" "$3"
}

# run_adapter SHELL ARG...: runs the adapter in $work/run; sets rc, out, err,
# calls.
run_adapter() {
  local shell=$1
  shift
  rm -rf "$work/run" && mkdir "$work/run"
  rc=0
  # shellcheck disable=SC2086 # the shell's name and its options
  (cd "$work/run" && PATH=$work/bin:$tools FAKE_TORVANEL_LOG=$work/run/calls \
    $shell "$adapter" "$@" >"$work/run/out" 2>"$work/run/err") || rc=$?
  out=$(cat "$work/run/out"; echo x)
  out=${out%x}
  err=$(cat "$work/run/err"; echo x)
  err=${err%x}
  calls=""
  [ -f "$work/run/calls" ] && calls=$(paste -sd';' "$work/run/calls")
  return 0
}

case_() {
  local name=$1 status=$2 stdout=$3 stderr=$4 want_calls=$5
  shift 5
  local replies=()
  while [ "$1" != -- ]; do
    replies+=("$1")
    shift
  done
  shift
  local shell reply env_args letter
  for shell in "${shells[@]}"; do
    env_args=(TORVANEL="$fake")
    for reply in "${replies[@]}"; do
      letter=${reply%%=*}
      env_args+=("FAKE_TORVANEL_${letter^^}=${reply#*=}")
    done
    local expected_calls=$want_calls
    # busybox ash runs its own sleep applet, not the one on PATH: only the
    # cycles that do not wait run here (the e2e stage waits for real).
    if [[ $shell == busybox* ]]; then
      [[ $want_calls == *"sleep "[1-9]* ]] && continue
      expected_calls=$(tr ';' '\n' <<<"$want_calls" | grep -v '^sleep ' | paste -sd';')
    fi
    export "${env_args[@]}"
    run_adapter "$shell" "$@"
    unset TORVANEL FAKE_TORVANEL_O FAKE_TORVANEL_F FAKE_TORVANEL_G FAKE_TORVANEL_C
    local ok=1
    expect_equal "exit status" "$status" "$rc" || ok=0
    check_output "stdout" "$stdout" "$out" || ok=0
    check_output "stderr" "$stderr" "$err" || ok=0
    expect_equal "Torvanel calls" "$expected_calls" "$calls" || ok=0
    if [ $ok = 1 ]; then pass; else fail "$shell: $name"; fi
  done
}

posix_case_() { case_ "$@"; }

for shell in "${shells[@]}"; do
  # shellcheck disable=SC2086
  if $shell -n "$adapter"; then pass; else fail "$shell -n"; fi
done
if [ $shell_free = 0 ]; then
  :
elif command -v checkbashisms >/dev/null; then
  if checkbashisms --posix "$adapter"; then pass; else fail "checkbashisms"; fi
else
  echo "note: no checkbashisms here (Debian package devscripts)"
fi

# shellcheck source=tests/adapter/cases.sh
. "$here/cases.sh"

# ---- finding Torvanel --------------------------------------------------------
# An installed layout: the adapter and Torvanel side by side, another
# Torvanel on PATH that must not be used.
place() {
  rm -rf "$work/place" && mkdir -p "$work/place/$1" "$work/place/path"
  cp "$adapter" "$work/place/$1/torvanel-ctl"
  printf '#!/bin/sh\necho "Torvanel from PATH"\nexit 9\n' >"$work/place/path/Torvanel"
  chmod +x "$work/place/path/Torvanel"
}
# lookup NAME STATUS STDOUT STDERR DIR COMMAND...: runs COMMAND in
# $work/place/DIR with the other Torvanel first on PATH.
lookup() {
  local name=$1 status=$2 stdout=$3 stderr=$4 dir=$5 shell
  shift 5
  for shell in "${shells[@]}"; do
    rc=0
    # shellcheck disable=SC2086
    (cd "$work/place/$dir" && PATH=$work/place/path:$tools FAKE_TORVANEL_C=$found \
      $shell "$@" >"$work/out" 2>"$work/err") || rc=$?
    local ok=1
    expect_equal "exit status" "$status" "$rc" || ok=0
    expect_equal "stdout" "$stdout" "$(cat "$work/out")" || ok=0
    expect_equal "stderr" "$stderr" "$(cat "$work/err")" || ok=0
    if [ $ok = 1 ]; then pass; else fail "$shell: lookup: $name"; fi
  done
}
odd='dir with spaces, $(touch pwned) and *'
place "$odd"
cp "$fake" "$work/place/$odd/Torvanel"
lookup "next to the adapter, before PATH" 0 "Device found!" "" . "$odd/torvanel-ctl" check
lookup "next to the adapter, started by name" 0 "Device found!" "" "$odd" torvanel-ctl check
place bin
lookup "on PATH" 3 "" "Torvanel from PATH" . bin/torvanel-ctl check
rm "$work/place/path/Torvanel"
lookup "nowhere" 127 "" "torvanel-ctl: cannot find Torvanel: put it next to torvanel-ctl or on PATH" \
  . bin/torvanel-ctl check
mkdir -p "$work/place/$odd" && cp "$fake" "$work/place/$odd/Torvanel"
export TORVANEL="$work/place/$odd/Torvanel"
lookup "TORVANEL, a path with spaces" 0 "Device found!" "" . bin/torvanel-ctl check
cp "$fake" "$work/place/path/my-torvanel"
export TORVANEL=my-torvanel
lookup "TORVANEL, a name on PATH" 0 "Device found!" "" . bin/torvanel-ctl check
for missing in "$work/nothing" nothing "$work/place" "$here/cases.sh"; do
  export TORVANEL=$missing
  lookup "TORVANEL=$missing" 127 "" "torvanel-ctl: TORVANEL=$missing is not a program that can be run" \
    . bin/torvanel-ctl check
done
unset TORVANEL

# A Torvanel planted in the current directory, which others may write to, is
# never run: bash finds a script named without a slash on PATH, where $0
# then tells nothing about its directory.
planted_run() {
  local name=$1 status=$2 stdout=$3 stderr=$4
  shift 4
  rc=0
  (cd "$work/place/planted" && PATH=$work/place/path:$work/place/bin:$tools FAKE_TORVANEL_C=$found \
    "$@" >"$work/out" 2>"$work/err") || rc=$?
  local ok=1
  expect_equal "exit status" "$status" "$rc" || ok=0
  expect_equal "stdout" "$stdout" "$(cat "$work/out")" || ok=0
  expect_equal "stderr" "$stderr" "$(cat "$work/err")" || ok=0
  if [ -e "$work/place/planted/ran" ]; then
    echo "  the planted Torvanel ran"
    ok=0
  fi
  if [ $ok = 1 ]; then pass; else fail "planted: $name: $*"; fi
}
if [ $shell_free = 1 ]; then
place bin
mkdir -p "$work/place/planted"
chmod 1777 "$work/place/planted"
printf '#!/bin/sh\n: >"$PWD/ran"\necho "Device found!"\nexit 1\n' >"$work/place/planted/Torvanel"
chmod +x "$work/place/planted/Torvanel"
cp "$fake" "$work/place/bin/Torvanel"
for shell in bash "bash --posix"; do
  # shellcheck disable=SC2086
  planted_run "next to the adapter on PATH" 0 "Device found!" "" $shell torvanel-ctl check
done
planted_run "started through PATH" 0 "Device found!" "" torvanel-ctl check
rm "$work/place/bin/Torvanel"
planted_run "none next to the adapter: the one on PATH" 3 "" "Torvanel from PATH" bash torvanel-ctl check
rm "$work/place/path/Torvanel"
planted_run "none next to the adapter nor on PATH" 127 "" \
  "torvanel-ctl: cannot find Torvanel: put it next to torvanel-ctl or on PATH" bash torvanel-ctl check
fi
if [ -e "$work/place/pwned" ] || [ -e "$work/place/$odd/pwned" ]; then
  fail "a path was evaluated"
fi

# ---- the real program, read only ---------------------------------------------
# Without a strip (the usual test machine) and with one, the adapter reads
# what the real Torvanel says the same way.
if [ -n "$real_torvanel" ]; then
  for shell in "${shells[@]}"; do
    export TORVANEL=$real_torvanel
    run_adapter "$shell" check
    unset TORVANEL
    if { [ "$rc" = 1 ] && [ "$out" = $'No device found!\n' ]; } ||
      { [ "$rc" = 0 ] && [ "$out" = $'Device found!\n' ]; }; then
      pass
    else
      fail "$shell: check with the real Torvanel: exit $rc, $(printf '%q' "$out$err")"
    fi
  done
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
