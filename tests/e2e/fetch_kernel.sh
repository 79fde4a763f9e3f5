#!/bin/bash
# Fetches a Debian kernel without installing it and prints the unpacked
# tree's directory. The tree is cached per package version (deb_cache.sh:
# runs that start at once take turns); older versions of the same flavour
# are removed from the cache.
#
# Usage: fetch_kernel.sh CACHE_DIR [METAPACKAGE]
# METAPACKAGE defaults to linux-image-amd64: it has USB (vhci_hcd), uhid and
# 9p, which the cloud kernel lacks. A foreign one (linux-image-arm64) needs
# its architecture in dpkg's list (apt-cache names it "...:arm64"). Prints on
# stdout: the tree directory, then the kernel release (two lines). For an
# x86 kernel the tree also holds boot/vmlinux-RELEASE, the uncompressed ELF
# image, which QEMU boots faster.
set -euo pipefail

cache=${1:?cache directory}
meta=${2:-linux-image-amd64}
flavour=${meta#linux-image-}

log() { printf 'fetch_kernel: %s\n' "$*" >&2; }
. "$(dirname "${BASH_SOURCE[0]}")/deb_cache.sh"
lock_cache "$cache"

resolve() {
  apt-cache depends "$meta" 2>/dev/null |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { sub(/:.*/, "", $2); print $2; exit }'
}

# use_cached WHY: falls back to the newest complete tree in the cache.
use_cached() {
  local entry
  entry=$(newest_cached "$cache" "*-${flavour}_*") || {
    log "$1, and nothing is cached"
    exit 1
  }
  log "$1; using the cached $(basename "$entry")"
  printf '%s\n%s\n' "$entry/tree" "$(cat "$entry/release")"
  exit 0
}

# extract_vmlinux BZIMAGE OUT: unpacks the xz payload of an x86 bzImage.
# Without it QEMU boots the bzImage, only slower.
extract_vmlinux() {
  [[ -f $1 ]] || return 0
  local offset
  offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$1" | head -n 1 | cut -d: -f1 || true)
  [[ -n $offset ]] || return 0
  # xz stops at the end of its stream, so tail may die of SIGPIPE: only
  # xz's status and the ELF magic count.
  if ! xz -dc --single-stream <(tail -c +"$((offset + 1))" "$1") >"$2.tmp" 2>/dev/null ||
    [[ $(head -c 4 "$2.tmp" | od -An -tx1 | tr -d ' ') != 7f454c46 ]]; then
    rm -f "$2.tmp"
    log "could not unpack the ELF image of $1; the bzImage is booted instead"
    return 0
  fi
  mv "$2.tmp" "$2"
}

pkg=$(resolve || true)
if [[ -z $pkg && $(id -u) == 0 ]]; then
  log "apt does not know $meta yet; running apt-get update"
  flock /run/lock/torvanel-apt.lock apt-get update -qq >&2 || true
  pkg=$(resolve || true)
fi
[[ -n $pkg ]] || use_cached "cannot resolve $meta through apt-cache"

# apt-cache can fail here (SIGPIPE once awk stops at the first match, or
# another run's apt replacing the lists): that falls back to the cache
# instead of ending the script without a word.
version=$(apt-cache show --no-all-versions "$pkg" 2>/dev/null |
  awk '$1 == "Version:" { print $2; exit }' || true)
[[ -n $version ]] || use_cached "apt-cache names no version of $pkg"
release=${pkg#linux-image-}
key="${pkg}_${version}"
dir="$cache/$key"

# finish_tree ENTRY: what the package lacks, and the release's name.
finish_tree() {
  # The package ships no modules.dep.
  depmod -b "$1/tree" "$release"
  if [[ $flavour == *amd64 ]]; then
    extract_vmlinux "$1/tree/boot/vmlinuz-$release" "$1/tree/boot/vmlinux-$release"
  fi
  printf '%s\n' "$release" >"$1/release"
}

if [[ ! -f $dir/complete ]]; then
  log "fetching $pkg $version"
  fetch_entry "$dir" "$pkg=$version" tree finish_tree ||
    use_cached "cannot download $pkg $version"
else
  log "using the cached $pkg $version"
fi
remove_outdated "$dir" "$cache"/linux-image-*-"${flavour}"_*

printf '%s\n%s\n' "$dir/tree" "$release"
