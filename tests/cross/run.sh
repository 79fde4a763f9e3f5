#!/usr/bin/env bash
# The Linux boards: builds for arm64 and armhf with Debian's cross
# compilers, runs the whole native test suite for each under qemu's
# user-mode emulation, and builds the static programs for each.
#
#   bash tests/cross/run.sh [arm64|armhf]...    (default: both)
#
# As root it installs what it needs with apt-get.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root" || exit 1

arches=("$@")
[ ${#arches[@]} -eq 0 ] && arches=(arm64 armhf)
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

log() { printf 'cross: %s\n' "$*"; }

needed=(cmake make googletest qemu-user-static binutils)
for arch in "${arches[@]}"; do
  case $arch in
  arm64) needed+=(g++-aarch64-linux-gnu) ;;
  armhf) needed+=(g++-arm-linux-gnueabihf) ;;
  *) echo "usage: $0 [arm64|armhf]..." >&2; exit 2 ;;
  esac
done
missing=()
for p in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    log "missing packages (run as root to install them): ${missing[*]}"
    exit 1
  fi
  log "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=300 update -q &&
    apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends "${missing[@]}" ||
    exit 1
fi

failed=()
# check NAME COMMAND...: runs one step, records it when it fails.
check() {
  local name=$1
  shift
  local start=$SECONDS
  if "$@"; then
    log "ok   $name ($((SECONDS - start)) s)"
  else
    log "FAIL $name ($((SECONDS - start)) s)"
    failed+=("$name")
  fi
}

# build PRESET: configures and builds, shows the log's end when it fails.
build() {
  if ! { cmake --preset "$1" >/dev/null &&
    cmake --build --preset "$1" -j "$jobs" >"build/$1.build.log" 2>&1; }; then
    tail -n 40 "build/$1.build.log"
    return 1
  fi
}

suite() {
  build "$1" && ctest --preset "$1" -j "$jobs" --no-tests=error
}

# static_programs ARCH MACHINE QEMU_ARCH: the static preset's programs, linked
# statically for the target's machine, and the program runs there.
static_programs() {
  local preset=$1-static machine=$2 program
  build "$preset" || return 1
  for program in Torvanel tools/virtual_strip/virtual_strip tests/e2e/e2e_exec; do
    readelf -h "build/$preset/$program" | grep -q "Machine: *$machine" ||
      { echo "$program is not built for $machine"; return 1; }
    if readelf -l "build/$preset/$program" | grep -q 'program interpreter'; then
      echo "$program is not linked statically"
      return 1
    fi
  done
  # Without a C library to load: no -L.
  local out rc=0
  out=$("qemu-$3-static" "build/$preset/Torvanel") || rc=$?
  if [ "$rc" -ne 0 ] || [[ $out != *"Torvanel is used to control"* ]]; then
    printf 'Torvanel exited %s:\n%s\n' "$rc" "$out"
    return 1
  fi
}

mkdir -p build
for arch in "${arches[@]}"; do
  case $arch in
  arm64) machine=AArch64 qemu=aarch64 ;;
  armhf) machine=ARM qemu=arm ;;
  esac
  check "$arch: build and test suite under qemu-$qemu" suite "$arch"
  check "$arch: static programs" static_programs "$arch" "$machine" "$qemu"
done

if [ ${#failed[@]} -gt 0 ]; then
  log "failed: ${failed[*]}"
  exit 1
fi
log "all passed"
