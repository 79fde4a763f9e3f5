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

pkg=$(resolve || true)
if [[ -z $pkg && $(id -u) == 0 ]]; then
  log "apt does not know $meta yet; running apt-get update"
  apt-get update -qq >&2
  pkg=$(resolve || true)
fi

if [[ -z $pkg ]]; then
  # Offline: fall back to the newest complete tree in the cache.
  tree=$(ls -d "$cache"/*/tree 2>/dev/null | sort -V | tail -n 1 || true)
  if [[ -n $tree && -f $tree/../complete ]]; then
    log "cannot resolve $meta; using the cached $(basename "$(dirname "$tree")")"
    printf '%s\n%s\n' "$tree" "$(cat "$tree/../release")"
    exit 0
  fi
  log "cannot resolve $meta through apt-cache and nothing is cached"
  exit 1
fi

version=$(apt-cache show --no-all-versions "$pkg" | awk '$1 == "Version:" { print $2; exit }')
[[ -n $version ]] || { log "no version for $pkg"; exit 1; }
release=${pkg#linux-image-}
key="${pkg}_${version}"
dir="$cache/$key"

if [[ ! -f $dir/complete ]]; then
  log "fetching $pkg $version"
  rm -rf "$dir"
  mkdir -p "$dir/deb"
  (cd "$dir/deb" && apt-get download -q "$pkg=$version" >&2)
  deb=$(ls "$dir"/deb/*.deb)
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
