#!/bin/bash
# Try Torvanel without a strip and without uhid on this machine: boots the
# end-to-end VM (Debian's kernel under QEMU, busybox, the static Torvanel)
# with a virtual strip plugged in, and
#   tests/e2e/try.sh                      gives you a shell in it;
#   tests/e2e/try.sh -o 2                 runs Torvanel -o 2 there and shows
#                                         the strip's state after;
#   tests/e2e/try.sh torvanel-ctl on 2    runs the adapter there, as the
#                                         recipes call it, and the same;
#   tests/e2e/try.sh --script FILE [ARG]  runs your shell script there (busybox
#                                         sh, Torvanel and torvanel-ctl on
#                                         PATH), and the same.
# The recipes of packaging/examples are in the VM's /recipes.
# --cell CELL attaches the strip as one cell of the end-to-end matrix does:
#   usbfs   USB as the real strip is (no interrupt endpoint, so no kernel
#           driver takes it): Torvanel reaches it over usbfs; the default
#   usbhid  USB with an interrupt endpoint: usbhid takes it, over hidraw
#   uhid    a HID device made through /dev/uhid, over hidraw
# --strip 'OPTIONS' starts the strip with virtual_strip's options, e.g.
# --strip '--raw 2=3' (socket 2 on) or --strip '--mute 6'.
# Exits with Torvanel's (or the script's) exit status. Needs no root; KVM
# when /dev/kvm is yours, else QEMU's emulation (slower to boot).
# TORVANEL_E2E_ACCEL (kvm or tcg) and TORVANEL_E2E_CACHE as for run.sh;
# TORVANEL_TRY_TIMEOUT: seconds before a command line or script is cut
# short (default 3600).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
here=$root/tests/e2e
. "$here/vm.sh"
cache=${TORVANEL_E2E_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/torvanel-e2e}
work=$root/build/try

say() { printf 'try: %s\n' "$*" >&2; }
usage() { sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}"; }
bad_usage() {
  say "$1"
  usage >&2
  exit 2
}

# The cells' names and the strip's options for each: the matrix's own list.
# shellcheck source=tests/e2e/guest/transport_differences.sh
. "$here/guest/transport_differences.sh"
cell=usbfs
strip_options=""
script=""
while (($#)); do
  case $1 in
  --strip) strip_options=${2?--strip wants the strip\'s options}; shift 2 ;;
  --script) script=${2?--script wants a file}; shift 2 ;;
  --cell) cell=${2?--cell wants one of: $TRANSPORT_NAMES}; shift 2 ;;
  -h | --help) usage; exit 0 ;;
  *) break ;;
  esac
done
[[ " $TRANSPORT_NAMES " == *" $cell "* ]] || bad_usage "no cell '$cell': the cells are $TRANSPORT_NAMES"
if [[ -n $script ]]; then
  mode=script
  [[ -f $script ]] || { say "no file $script"; exit 2; }
elif (($#)); then
  mode=run
else
  mode=shell
  [[ -t 0 && -t 1 ]] || { say "the shell needs a terminal; give a Torvanel command line or --script"; exit 2; }
fi

vm_host_packages || exit 3
command -v cmake >/dev/null || { say "missing: cmake (see the README's Build it, test it)"; exit 3; }

say "building the static Torvanel and virtual_strip (preset static)"
mkdir -p "$root/build"
(cd "$root" && cmake --preset static >/dev/null &&
  cmake --build --preset static --target Torvanel virtual_strip >"$work.build.log" 2>&1) || {
  tail -n 30 "$work.build.log" >&2
  say "build failed"
  exit 3
}

vm_kernel "$cache" || { say "no kernel"; exit 3; }

rm -rf "$work"
mkdir -p "$work"
stage=$(vm_stage "$work") || exit 3
# The guest's /init runs /e2e/main.sh; here that is the try.
cp "$here/guest/try_strip.sh" "$stage/e2e/main.sh"
cp "$here/guest/strip-state" "$here/guest/transport_differences.sh" "$root/adapter/torvanel-ctl" \
  "$root/build/static/Torvanel" "$root/build/static/tools/virtual_strip/virtual_strip" "$stage/e2e/"
chmod 755 "$stage/e2e/strip-state" "$stage/e2e/torvanel-ctl"
mkdir -p "$stage/recipes"
cp "$root"/packaging/examples/* "$stage/recipes/"
mkdir -p "$stage/try"
echo "$mode" >"$stage/try/mode"
echo "$cell" >"$stage/try/cell"
printf '%s\n' "$strip_options" >"$stage/try/strip_options"
if ((${#@})); then printf '%s\n' "$@"; fi >"$stage/try/args"
[[ -n $script ]] && cp "$script" "$stage/try/script"
vm_pack "$stage" "$work/initrd.gz"
console=$work/console.log

if [[ $mode != shell ]]; then
  # The VM's own recipe; a script may take its time.
  vm_boot "$work/initrd.gz" "$console" "${TORVANEL_TRY_TIMEOUT:-3600}"
  if ((VM_QEMU_RC != 0)); then
    say "QEMU exited with status $VM_QEMU_RC; the console log is $console"
    exit 3
  fi
  tr -d '\r' <"$console" | sed -n '/^@@TRY BEGIN/,/^@@TRY END/{/^@@TRY /d;p}'
  status=$(tr -d '\r' <"$console" | sed -n 's/^@@TRY END rc=\([0-9]*\).*/\1/p')
  if [[ -z $status ]]; then
    say "the VM ended early; its console:"
    tail -n 20 "$console" >&2
    exit 3
  fi
  exit "$status"
fi

# The shell: the VM's second serial line on this terminal, its console (the
# markers, the kernel's lines) in the log alone.
VM_TERMINAL=1 vm_boot "$work/initrd.gz" "$console" "${TORVANEL_TRY_TIMEOUT:-86400}"
if ((VM_QEMU_RC != 0)); then
  cat "$console.qemu" >&2 2>/dev/null || true
  say "QEMU exited with status $VM_QEMU_RC; the console log is $console"
  exit 3
fi
