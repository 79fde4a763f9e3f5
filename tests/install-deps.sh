#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, when it is missing.
# Needs root for apt-get; without root it only names what is missing.
set -euo pipefail
# The booted guest (tests/booted) runs this machine's own root under systemd:
# its udev, logind, cron and labgrid are the packages installed here.

packages=(
  cmake g++ make libgtest-dev googletest clang-format shellcheck
  clang libclang-rt-14-dev valgrind
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine wine64
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user-static
  qemu-system-x86 busybox-static cpio kmod
  dpkg-dev lintian file zip unzip mandoc man-db groff-base devscripts
  debootstrap git
  systemd dbus libpam-systemd udev cron acl python3-labgrid
  # The board-farm and home-automation recipes there: LAVA's dispatcher
  # (without its Recommends, which would bring a farm's servers), and curl
  # for the Node-RED flow's endpoints.
  lava-dispatcher curl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
# Node-RED (from the npm registry, tests/booted) needs node and npm: Debian's
# where neither command is there (a machine may have a node of its own).
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
# 32-bit Wine runs the x86 build's tests; it needs the i386 architecture.
want_wine32=1
dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'ok installed' && want_wine32=0

if [ ${#missing[@]} -eq 0 ] && [ $want_wine32 -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (run as root to install): ${missing[*]} $([ $want_wine32 -eq 1 ] && echo wine32:i386)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if [ $want_wine32 -eq 1 ]; then
  dpkg --add-architecture i386
  missing+=(wine32:i386)
fi
# apt refuses rather than waits when another apt holds its lists: our runs
# take turns on a lock of their own (.ci/run takes the same).
exec {apt_lock}>/run/lock/torvanel-apt.lock
flock "$apt_lock"
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
