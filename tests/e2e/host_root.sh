# shellcheck shell=bash
# The VM on this machine's own root, for the stages that boot one (the
# booted guest, the Wine HID stage): vm.sh's boot with the host's root
# shared read-only over 9p (the guest lays an overlay on it) and a
# writable share, out, for what the guest writes back. A stage says only
# what it adds:
#
#   . "$(dirname "${BASH_SOURCE[0]}")/../e2e/host_root.sh"
#   host_root_begin NAME        # started, root (the checkout, the working
#                               # directory), work (build/NAME), cache, jobs;
#                               # log, elapsed, finish, stage_failed; the
#                               # VM's host packages
#   ...its own packages and builds
#   host_root_stage             # the kernel; the initramfs tree in $stage,
#                               # an empty $out
#   ...its /e2e entry and config in $stage/e2e; VM_MEMORY, VM_SMP
#   host_root_boot TIMEOUT [QEMU_ARG]...
#                               # the console in $work/console.txt
#
# stage_failed is a fault of the stage, not of the program: exit status 3.

# shellcheck source=tests/e2e/vm.sh
. "$(dirname "${BASH_SOURCE[0]}")/vm.sh"

host_root_begin() {
  started=$(date +%s.%N)
  HOST_ROOT_NAME=$1
  root=$(cd "$VM_HERE/../.." && pwd)
  work=$root/build/$1
  cache=${TORVANEL_E2E_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/torvanel-e2e}
  jobs=$(nproc)
  ((jobs > 8)) && jobs=8
  vm_host_packages || stage_failed "the VM's host packages are missing"
  mkdir -p "$work"
  cd "$root" || stage_failed "cannot enter $root"
}

log() { printf '%s: %s\n' "$HOST_ROOT_NAME" "$*"; }
# elapsed START: the seconds since START (date +%s.%N).
elapsed() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }
finish() {
  log "elapsed $(elapsed "$started") s"
  exit "$1"
}
# stage_failed WHY [LOG [LINES]]: said as such, with the log's last lines.
stage_failed() {
  log "STAGE FAILURE: $1"
  [[ -n ${2:-} && -f $2 ]] && tail -n "${3:-40}" "$2" | sed 's/^/    /'
  finish 3
}

host_root_stage() {
  vm_kernel "$cache" || stage_failed "no kernel"
  # The shares and the overlay first (local: a stage may boot twice).
  local VM_MODULES=(virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci
    netfs fscache 9pnet 9pnet_virtio 9p overlay "${VM_MODULES[@]}")
  stage=$(vm_stage "$work") || stage_failed "cannot make the initramfs"
  out=$work/out
  rm -rf "$out"
  mkdir -p "$out"
}

host_root_boot() {
  local timeout=$1
  shift
  vm_pack "$stage" "$work/initrd.gz"
  # shellcheck disable=SC2054 # QEMU's options are comma-separated
  VM_QEMU_ARGS=(
    "$@"
    -fsdev local,id=root,path=/,security_model=none,readonly=on,multidevs=remap
    -device virtio-9p-pci,fsdev=root,mount_tag=root
    -fsdev "local,id=out,path=$out,security_model=none,multidevs=remap"
    -device virtio-9p-pci,fsdev=out,mount_tag=out
  )
  vm_boot "$work/initrd.gz" "$work/console.log" "$timeout"
  tr -d '\r' <"$work/console.log" >"$work/console.txt"
}
