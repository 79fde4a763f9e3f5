#!/bin/bash
# End to end on a real Linux kernel: builds the static Torvanel and
# virtual_strip, boots Debian's kernel (linux-image-amd64) under QEMU with them in an
# initramfs, runs every scenario of guest/scenarios.sh in that one boot and
# reads the verdicts from the serial console.
#
# Exit status: 0 all passed, 1 a scenario failed, 2 the VM timed out,
# 3 the run broke off (no end marker, QEMU or set-up failure).
#
# Environment: TORVANEL_E2E_ARCH (amd64, the default, or arm64: a
# qemu-system-aarch64 virt machine with Debian's arm64 kernel and the arm64
# static build, always under TCG here), TORVANEL_E2E_BUILD (the static preset
# whose programs run in the guest: static for amd64, arm64-static (the
# default) or armhf-static for arm64, whose kernel runs 32-bit programs
# through its compat layer), TORVANEL_E2E_CACHE (kernel cache;
# default ${XDG_CACHE_HOME:-$HOME/.cache}/torvanel-e2e), TORVANEL_E2E_TIMEOUT
# (seconds for the VM, default 300), TORVANEL_E2E_ACCEL (kvm or tcg; default
# kvm when /dev/kvm is writable and the guest is of the host's kind).
set -euo pipefail

started=$(date +%s.%N)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
here=$root/tests/e2e
cache=${TORVANEL_E2E_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/torvanel-e2e}
vm_timeout=${TORVANEL_E2E_TIMEOUT:-300}
arch=${TORVANEL_E2E_ARCH:-amd64}

# ---- the architecture ----------------------------------------------------------
# The machine, its console, its kernel package, the build of the programs,
# and where the guest's busybox comes from (the host's, or the architecture's
# package unpacked).
case $arch in
amd64)
  qemu=(qemu-system-x86_64)
  qemu_package="qemu-system-x86"
  console_device=ttyS0
  builds=(static)
  busybox_package=
  ;;
arm64)
  # cortex-a72: a Raspberry Pi 4's core; "max" spends TCG time on pointer
  # authentication.
  qemu=(qemu-system-aarch64 -machine virt -cpu cortex-a72)
  qemu_package="qemu-system-arm"
  console_device=ttyAMA0
  builds=(arm64-static armhf-static)
  busybox_package="busybox-static:arm64"
  ;;
*)
  echo "TORVANEL_E2E_ARCH must be amd64 or arm64, not '$arch'" >&2
  exit 3
  ;;
esac
kernel_package=linux-image-$arch
preset=${TORVANEL_E2E_BUILD:-${builds[0]}}
if [[ " ${builds[*]} " != *" $preset "* ]]; then
  echo "TORVANEL_E2E_BUILD for $arch: one of ${builds[*]}, not '$preset'" >&2
  exit 3
fi
work=$root/build/e2e
[[ $arch != amd64 ]] && work=$work-$arch
[[ $preset != "${builds[0]}" ]] && work=$work-${preset%-static}

log() { printf 'e2e: %s\n' "$*"; }
elapsed() { awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }
finish() {
  log "elapsed $(elapsed) s"
  exit "$1"
}

# ---- what the host needs ---------------------------------------------------
needed=("$qemu_package" busybox-static cpio kmod xz-utils)
missing=()
for p in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) != 0 ]]; then
    log "missing packages (run as root to install them): ${missing[*]}"
    finish 3
  fi
  log "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# apt fetches a foreign architecture's lists (the kernel, busybox) only once
# dpkg has it.
if [[ $arch != "$(dpkg --print-architecture)" ]] &&
  ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
  if [[ $(id -u) != 0 ]]; then
    log "apt does not know the $arch architecture (as root: dpkg --add-architecture $arch; apt-get update)"
    finish 3
  fi
  log "adding the $arch architecture to dpkg for the kernel and busybox packages"
  dpkg --add-architecture "$arch"
  apt-get -o DPkg::Lock::Timeout=300 update -q
fi

# ---- the static binaries ---------------------------------------------------
log "building the static binaries (preset $preset)"
cd "$root"
mkdir -p "$root/build"
if ! { cmake --preset "$preset" >/dev/null &&
  cmake --build --preset "$preset" -j 8 --target Torvanel virtual_strip e2e_exec >"$work.build.log" 2>&1; }; then
  tail -n 30 "$work.build.log" 2>/dev/null || true
  log "build failed"
  finish 3
fi
bin=$root/build/$preset
for program in Torvanel tools/virtual_strip/virtual_strip tests/e2e/e2e_exec; do
  # The VM has no C library to load.
  if readelf -l "$bin/$program" | grep -q 'program interpreter'; then
    log "$program is not linked statically"
    finish 3
  fi
done

# ---- the kernel --------------------------------------------------------------
mkdir -p "$cache"
if ! kernel=$(bash "$here/fetch_kernel.sh" "$cache" "$kernel_package"); then
  log "no kernel"
  finish 3
fi
tree=$(sed -n 1p <<<"$kernel")
release=$(sed -n 2p <<<"$kernel")
log "kernel $release"

# ---- the initramfs -----------------------------------------------------------
rm -rf "$work"
stage=$work/initramfs
mkdir -p "$stage"/{bin,e2e/golden,etc,lib/modules}
if [[ -n $busybox_package ]]; then
  busybox=$(bash "$here/fetch_package.sh" "$cache/packages" "$busybox_package") || {
    log "no $busybox_package"
    finish 3
  }
  cp "$busybox/bin/busybox" "$stage/bin/busybox"
else
  cp /bin/busybox "$stage/bin/busybox"
fi
cp "$here/guest/init" "$stage/init"
cp "$here/guest/scenarios.sh" "$stage/e2e/scenarios.sh"
cp "$bin/Torvanel" "$bin/tools/virtual_strip/virtual_strip" \
  "$bin/tests/e2e/e2e_exec" "$stage/e2e/"
if [[ -f $root/tests/golden/outlet_dump.txt ]]; then
  cp "$root/tests/golden/outlet_dump.txt" "$stage/e2e/golden/"
else
  log "note: tests/golden/outlet_dump.txt is not in the tree yet; the dump is not compared with it"
fi
cp "$root/packaging/udev/70-torvanel.rules" "$stage/e2e/"
printf 'root:x:0:0:root:/:/bin/sh\nuser:x:1000:1000::/:/bin/sh\nother:x:1001:1001::/:/bin/sh\n' >"$stage/etc/passwd"
printf 'root:x:0:\nplugdev:x:46:user\nuser:x:1000:\nother:x:1001:\n' >"$stage/etc/group"
# In load order: uhid, and USB with the virtual host controller.
modules=(usb-common usbcore hid hid-generic usbhid uhid usbip-core vhci-hcd)
: >"$stage/lib/modules/order"
for module in "${modules[@]}"; do
  file=$(modinfo -b "$tree" -k "$release" -n "$module") || {
    log "the kernel has no module $module"
    finish 3
  }
  case $file in
  "(builtin)") continue ;;
  *.ko) cp "$file" "$stage/lib/modules/$module.ko" ;;
  *.ko.xz) xz -dc "$file" >"$stage/lib/modules/$module.ko" ;;
  *.ko.zst) zstd -dcq "$file" >"$stage/lib/modules/$module.ko" ;;
  *.ko.gz) gzip -dc "$file" >"$stage/lib/modules/$module.ko" ;;
  *) log "unexpected module file $file"; finish 3 ;;
  esac
  echo "$module" >>"$stage/lib/modules/order"
done
find "$stage" -exec touch -h -d @0 {} +
(cd "$stage" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --reproducible --quiet) |
  gzip -n -1 >"$work/initrd.gz"

# ---- the boot ----------------------------------------------------------------
accel=${TORVANEL_E2E_ACCEL:-}
if [[ -z $accel ]]; then
  accel=tcg
  [[ -w /dev/kvm && $arch == "$(dpkg --print-architecture)" ]] && accel=kvm
fi
console=$work/console.log
# Under TCG the ELF image boots in half the time of the bzImage (QEMU's PVH
# entry); under KVM here the PVH entry never reached /init, the bzImage does.
image_for() {
  if [[ $1 == tcg && -f $tree/boot/vmlinux-$release ]]; then
    echo "$tree/boot/vmlinux-$release"
  else
    echo "$tree/boot/vmlinuz-$release"
  fi
}

# boot ACCEL BOOT_LIMIT: runs the VM; with a BOOT_LIMIT, gives up (status 99)
# when the guest has not started its /init by then.
boot() {
  timeout --kill-after=5 "$vm_timeout" \
    "${qemu[@]}" -nographic -no-reboot -m 512M -smp 1 -nic none -accel "$1" \
    -kernel "$(image_for "$1")" -initrd "$work/initrd.gz" \
    -append "console=$console_device quiet panic=-1" </dev/null >"$console" 2>&1 &
  local vm=$! waited=0
  if [[ -n $2 ]]; then
    while kill -0 "$vm" 2>/dev/null && ! grep -q '^@@E2E BOOT' "$console"; do
      if ((waited >= $2 * 10)); then
        kill "$vm"
        wait "$vm" || true
        return 99
      fi
      sleep 0.1
      waited=$((waited + 1))
    done
  fi
  wait "$vm"
}

log "booting under qemu ($accel, timeout ${vm_timeout} s)"
booted=$(date +%s.%N)
qemu_rc=0
if [[ $accel == kvm ]]; then
  # A /dev/kvm that opens is not yet one that runs a guest (nested set-ups
  # can hang in the firmware); the guest's /init shows that it does.
  boot kvm 10 || qemu_rc=$?
  if ((qemu_rc == 99)); then
    log "kvm did not reach /init within 10 s; booting under tcg instead"
    accel=tcg
    booted=$(date +%s.%N)
    qemu_rc=0
  fi
fi
if [[ $accel == tcg ]]; then
  boot tcg "" || qemu_rc=$?
fi
boot_s=$(awk -v a="$booted" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')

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

# Wall time and transfers per task inside the VM (fault and hostile-device
# scenarios left out).
awk '
  /^@@E2E TIME / && $3 !~ /^(faults|hostile)\// {
    us = ""; key = ""
    for (i = 3; i <= NF; i++) {
      if ($i ~ /^us=/) us = substr($i, 4)
      if ($i ~ /^(task|gets|sets)=/) key = key " " $i
    }
    if (us != "") { n[key]++; v[key, n[key]] = us }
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
