#!/bin/bash
# Fetches the Debian cloud kernel without installing it and prints the
# unpacked tree's directory. The .deb and the tree are cached per package
# version; other versions are removed from the cache.
#
# Usage: fetch_kernel.sh CACHE_DIR
# Prints on stdout: the tree directory, then the kernel release (two lines).
set -euo pipefail

cache=${1:?cache directory}
meta=linux-image-cloud-amd64

log() { printf 'fetch_kernel: %s\n' "$*" >&2; }

resolve() {
  apt-cache depends "$meta" 2>/dev/null |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }'
}

# use_cached WHY: falls back to the newest complete tree in the cache.
use_cached() {
  local stamp
  stamp=$(find "$cache" -mindepth 2 -maxdepth 2 -name complete 2>/dev/null | sort -V | tail -n 1)
  if [[ -z $stamp ]]; then
    log "$1, and nothing is cached"
    exit 1
  fi
  log "$1; using the cached $(basename "$(dirname "$stamp")")"
  printf '%s\n%s\n' "$(dirname "$stamp")/tree" "$(cat "$(dirname "$stamp")/release")"
  exit 0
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
  printf '%s\n' "$release" >"$dir/release"
  touch "$dir/complete"
else
  log "using the cached $pkg $version"
fi

for old in "$cache"/*; do
  [[ -d $old && $old != "$dir" ]] || continue
  log "removing the outdated $(basename "$old")"
  rm -rf "$old"
done

printf '%s\n%s\n' "$dir/tree" "$release"
