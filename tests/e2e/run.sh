#!/bin/bash
# End to end on a real Linux kernel: builds the static Torvanel and
# virtual_strip, boots Debian's kernel (linux-image-amd64) under QEMU with
# them in an initramfs (the recipe of vm.sh), runs every scenario of
# guest/scenarios.sh, guest/contention.sh, guest/replug.sh, guest/load.sh and
# guest/pipes.sh once per transport of the virtual strip in that one boot,
# and reads the verdicts from the serial console.
#
# Exit status: 0 all passed, 1 a scenario failed, 2 the VM timed out,
# 3 the run broke off (no end marker, QEMU or set-up failure).
#
# Environment: TORVANEL_E2E_ARCH (amd64, the default, or arm64: a
# qemu-system-aarch64 virt machine with Debian's arm64 kernel, always under
# TCG here), TORVANEL_E2E_BUILD (the static preset whose programs run in the
# guest: static on amd64; arm64-static, the default, or armhf-static on
# arm64), TORVANEL_E2E_CACHE (kernel cache; default
# ${XDG_CACHE_HOME:-$HOME/.cache}/torvanel-e2e), TORVANEL_E2E_TIMEOUT
# (seconds for the VM, default 480), TORVANEL_E2E_ACCEL (kvm or tcg; default
# kvm when /dev/kvm is writable and the guest is the host's kind),
# TORVANEL_E2E_TRANSPORTS (the cells to run, default "uhid usbhid usbfs":
# hidraw over uhid; a USB strip with an interrupt endpoint, hidraw over
# usbhid; a USB strip as the real one, usbfs; see
# guest/transport_differences.sh).
set -euo pipefail

started=$(date +%s.%N)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
here=$root/tests/e2e
cache=${TORVANEL_E2E_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/torvanel-e2e}
vm_timeout=${TORVANEL_E2E_TIMEOUT:-480}
transports=${TORVANEL_E2E_TRANSPORTS:-uhid usbhid usbfs}
for cell in $transports; do
  # shellcheck disable=SC2194 # the list is the word, the cell the pattern
  case " uhid usbhid usbfs " in
  *" $cell "*) ;;
  *)
    printf 'e2e: no transport %s (uhid, usbhid, usbfs)\n' "$cell"
    exit 3
    ;;
  esac
done
arch=${TORVANEL_E2E_ARCH:-amd64}

log() { printf 'e2e: %s\n' "$*"; }
elapsed() { awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }
finish() {
  log "elapsed $(elapsed) s"
  exit "$1"
}

# ---- what the host needs ---------------------------------------------------
. "$here/vm.sh"
vm_arch "$arch" || finish 3
preset=${TORVANEL_E2E_BUILD:-${VM_BUILDS[0]}}
if [[ " ${VM_BUILDS[*]} " != *" $preset "* ]]; then
  log "TORVANEL_E2E_BUILD for $arch is one of ${VM_BUILDS[*]}, not '$preset'"
  finish 3
fi
# One work directory per machine and build: they can run side by side.
work=$root/build/e2e
[[ $arch == amd64 ]] || work=$work-$arch
[[ $preset == "${VM_BUILDS[0]}" ]] || work=$work-${preset%-static}
vm_host_packages || finish 3

# ---- the static binaries ---------------------------------------------------
log "building the static binaries (preset $preset)"
cd "$root"
mkdir -p "$root/build"
if ! { cmake --preset "$preset" >/dev/null &&
  cmake --build --preset "$preset" -j 8 --target Torvanel virtual_strip e2e_exec e2e_attributes e2e_feature e2e_hold e2e_flock e2e_swarm >"$work.build.log" 2>&1; }; then
  tail -n 30 "$work.build.log" 2>/dev/null || true
  log "build failed"
  finish 3
fi
bin=$root/build/$preset
for program in Torvanel tools/virtual_strip/virtual_strip tests/e2e/e2e_exec tests/e2e/e2e_attributes tests/e2e/e2e_feature tests/e2e/e2e_hold tests/e2e/e2e_flock tests/e2e/e2e_swarm; do
  # The VM has no C library to load.
  if readelf -l "$bin/$program" | grep -q 'program interpreter'; then
    log "$program is not linked statically"
    finish 3
  fi
done

# ---- the kernel --------------------------------------------------------------
if ! vm_kernel "$cache"; then
  log "no kernel"
  finish 3
fi
log "kernel $VM_RELEASE"

# ---- the initramfs -----------------------------------------------------------
rm -rf "$work"
mkdir -p "$work"
stage=$(vm_stage "$work") || finish 3
mkdir -p "$stage/e2e/golden"
cp "$here/guest/matrix.sh" "$stage/e2e/main.sh"
for file in lib.sh transport_differences.sh scenarios.sh contention.sh replug.sh load.sh integrations.sh pipes.sh; do
  cp "$here/guest/$file" "$stage/e2e/$file"
done
printf 'TRANSPORTS="%s"\n' "$transports" >"$stage/e2e/config"
cp "$bin/Torvanel" "$bin/tools/virtual_strip/virtual_strip" \
  "$bin/tests/e2e/e2e_exec" "$bin/tests/e2e/e2e_attributes" \
  "$bin/tests/e2e/e2e_feature" "$bin/tests/e2e/e2e_hold" \
  "$bin/tests/e2e/e2e_flock" "$bin/tests/e2e/e2e_swarm" "$stage/e2e/"
if [[ -f $root/tests/golden/outlet_dump.txt ]]; then
  cp "$root/tests/golden/outlet_dump.txt" "$stage/e2e/golden/"
else
  log "note: tests/golden/outlet_dump.txt is not in the tree yet; the dump is not compared with it"
fi
cp "$root/packaging/udev/70-torvanel.rules" "$stage/e2e/"
# For guest/integrations.sh: the adapter where the .deb puts it and where a
# Home Assistant container keeps it, each next to a Torvanel, and the
# recipes whose commands it runs.
for dir in usr/bin config/torvanel; do
  mkdir -p "$stage/$dir"
  cp "$root/adapter/torvanel-ctl" "$stage/$dir/"
  ln -s /e2e/Torvanel "$stage/$dir/Torvanel"
done
mkdir -p "$stage/e2e/recipes"
cp "$root"/packaging/examples/{home-assistant.yaml,pdudaemon.conf} \
  "$stage/e2e/recipes/"
vm_pack "$stage" "$work/initrd.gz"

# ---- the boot ----------------------------------------------------------------
console=$work/console.log
vm_boot "$work/initrd.gz" "$console" "$vm_timeout"
qemu_rc=$VM_QEMU_RC
boot_s=$VM_BOOT_S

# ---- the verdicts --------------------------------------------------------------
tr -d '\r' <"$console" >"$work/console.txt"
# A scenario's notes come before its verdict in the guest; show them after.
awk '
  /^@@E2E (PASS|FAIL) / {
    verdict = $2; sub(/^@@E2E (PASS|FAIL) /, ""); print verdict " " $0
    printf "%s", notes; notes = ""; next
  }
  /^@@E2E INFO / { sub(/^@@E2E INFO /, ""); notes = notes "     " $0 "\n"; next }
  /^@@E2E (BOOT|FATAL) / { sub(/^@@E2E /, ""); print "     " $0 }
  END { printf "%s", notes }
' "$work/console.txt"
passed=$(grep -c '^@@E2E PASS ' "$work/console.txt" || true)
failed=$(grep -c '^@@E2E FAIL ' "$work/console.txt" || true)
end=$(grep -m1 '^@@E2E END ' "$work/console.txt" || true)

# Wall time and transfers per transport and task inside the VM (fault and
# hostile-device scenarios left out), and each transport's share of the boot.
awk '
  /^@@E2E TIME / && $3 !~ /^[a-z]+\/(faults|hostile)\// {
    us = ""; key = ""
    for (i = 3; i <= NF; i++) {
      if ($i ~ /^us=/) us = substr($i, 4)
      if ($i ~ /^transport=/) key = " " $i key
      if ($i ~ /^(task|gets|sets)=/) key = key " " $i
    }
    if (us != "") { n[key]++; v[key, n[key]] = us }
  }
  /^@@E2E CELL / {
    split($NF, up, "=")
    if (cell != "") printf "cell: transport=%s took %.1f s\n", cell, up[2] - since
    split($3, c, "="); cell = (c[1] == "transport") ? c[2] : ""; since = up[2]
  }
  END {
    for (k in n) {
      m = n[k]
      for (i = 1; i <= m; i++) a[i] = v[k, i]
      for (i = 2; i <= m; i++) for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      printf "timing:%s runs=%d median=%.2f ms max=%.2f ms\n", k, m, a[int((m + 1) / 2)] / 1000, a[m] / 1000
    }
  }
' "$work/console.txt" | sort

log "boot and scenarios took ${boot_s} s; console log: $console"
echo "$passed passed, $failed failed"
if [[ $qemu_rc == 124 || $qemu_rc == 137 ]]; then
  log "TIMEOUT: the VM did not finish within ${vm_timeout} s"
  finish 2
fi
if [[ -z $end ]]; then
  log "no end marker (qemu exit status $qemu_rc); the console's last lines:"
  tail -n 20 "$work/console.txt"
  finish 3
fi
if [[ $failed != 0 || $end != "@@E2E END rc=0 "* || $passed == 0 ]]; then
  finish 1
fi
finish 0
