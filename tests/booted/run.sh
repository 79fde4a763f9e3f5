#!/bin/bash
# The package and the recipes with the real tools: boots Debian's kernel
# under QEMU (the recipe of tests/e2e/vm.sh) with systemd as PID 1 on this
# machine's own root (read-only over 9p, under an overlay with a tmpfs upper
# layer), installs the freshly built .deb there with dpkg, plugs in virtual
# strips, and lets the real systemd-udevd, logind, systemd, cron and
# labgrid's ExternalPowerDriver work on them (guest/checks.sh). The guest's
# tools are this machine's packages: tests/install-deps.sh installs them.
#
# Exit status: 0 all passed, 1 a check failed, 2 the VM timed out, 3 the
# stage broke off (no guest, no package, a missing tool).
#
# Environment: TORVANEL_E2E_CACHE and TORVANEL_E2E_ACCEL as for
# tests/e2e/run.sh; TORVANEL_BOOTED_TIMEOUT (seconds for the VM, default
# 900); TORVANEL_BOOTED_SETS (the checks to run, default all: boot access
# systemd package cron labgrid; the boot and shutdown of torvanel-socket@2
# always run).
set -uo pipefail

started=$(date +%s.%N)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
here=$root/tests/booted
work=$root/build/booted
cache=${TORVANEL_E2E_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/torvanel-e2e}
vm_timeout=${TORVANEL_BOOTED_TIMEOUT:-900}
sets=${TORVANEL_BOOTED_SETS:-access systemd package cron labgrid}

log() { printf 'booted: %s\n' "$*"; }
elapsed() { awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }
finish() {
  log "elapsed $(elapsed) s"
  exit "$1"
}
stage_failed() {
  log "STAGE FAILURE: $1"
  [[ -n ${2:-} && -f $2 ]] && tail -n "${3:-30}" "$2" | sed 's/^/    /'
  finish 3
}

# ---- what the host needs: the guest runs this machine's programs ------------------
. "$root/tests/e2e/vm.sh"
vm_host_packages || stage_failed "the VM's host packages are missing"
missing=()
for p in systemd udev cron acl dbus libpam-systemd python3-labgrid usbutils cmake g++ dpkg-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
((${#missing[@]} == 0)) || stage_failed "missing packages (bash tests/install-deps.sh as root installs them): ${missing[*]}"

# ---- the package and the static programs ----------------------------------------------
jobs=$(nproc)
((jobs > 8)) && jobs=8
mkdir -p "$work"
cd "$root"
pkg=$work/package
log "building the .deb (packaging/build-deb.sh) and the static Torvanel and virtual_strip"
if ! { bash "$root/packaging/build-deb.sh" --build-dir "$pkg" &&
  cmake --preset static && cmake --build --preset static -j "$jobs" --target Torvanel virtual_strip; } >"$work/build.log" 2>&1; then
  stage_failed "the build failed" "$work/build.log"
fi
deb=$(ls "$pkg"/torvanel_*.deb 2>/dev/null | head -n 1)
[[ -f $deb ]] || stage_failed "cpack made no .deb" "$work/build.log"

# ---- the kernel and the initramfs ------------------------------------------------------
vm_kernel "$cache" || stage_failed "no kernel"
log "kernel $VM_RELEASE, package ${deb##*/}"
VM_MODULES=("${VM_HOST_ROOT_MODULES[@]}" "${VM_MODULES[@]}")
stage=$(vm_stage "$work") || stage_failed "cannot make the initramfs"
out=$work/out
rm -rf "$out"
mkdir -p "$out"
cp "$here/guest/pid1.sh" "$stage/e2e/pid1.sh"
# The USB cells: the endpoint variant (usbhid and hidraw), and the real
# strip's descriptors (usbfs) where the virtual strip and the Linux build
# have them.
usb_cells="usb-endpoint" usb_endpoint="--transport usb" usb_real=""
if "$root/build/static/tools/virtual_strip/virtual_strip" --help 2>&1 | grep -q -- '--endpoint'; then
  usb_cells="usb-endpoint usb-real" usb_endpoint="--transport usb --endpoint" usb_real="--transport usb"
fi
printf 'ROOT=%q\nDEB=%q\nBUILD=%q\nSTATIC=%q\nSETS=%q\nUSB_CELLS=%q\nUSB_ENDPOINT_OPTIONS=%q\nUSB_REAL_OPTIONS=%q\n' \
  "$root" "$deb" "$pkg" "$root/build/static" "$sets" "$usb_cells" "$usb_endpoint" "$usb_real" >"$stage/e2e/config"
vm_pack "$stage" "$work/initrd.gz"

# ---- the boot ----------------------------------------------------------------------------
VM_MEMORY=2G
VM_SMP=2
VM_QEMU_ARGS=(
  -fsdev local,id=root,path=/,security_model=none,readonly=on,multidevs=remap
  -device virtio-9p-pci,fsdev=root,mount_tag=root
  -fsdev "local,id=out,path=$out,security_model=none,multidevs=remap"
  -device virtio-9p-pci,fsdev=out,mount_tag=out
)
console=$work/console.log
vm_boot "$work/initrd.gz" "$console" "$vm_timeout"
tr -d '\r' <"$console" >"$work/console.txt"
log "boot, checks and shutdown took $VM_BOOT_S s under $VM_ACCEL"

# ---- the verdicts --------------------------------------------------------------------------
grep -E '^@@E2E (FATAL|INFO) ' "$work/console.txt" | sed 's/^@@E2E /    /'
((VM_QEMU_RC == 124 || VM_QEMU_RC == 137)) && {
  log "TIMEOUT: the VM did not finish within $vm_timeout s; the console's last lines:"
  tail -n 30 "$work/console.txt"
  finish 2
}
grep -q '^@@E2E FATAL ' "$work/console.txt" && stage_failed "the guest did not start its checks" "$work/console.txt"
[[ -f $out/results ]] || stage_failed "the guest wrote no results" "$work/console.txt" 40
# What the strip of the boot saw last: socket 2 switched off at the guest's
# own shutdown, after the checks left it on.
bash "$here/guest/after_shutdown.sh" "$out" >>"$out/results"
sed -n 's/^@@E2E \(PASS\|FAIL\) /\1 /p; s/^@@E2E INFO /     /p' "$out/results"
passed=$(grep -c '^@@E2E PASS ' "$out/results")
failed=$(grep -c '^@@E2E FAIL ' "$out/results")
echo "$passed passed, $failed failed"
if ! grep -q '^@@E2E DONE' "$out/results"; then
  log "the checks broke off; the console's last lines:"
  tail -n 30 "$work/console.txt"
  finish 3
fi
((failed == 0 && passed > 0)) || finish 1
finish 0
