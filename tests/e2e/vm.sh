# shellcheck shell=bash
# The one boot recipe of the test VM, sourced by every stage that boots it
# (tests/e2e/run.sh, bench/run.sh, host_root.sh):
#
#   . tests/e2e/vm.sh
#   vm_arch arm64 || exit           # the machine, if not amd64 (see below)
#   vm_host_packages || exit        # what the host needs (apt-get as root)
#   vm_kernel "$cache" || exit      # sets VM_TREE, VM_RELEASE
#   stage=$(vm_stage "$work")       # an initramfs tree: busybox, /init, modules
#   cp my-entry.sh "$stage/e2e/main.sh"; cp my-programs "$stage/e2e/"
#   vm_pack "$stage" "$work/initrd.gz"
#   vm_boot "$work/initrd.gz" "$work/console.log" "$timeout"
#                                   # sets VM_ACCEL, VM_QEMU_RC, VM_BOOT_S
#
# The guest's /init (guest/init) mounts, loads VM_MODULES in order, runs
# /e2e/main.sh and prints "@@E2E END rc=N" on the serial console. The
# environment variable TORVANEL_E2E_ACCEL (kvm or tcg) picks the
# accelerator; kvm is the default where /dev/kvm is writable, with tcg as
# the fallback when a kvm guest does not reach /init.
#
# vm_arch picks the machine: amd64 (qemu-system-x86_64, the default) or
# arm64 (qemu-system-aarch64's virt machine, Debian's arm64 kernel, busybox
# from busybox-static:arm64 fetched like the kernel, never installed). It
# sets VM_BUILDS, the static presets whose programs run on that machine:
# on arm64 the armhf ones too, through the kernel's 32-bit compat layer.

VM_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# In load order: HID and uhid, then USB with the virtual host controller.
VM_MODULES=(usb-common usbcore hid hid-generic usbhid uhid usbip-core vhci-hcd)

vm_log() { printf 'vm: %s\n' "$*" >&2; }

# vm_arch ARCH: the machine that vm_boot boots; sets VM_BUILDS.
vm_arch() {
  VM_ARCH=$1
  case $1 in
  amd64)
    VM_QEMU=(qemu-system-x86_64)
    VM_QEMU_PACKAGE="qemu-system-x86"
    VM_CONSOLE=ttyS0
    VM_BUSYBOX_PACKAGE=
    VM_BUILDS=(static)
    ;;
  arm64)
    # cortex-a72, a Raspberry Pi 4's core: "max" spends TCG time on pointer
    # authentication.
    VM_QEMU=(qemu-system-aarch64 -machine virt -cpu cortex-a72)
    VM_QEMU_PACKAGE="qemu-system-arm"
    VM_CONSOLE=ttyAMA0
    VM_BUSYBOX_PACKAGE="busybox-static:arm64"
    # shellcheck disable=SC2034 # read by the stages
    VM_BUILDS=(arm64-static armhf-static)
    ;;
  *)
    vm_log "no machine for the architecture '$1' (amd64, arm64)"
    return 1
    ;;
  esac
}
vm_arch amd64

vm_host_packages() {
  local needed=("$VM_QEMU_PACKAGE" busybox-static cpio kmod xz-utils) missing=() p
  local foreign=0
  for p in "${needed[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
  done
  # apt lists a foreign architecture's packages (the kernel, busybox) only
  # once dpkg has that architecture.
  if [[ $VM_ARCH != "$(dpkg --print-architecture)" ]] &&
    ! dpkg --print-foreign-architectures | grep -qx "$VM_ARCH"; then
    foreign=1
  fi
  ((${#missing[@]} || foreign)) || return 0
  if [[ $(id -u) != 0 ]]; then
    vm_log "missing (run as root to install them): ${missing[*]}$( ((foreign)) && echo " the $VM_ARCH architecture in dpkg")"
    return 1
  fi
  if ((foreign)); then
    vm_log "adding the $VM_ARCH architecture to dpkg, for its kernel and busybox"
    dpkg --add-architecture "$VM_ARCH" || return 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 update -q || return 1
  ((${#missing[@]})) || return 0
  vm_log "installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -q \
    --no-install-recommends "${missing[@]}"
}

# vm_kernel CACHE: fetches (or reuses) the kernel; sets VM_TREE, VM_RELEASE.
# The guest's busybox, where it is a package, is cached there too.
vm_kernel() {
  local kernel
  mkdir -p "$1"
  VM_CACHE=$1
  kernel=$(bash "$VM_HERE/fetch_kernel.sh" "$1" "linux-image-$VM_ARCH") || return 1
  VM_TREE=$(sed -n 1p <<<"$kernel")
  VM_RELEASE=$(sed -n 2p <<<"$kernel")
}

# vm_stage WORK: makes WORK/initramfs with busybox, the guest's /init, the
# modules and the test users, and prints its path. The caller adds
# /e2e/main.sh and its programs.
vm_stage() {
  local stage=$1/initramfs module file busybox=/bin/busybox
  rm -rf "$stage"
  mkdir -p "$stage"/{bin,e2e,etc,lib/modules}
  if [[ -n $VM_BUSYBOX_PACKAGE ]]; then
    busybox=$(bash "$VM_HERE/fetch_package.sh" "$VM_CACHE/packages" "$VM_BUSYBOX_PACKAGE") || return 1
    busybox=$busybox/bin/busybox
  fi
  cp "$busybox" "$stage/bin/busybox"
  cp "$VM_HERE/guest/init" "$stage/init"
  # Test users: a member of plugdev and one who is not.
  printf 'root:x:0:0:root:/:/bin/sh\nuser:x:1000:1000::/:/bin/sh\nother:x:1001:1001::/:/bin/sh\n' >"$stage/etc/passwd"
  printf 'root:x:0:\nplugdev:x:46:user\nuser:x:1000:\nother:x:1001:\n' >"$stage/etc/group"
  : >"$stage/lib/modules/order"
  for module in "${VM_MODULES[@]}"; do
    file=$(modinfo -b "$VM_TREE" -k "$VM_RELEASE" -n "$module") || {
      vm_log "the kernel has no module $module"
      return 1
    }
    case $file in
    "(builtin)") continue ;;
    *.ko) cp "$file" "$stage/lib/modules/$module.ko" ;;
    *.ko.xz) xz -dc "$file" >"$stage/lib/modules/$module.ko" ;;
    *.ko.zst) zstd -dcq "$file" >"$stage/lib/modules/$module.ko" ;;
    *.ko.gz) gzip -dc "$file" >"$stage/lib/modules/$module.ko" ;;
    *)
      vm_log "unexpected module file $file"
      return 1
      ;;
    esac
    echo "$module" >>"$stage/lib/modules/order"
  done
  echo "$stage"
}

# vm_pack STAGE OUT: a reproducible gzip'd cpio of STAGE.
vm_pack() {
  find "$1" -exec touch -h -d @0 {} +
  (cd "$1" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --reproducible --quiet) |
    gzip -n -1 >"$2"
}

# Under TCG the ELF image boots in half the time of the bzImage (QEMU's PVH
# entry); under KVM here the PVH entry never reached /init, the bzImage does.
vm_image_for() {
  if [[ $1 == tcg && -f $VM_TREE/boot/vmlinux-$VM_RELEASE ]]; then
    echo "$VM_TREE/boot/vmlinux-$VM_RELEASE"
  else
    echo "$VM_TREE/boot/vmlinuz-$VM_RELEASE"
  fi
}

# A stage may ask for more of the VM before vm_boot: memory, CPUs and
# further QEMU arguments (shares, for one).
VM_MEMORY=${VM_MEMORY:-512M}
VM_SMP=${VM_SMP:-1}
VM_QEMU_ARGS=("${VM_QEMU_ARGS[@]}")

# vm_run ACCEL INITRD CONSOLE TIMEOUT BOOT_LIMIT: runs the VM; with a
# BOOT_LIMIT, gives up (status 99) when the guest has not started its /init
# by then. With VM_TERMINAL set, the guest's second serial line (ttyS1) is
# this terminal (Ctrl-C goes to the guest, Ctrl-A X ends QEMU), while its
# console still goes to CONSOLE alone; QEMU's own messages go to
# CONSOLE.qemu.
vm_run() {
  local qemu=("${VM_QEMU[@]}" -no-reboot -m "$VM_MEMORY" -smp "$VM_SMP" -nic none -accel "$1"
    "${VM_QEMU_ARGS[@]}" -kernel "$(vm_image_for "$1")" -initrd "$2"
    -append "console=$VM_CONSOLE quiet panic=-1")
  if [[ -n ${VM_TERMINAL:-} ]]; then
    : >"$3"
    timeout --foreground "$4" "${qemu[@]}" -display none -serial "file:$3" \
      -chardev "stdio,id=con,mux=on,signal=off" -serial chardev:con -mon chardev=con \
      </dev/tty 2>>"$3.qemu" &
  else
    timeout --kill-after=5 "$4" "${qemu[@]}" -nographic </dev/null >"$3" 2>&1 &
  fi
  local vm=$! waited=0
  if [[ -n $5 ]]; then
    while kill -0 "$vm" 2>/dev/null && ! grep -qs '^@@E2E BOOT' "$3"; do
      if ((waited >= $5 * 10)); then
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

# vm_boot INITRD CONSOLE TIMEOUT: boots until the guest powers off; sets
# VM_ACCEL, VM_QEMU_RC (124 or 137: timed out) and VM_BOOT_S.
vm_boot() {
  local started
  VM_ACCEL=${TORVANEL_E2E_ACCEL:-}
  # A kvm that failed once fails again until the host reboots: every
  # later boot of this host boot goes straight to tcg.
  local verdict=${TORVANEL_E2E_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/torvanel-e2e}/kvm-unusable
  local boot_id
  boot_id=$(cat /proc/sys/kernel/random/boot_id 2>/dev/null || true)
  if [[ -z $VM_ACCEL ]]; then
    VM_ACCEL=tcg
    if [[ -w /dev/kvm && $VM_ARCH == "$(dpkg --print-architecture)" ]]; then
      VM_ACCEL=kvm
      if [[ -n $boot_id && $(cat "$verdict" 2>/dev/null) == "$boot_id" ]]; then
        vm_log "kvm did not reach /init earlier in this host boot; tcg"
        VM_ACCEL=tcg
      fi
    fi
  fi
  vm_log "booting under qemu ($VM_ACCEL, timeout $3 s)"
  started=$(date +%s.%N)
  VM_QEMU_RC=0
  if [[ $VM_ACCEL == kvm ]]; then
    # A /dev/kvm that opens is not yet one that runs a guest (nested set-ups
    # can hang in the firmware); the guest's /init shows that it does.
    vm_run kvm "$1" "$2" "$3" 10 || VM_QEMU_RC=$?
    if ((VM_QEMU_RC == 99)); then
      vm_log "kvm did not reach /init within 10 s; booting under tcg instead"
      [[ -n $boot_id ]] && mkdir -p "$(dirname "$verdict")" && printf '%s\n' "$boot_id" >"$verdict"
      VM_ACCEL=tcg
      started=$(date +%s.%N)
      VM_QEMU_RC=0
    fi
  fi
  if [[ $VM_ACCEL == tcg ]]; then
    vm_run tcg "$1" "$2" "$3" "" || VM_QEMU_RC=$?
  fi
  # shellcheck disable=SC2034 # read by the stages
  VM_BOOT_S=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
}
