#!/bin/bash
# The Windows build on a Windows HID stack: Torvanel.exe, x64 and x86, runs
# under Wine in a QEMU guest where Wine's own device stack (winebus over
# hidraw, hidclass, hidparse, setupapi, hid.dll) presents virtual strips on
# a real kernel. The guest boots the host's own root file system over 9p;
# the Wine prefix is made here, cached, and laid under an overlay there.
# The static Linux build runs the same cases on the same devices, and
# every answer of the Windows build that differs from what the cases
# expect is listed, with its reason, in differences.txt.
#
# Exit status: 0 all passed, 1 a case failed, 3 the stage itself failed
# (no guest, no Wine, a broken prefix cache; the log says which).
#
# Environment: TORVANEL_E2E_CACHE (kernel cache, as tests/e2e/run.sh),
# TORVANEL_WINE_HID_CACHE (prefix cache; default build/wine-hid/cache),
# TORVANEL_E2E_ACCEL (kvm or tcg), TORVANEL_WINE_HID_TIMEOUT (seconds for
# the VM, default 1500), TORVANEL_WINE_HID_BUILDS (default "linux x64 x86"),
# TORVANEL_WINE_HID_SETS (the sets of cases.txt to run; default all).
set -uo pipefail

# shellcheck source=tests/e2e/host_root.sh
. "$(dirname "${BASH_SOURCE[0]}")/../e2e/host_root.sh"
host_root_begin wine-hid
here=$root/tests/wine_hid
prefix_cache=${TORVANEL_WINE_HID_CACHE:-$work/cache}
vm_timeout=${TORVANEL_WINE_HID_TIMEOUT:-1500}
builds=${TORVANEL_WINE_HID_BUILDS:-linux x64 x86}
sets=${TORVANEL_WINE_HID_SETS:-}
VM_MEMORY=3G
VM_SMP=${TORVANEL_WINE_HID_SMP:-2}

# ---- what the host needs -------------------------------------------------------
# shellcheck source=tests/wine_hid/cases.sh
. "$here/cases.sh"
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }
install_missing() {
  local missing=() p
  for p in cmake g++ make g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine wine64 \
    wine32:i386; do
    installed "$p" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  if [[ $(id -u) != 0 ]]; then
    log "missing packages (run as root to install them): ${missing[*]}"
    return 1
  fi
  log "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  [[ " ${missing[*]} " == *" wine32:i386 "* ]] && dpkg --add-architecture i386
  apt-get -o DPkg::Lock::Timeout=300 update -q &&
    apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends "${missing[@]}"
}
install_missing || stage_failed "mingw-w64 or Wine is missing"

# ---- the builds ------------------------------------------------------------------
build() {
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs" --target "${@:2}"
}
log "building the static Linux build and the Windows builds"
if ! { build static Torvanel virtual_strip &&
  build mingw-x64 Torvanel hid_shim planted_hid hid_list &&
  build mingw-x86 Torvanel hid_shim planted_hid hid_list; } >"$work/build.log" 2>&1; then
  tail -n 30 "$work/build.log"
  log "build failed"
  finish 1
fi
shim64=$root/build/mingw-x64/tests/wine_hid/shim/hid.dll
shim32=$root/build/mingw-x86/tests/wine_hid/shim/hid.dll

# ---- the Wine prefix, cached by Wine's version and its inputs ----------------------
wine_version=$(dpkg-query -W -f='${Version}' wine64 2>/dev/null)/$(dpkg-query -W -f='${Version}' wine32:i386 2>/dev/null)
key=$(cat <(echo "$wine_version") "$here/make_prefix.sh" "$shim64" "$shim32" | sha256sum | cut -c1-16)
prefix=$prefix_cache/prefix-$key
prefix_ok() {
  [[ -f $prefix/complete ]] &&
    cmp -s "$shim64" "$prefix/drive_c/windows/system32/hid.dll" &&
    cmp -s "$shim32" "$prefix/drive_c/windows/syswow64/hid.dll" &&
    [[ -f $prefix/drive_c/windows/system32/hid_wine.dll && -f $prefix/drive_c/windows/syswow64/hid_wine.dll ]] &&
    grep -q '"Enable SDL"=dword:00000000' "$prefix/system.reg"
}
# make_prefix_in_guest: make_prefix.sh in a guest on this root, for a
# kernel that cannot run 32-bit programs (the guest's can).
make_prefix_in_guest() {
  host_root_stage
  cp "$here/guest_init.sh" "$stage/e2e/main.sh"
  printf 'ROOT=%q\nOUT=%q\nSHIM64=%q\nSHIM32=%q\n' "$root" "$out" "$shim64" "$shim32" >"$stage/e2e/config"
  host_root_boot "$vm_timeout" {prefix_lock}>&-
  mv "$work/console.txt" "$work/prefix-console.txt"
  mv -f "$out/prefix.log" "$work/prefix.log" 2>/dev/null || rm -f "$work/prefix.log"
  grep -q '^@@E2E END rc=0 ' "$work/prefix-console.txt" && mkdir -p "$prefix" &&
    tar -C "$prefix" --strip-components=1 -xf "$out/prefix.tar" && rm -f "$out/prefix.tar"
}
mkdir -p "$prefix_cache"
# Runs that share the cache take turns at making the prefix. Wine's server
# outlives make_prefix.sh when it fails, so it does not get the lock's
# descriptor.
exec {prefix_lock}>>"$prefix_cache/.lock"
flock "$prefix_lock"
for old in "$prefix_cache"/prefix-*; do
  [[ -d $old && $old != "$prefix" ]] || continue
  log "removing the outdated prefix $(basename "$old")"
  rm -rf "$old"
done
if [[ -d $prefix ]] && ! prefix_ok; then
  log "the cached prefix $prefix is broken (incomplete, or its hid.dll is not the shim); making it again"
  rm -rf "$prefix"
fi
if [[ ! -d $prefix ]]; then
  t=$(date +%s.%N)
  if ! why=$(/usr/lib/wine/wine --version 2>&1 >/dev/null); then
    log "making the Wine prefix $(basename "$prefix") (Wine $wine_version) in a guest on this root: 32-bit Wine cannot start on this kernel (${why##*: })"
    make_prefix_in_guest || {
      rm -rf "$prefix"
      grep '^@@E2E ' "$work/prefix-console.txt" | sed 's/^@@E2E /    /'
      stage_failed "cannot make the Wine prefix in a guest" "$work/prefix.log"
    }
  else
    log "making the Wine prefix $(basename "$prefix") (Wine $wine_version)"
    if ! bash "$here/make_prefix.sh" "$prefix" "$shim64" "$shim32" >"$work/prefix.log" 2>&1 {prefix_lock}>&-; then
      log "making the prefix failed once; making it again (the failure is in $work/prefix.log.1)"
      mv "$work/prefix.log" "$work/prefix.log.1"
      bash "$here/make_prefix.sh" "$prefix" "$shim64" "$shim32" >"$work/prefix.log" 2>&1 {prefix_lock}>&- ||
        { rm -rf "$prefix"; stage_failed "cannot make the Wine prefix" "$work/prefix.log"; }
    fi
  fi
  touch "$prefix/complete"
  log "prefix made in $(elapsed "$t") s"
else
  log "using the cached prefix $(basename "$prefix")"
fi
prefix_ok || stage_failed "the Wine prefix $prefix is not what make_prefix.sh makes"
flock -u "$prefix_lock"
exec {prefix_lock}>&-

# ---- the kernel and the initramfs ----------------------------------------------------
host_root_stage
log "kernel $VM_RELEASE"
cp "$here/guest_init.sh" "$stage/e2e/main.sh"
{
  printf 'ROOT=%q\nPREFIX=%q\nOUT=%q\nBUILDS=%q\nSETS=%q\n' "$root" "$prefix" "$out" "$builds" "$sets"
} >"$stage/e2e/config"

# ---- the boot --------------------------------------------------------------------------
read -r -a extra_qemu_args <<<"${TORVANEL_WINE_HID_QEMU:-}"
host_root_boot "$vm_timeout" "${extra_qemu_args[@]}"
grep -E '^@@E2E (BOOT|FATAL|STAGE|WINE|SET|END) |^@@E2E INFO ' "$work/console.txt" | sed 's/^@@E2E /    /'
((VM_QEMU_RC == 124 || VM_QEMU_RC == 137)) &&
  stage_failed "the VM did not finish within $vm_timeout s" "$work/console.txt"
grep -q '^@@E2E BOOT ' "$work/console.txt" ||
  stage_failed "the guest did not boot (qemu exit status $VM_QEMU_RC)" "$work/console.txt"
grep -q '^@@E2E END ' "$work/console.txt" ||
  stage_failed "the guest broke off (qemu exit status $VM_QEMU_RC)" "$work/console.txt"
log "boot and runs took $VM_BOOT_S s under $VM_ACCEL"

# Faults of the stage are never judged as the program's.
if grep -q '^@@E2E \(STAGE\|FATAL\) ' "$work/console.txt" || ! grep -q '^@@E2E END rc=0 ' "$work/console.txt"; then
  stage_failed "the guest reported faults of the stage (see STAGE and FATAL above)" "$work/console.txt" 30
fi

# ---- the judgement -------------------------------------------------------------------------
bash "$here/judge.sh" "$root" "$out" "$builds" "$work" "$sets"
finish $?
