#!/bin/bash
# Try Torvanel without a strip and without uhid on this machine: boots the
# end-to-end VM (Debian's kernel under QEMU, busybox, the static Torvanel)
# with a virtual strip plugged in, and
#   tests/e2e/try.sh                      gives you a shell in it;
#   tests/e2e/try.sh -o 2                 runs Torvanel -o 2 there and shows
#                                         the strip's state after;
#   tests/e2e/try.sh --script FILE [ARG]  runs your shell script there (busybox
#                                         sh, Torvanel on PATH), and the same.
# --strip 'OPTIONS' starts the strip with virtual_strip's options, e.g.
# --strip '--raw 2=3' (socket 2 on) or --strip '--mute 6'.
# Exits with Torvanel's (or the script's) exit status. Needs no root; KVM
# when /dev/kvm is yours, else QEMU's emulation (slower to boot).
# TORVANEL_E2E_ACCEL (kvm or tcg) and TORVANEL_E2E_CACHE as for run.sh.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
here=$root/tests/e2e
# shellcheck source=guest_pieces.sh
source "$here/guest_pieces.sh"
cache=${TORVANEL_E2E_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/torvanel-e2e}
work=$root/build/try

say() { printf 'try: %s\n' "$*" >&2; }
usage() {
  sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}" >&2
  exit 2
}

strip_options=""
script=""
while (($#)); do
  case $1 in
  --strip) strip_options=${2?--strip wants the strip\'s options}; shift 2 ;;
  --script) script=${2?--script wants a file}; shift 2 ;;
  -h | --help) usage ;;
  *) break ;;
  esac
done
if [[ -n $script ]]; then
  mode=script
  [[ -f $script ]] || { say "no file $script"; exit 2; }
elif (($#)); then
  mode=run
else
  mode=shell
  [[ -t 0 && -t 1 ]] || { say "the shell needs a terminal; give a Torvanel command line or --script"; exit 2; }
fi

missing=()
for tool in qemu-system-x86_64:qemu-system-x86 busybox:busybox-static cpio:cpio \
  modinfo:kmod xz:xz-utils cmake:cmake; do
  command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}")
done
if ((${#missing[@]})); then
  say "missing: sudo apt-get install ${missing[*]}"
  exit 3
fi

say "building the static Torvanel and virtual_strip (preset static)"
mkdir -p "$root/build"
(cd "$root" && cmake --preset static >/dev/null &&
  cmake --build --preset static --target Torvanel virtual_strip >"$work.build.log" 2>&1) || {
  tail -n 30 "$work.build.log" >&2
  say "build failed"
  exit 3
}

mkdir -p "$cache"
kernel=$(bash "$here/fetch_kernel.sh" "$cache") || { say "no kernel"; exit 3; }
tree=$(sed -n 1p <<<"$kernel")
release=$(sed -n 2p <<<"$kernel")

rm -rf "$work"
stage=$work/initramfs
e2e_guest_base "$stage" "$tree" "$release"
# The guest's /init runs /e2e/scenarios.sh; here that is the try.
cp "$here/guest/try_strip.sh" "$stage/e2e/scenarios.sh"
cp "$here/guest/strip-state" "$root/build/static/Torvanel" \
  "$root/build/static/tools/virtual_strip/virtual_strip" "$stage/e2e/"
chmod 755 "$stage/e2e/strip-state"
mkdir -p "$stage/try"
echo "$mode" >"$stage/try/mode"
printf '%s\n' "$strip_options" >"$stage/try/strip_options"
if ((${#@})); then printf '%s\n' "$@"; fi >"$stage/try/args"
[[ -n $script ]] && cp "$script" "$stage/try/script"
e2e_pack "$stage" "$work/initrd.gz"

accel=${TORVANEL_E2E_ACCEL:-}
if [[ -z $accel ]]; then
  accel=tcg
  [[ -w /dev/kvm ]] && accel=kvm
fi
console=$work/console.log

# boot ACCEL BOOT_LIMIT: the VM on this terminal (shell) or into the console
# log; with a BOOT_LIMIT, gives up (status 99) when the guest has not started
# its /init by then. Ctrl-C goes to the guest; Ctrl-A X ends QEMU.
boot() {
  local serial input=/dev/null
  : >"$console"
  if [[ $mode == shell ]]; then
    input=/dev/tty
    serial=(-chardev "stdio,id=con,mux=on,signal=off,logfile=$console"
      -serial chardev:con -mon chardev=con -display none)
  else
    serial=(-display none -serial "file:$console" -monitor none)
  fi
  qemu-system-x86_64 "${serial[@]}" -no-reboot -m 512M -smp 1 -nic none -accel "$1" \
    -kernel "$(e2e_kernel_image "$1" "$tree" "$release")" -initrd "$work/initrd.gz" \
    -append 'console=ttyS0 quiet panic=-1' <"$input" 2>>"$work/qemu.log" &
  local vm=$! waited=0
  if [[ -n $2 ]]; then
    while kill -0 "$vm" 2>/dev/null && ! grep -q '@@E2E BOOT' "$console"; do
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

if [[ $mode != shell ]]; then
  say "booting the VM ($accel) with a virtual strip"
fi
rc=0
if [[ $accel == kvm ]]; then
  boot kvm 10 || rc=$?
  if ((rc == 99)); then
    say "kvm did not start the guest within 10 s; booting under QEMU's emulation instead"
    accel=tcg
    rc=0
  fi
fi
[[ $accel == tcg ]] && { boot tcg "" || rc=$?; }
if ((rc != 0)); then
  cat "$work/qemu.log" >&2
  say "QEMU exited with status $rc; the console log is $console"
  exit 3
fi

if [[ $mode == shell ]]; then
  exit 0
fi
tr -d '\r' <"$console" | sed -n '/^@@TRY BEGIN/,/^@@TRY END/{/^@@TRY /d;p}'
status=$(tr -d '\r' <"$console" | sed -n 's/^@@TRY END rc=\([0-9]*\).*/\1/p')
if [[ -z $status ]]; then
  say "the VM ended early; its console:"
  tail -n 20 "$console" >&2
  exit 3
fi
exit "$status"
