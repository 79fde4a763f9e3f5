#!/bin/bash
# Fetches a Debian kernel without installing it and prints the unpacked
# tree's directory. The .deb and the tree are cached per package version;
# older versions of the same flavour are removed from the cache.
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

resolve() {
  apt-cache depends "$meta" 2>/dev/null |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { sub(/:.*/, "", $2); print $2; exit }'
}

# use_cached WHY: falls back to the newest complete tree in the cache.
use_cached() {
  local stamp
  stamp=$(find "$cache" -mindepth 2 -maxdepth 2 -path "*-${flavour}_*/complete" 2>/dev/null | sort -V | tail -n 1)
  if [[ -z $stamp ]]; then
    log "$1, and nothing is cached"
    exit 1
  fi
  log "$1; using the cached $(basename "$(dirname "$stamp")")"
  printf '%s\n%s\n' "$(dirname "$stamp")/tree" "$(cat "$(dirname "$stamp")/release")"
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
  apt-get update -qq >&2 || true
  pkg=$(resolve || true)
fi
[[ -n $pkg ]] || use_cached "cannot resolve $meta through apt-cache"

version=$(apt-cache show --no-all-versions "$pkg" | awk '$1 == "Version:" { print $2; exit }')
[[ -n $version ]] || use_cached "apt-cache names no version of $pkg"
release=${pkg#linux-image-}
key="${pkg}_${version}"
dir="$cache/$key"

if [[ ! -f $dir/complete ]]; then
  log "fetching $pkg $version"
  rm -rf "$dir"
  mkdir -p "$dir/deb"
  # As root, apt's download user cannot write to root's cache; say so
  # instead of having apt warn about it.
  sandbox=()
  [[ $(id -u) == 0 ]] && sandbox=(-o APT::Sandbox::User=root)
  if ! (cd "$dir/deb" && apt-get "${sandbox[@]}" download -q "$pkg=$version" >&2); then
    rm -rf "$dir"
    use_cached "cannot download $pkg $version"
  fi
  deb=$(find "$dir/deb" -name '*.deb' | head -n 1)
  dpkg-deb -x "$deb" "$dir/tree"
  # The package ships no modules.dep.
  depmod -b "$dir/tree" "$release"
  [[ $flavour == *amd64 ]] &&
    extract_vmlinux "$dir/tree/boot/vmlinuz-$release" "$dir/tree/boot/vmlinux-$release"
  printf '%s\n' "$release" >"$dir/release"
  touch "$dir/complete"
else
  log "using the cached $pkg $version"
fi

for old in "$cache"/linux-image-*-"${flavour}"_*; do
  [[ -d $old && $old != "$dir" ]] || continue
  log "removing the outdated $(basename "$old")"
  rm -rf "$old"
done

printf '%s\n%s\n' "$dir/tree" "$release"
