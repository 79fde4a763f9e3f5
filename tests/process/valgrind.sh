#!/usr/bin/env bash
# The built executable's runs as a user makes them, under valgrind memcheck:
# no invalid access, no uninitialised use, no leak.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
binary=build/default/Torvanel
[ -x "$binary" ] || { echo "valgrind: $binary is not built"; exit 1; }

long=$(head -c 100000 /dev/zero | tr '\0' x)
passed=0
failed=0
check() {
  LANG=C valgrind -q --error-exitcode=99 --leak-check=full \
    --show-leak-kinds=all --errors-for-leak-kinds=all "$binary" "$@" >/dev/null
  local rc=$?
  # Torvanel's own exit codes are 0 to 2; 99 is valgrind's.
  if [ "$rc" -le 2 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "valgrind: errors (exit $rc) in: Torvanel ${1:0:20}"
  fi
}

check
check -c
check -x
check -o 1
check -g 4 extra
check -q 1
check -o abc
check "$long" 1
check $'-\xff\xfe' 1
echo "valgrind: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
