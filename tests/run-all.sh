#!/usr/bin/env bash
# Builds and runs every test of the project: the native suite, the same suite
# under AddressSanitizer + UndefinedBehaviorSanitizer, and each further stage
# (Windows under Wine, arm64 and armhf under qemu, the end-to-end run on a
# real Linux kernel, packaging, short fuzzing, the README's commands in a
# fresh Debian root). Run from anywhere; as root on a fresh Debian 12 it
# installs what it needs first.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
# Wine's prefix and the kernel cache live under HOME; a bare environment may
# not set it.
if [ -z "${HOME:-}" ]; then
  HOME=$(getent passwd "$(id -u)" | cut -d: -f6)
  export HOME=${HOME:-/tmp}
fi

bash tests/install-deps.sh || exit 1

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
passed=0
failed=0
failures=()

stage() {
  local name=$1
  shift
  local start=$SECONDS
  echo "==== stage $name"
  if "$@"; then
    passed=$((passed + 1))
    echo "==== stage $name passed ($((SECONDS - start)) s)"
  else
    failed=$((failed + 1))
    failures+=("$name")
    echo "==== stage $name FAILED ($((SECONDS - start)) s)"
  fi
}

# suite PRESET [BUILD_PRESET]: the default build preset builds the program
# alone, so its tests come from a build preset of their own.
suite() {
  local preset=$1 build=${2:-$1}
  cmake --preset "$preset" >/dev/null &&
    cmake --build --preset "$build" -j "$jobs" &&
    ctest --preset "$preset" -j "$jobs"
}

# shell_files: every shell file git tracks, *.sh and the scripts without the
# suffix whose first line names a shell.
shell_files() {
  git ls-files '*.sh'
  git ls-files -z ':!*.sh' | xargs -0 awk 'FNR == 1 && /^#!.*[/ ](ba|da)?sh( |$)/ { print FILENAME } { nextfile }'
}

format_check() {
  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror &&
    shell_files | xargs shellcheck -S warning
}

stage format format_check
stage native suite default tests
stage sanitizers suite asan
for script in tests/process/valgrind.sh tests/fuzz/run.sh tests/windows/run.sh \
  tests/cross/run.sh packaging/check-package.sh tests/e2e/run.sh tests/e2e/try_test.sh; do
  name=$(dirname "$script" | sed 's|^tests/||')
  case $script in */try_test.sh) name=e2e-try ;; esac
  [ -f "$script" ] && stage "$name" bash "$script"
done
# The package and the recipes with the real udev, logind, systemd, cron,
# labgrid, LAVA's dispatcher and Node-RED, in a guest booted with systemd on
# this machine's root: every set (TORVANEL_BOOTED_SETS picks fewer).
stage booted bash tests/booted/run.sh
# The Linux boards: their packages, and end to end on Debian's arm64 kernel
# with the arm64 programs and with the 32-bit armhf ones.
for arch in arm64 armhf; do
  stage "packaging $arch" bash packaging/check-package.sh --arch "$arch"
done
# The 32-bit programs make the same hidraw calls over uhid and usbhid, and
# the arm64 run covers usbhid's side of the kernel: uhid for them here, and
# usbfs, whose control transfers carry a pointer that the kernel's 32-bit
# compat layer translates (TORVANEL_E2E_TRANSPORTS="uhid usbhid usbfs" runs
# all three).
stage "e2e arm64 (arm64-static)" env TORVANEL_E2E_ARCH=arm64 TORVANEL_E2E_BUILD=arm64-static \
  bash tests/e2e/run.sh
stage "e2e arm64 (armhf-static)" env TORVANEL_E2E_ARCH=arm64 TORVANEL_E2E_BUILD=armhf-static \
  TORVANEL_E2E_TRANSPORTS="${TORVANEL_E2E_TRANSPORTS:-uhid usbfs}" bash tests/e2e/run.sh
# Under TCG every Wine process costs seconds: this run takes the sets that
# meet each path once (the strip with -x, the adapter and a planted DLL;
# faults; USB; the plain hid.dll). TORVANEL_WINE_HID_SETS= (empty) or
# `bash tests/wine_hid/run.sh` runs every set.
stage wine_hid env TORVANEL_WINE_HID_SETS="${TORVANEL_WINE_HID_SETS-strip faulty usb noshim}" \
  bash tests/wine_hid/run.sh
[ -f tests/fresh-machine/run.sh ] && stage fresh-machine bash tests/fresh-machine/run.sh

[ ${#failures[@]} -gt 0 ] && echo "failed stages: ${failures[*]}"
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
