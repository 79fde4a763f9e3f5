#!/bin/bash
# The package and the recipes with the real tools: boots Debian's kernel
# under QEMU (the recipe of tests/e2e/vm.sh) with systemd as PID 1 on this
# machine's own root (read-only over 9p, under an overlay with a tmpfs upper
# layer), installs the freshly built .deb there with dpkg, plugs in virtual
# strips, and lets the real systemd-udevd, logind, systemd, cron,
# labgrid's ExternalPowerDriver, LAVA's dispatcher and Node-RED work on them
# (guest/checks.sh). The guest's tools are this machine's packages:
# tests/install-deps.sh installs them; Node-RED comes from the npm registry
# into the cache (fetch_node_red.sh).
#
# Exit status: 0 all passed, 1 a check failed, 2 the VM timed out, 3 the
# stage broke off (no guest, no package, a missing tool).
#
# Environment: TORVANEL_E2E_CACHE and TORVANEL_E2E_ACCEL as for
# tests/e2e/run.sh; TORVANEL_BOOTED_TIMEOUT (seconds for the VM, default
# 900); TORVANEL_BOOTED_SETS (the checks to run, default all: boot access
# systemd package cron labgrid lava nodered; the boot and shutdown of
# torvanel-socket@2 always run).
set -uo pipefail

# shellcheck source=tests/e2e/host_root.sh
. "$(dirname "${BASH_SOURCE[0]}")/../e2e/host_root.sh"
host_root_begin booted
here=$root/tests/booted
vm_timeout=${TORVANEL_BOOTED_TIMEOUT:-900}
sets=${TORVANEL_BOOTED_SETS:-access systemd package cron labgrid lava nodered}

# ---- what the host needs: the guest runs this machine's programs ------------------
missing=()
wanted() { [[ " $sets " == *" $1 "* ]]; }
recipe_packages=()
wanted lava && recipe_packages+=(lava-dispatcher)
wanted nodered && recipe_packages+=(curl)
for p in systemd udev cron acl dbus libpam-systemd python3-labgrid cmake g++ dpkg-dev "${recipe_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
((${#missing[@]} == 0)) || stage_failed "missing packages (bash tests/install-deps.sh as root installs them): ${missing[*]}"
# Node-RED from the npm registry, installed once into the cache; the guest
# runs it from there with this machine's node.
node_red=""
if wanted nodered; then
  command -v node >/dev/null || stage_failed "node is missing (bash tests/install-deps.sh as root installs it)"
  node_red=$(bash "$here/fetch_node_red.sh" "$cache") || stage_failed "cannot install Node-RED"
fi

# ---- the package and the static programs ----------------------------------------------
pkg=$work/package
log "building the .deb (packaging/build-deb.sh) and the static Torvanel and virtual_strip"
if ! { bash "$root/packaging/build-deb.sh" --build-dir "$pkg" &&
  cmake --preset static && cmake --build --preset static -j "$jobs" --target Torvanel virtual_strip; } >"$work/build.log" 2>&1; then
  stage_failed "the build failed" "$work/build.log"
fi
deb=$(ls "$pkg"/torvanel_*.deb 2>/dev/null | head -n 1)
[[ -f $deb ]] || stage_failed "cpack made no .deb" "$work/build.log"

# ---- the kernel and the initramfs ------------------------------------------------------
host_root_stage
log "kernel $VM_RELEASE, package ${deb##*/}"
cp "$here/guest/pid1.sh" "$stage/e2e/pid1.sh"
# The USB cells: the endpoint variant (usbhid and hidraw), and the real
# strip's descriptors (usbfs) where the virtual strip and the Linux build
# have them.
usb_cells="usb-endpoint" usb_endpoint="--transport usb" usb_real=""
if "$root/build/static/tools/virtual_strip/virtual_strip" --help 2>&1 | grep -q -- '--endpoint'; then
  usb_cells="usb-endpoint usb-real" usb_endpoint="--transport usb --endpoint" usb_real="--transport usb"
fi
printf 'ROOT=%q\nDEB=%q\nBUILD=%q\nSTATIC=%q\nSETS=%q\nUSB_CELLS=%q\nUSB_ENDPOINT_OPTIONS=%q\nUSB_REAL_OPTIONS=%q\nNODE_RED=%q\n' \
  "$root" "$deb" "$pkg" "$root/build/static" "$sets" "$usb_cells" "$usb_endpoint" "$usb_real" "$node_red" >"$stage/e2e/config"

# ---- the boot ----------------------------------------------------------------------------
VM_MEMORY=2G
VM_SMP=2
host_root_boot "$vm_timeout"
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
