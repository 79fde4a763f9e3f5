#!/bin/bash
# Fetches a Debian package without installing it (such as busybox-static for
# another architecture) and prints the directory it is unpacked in. Cached
# per package version; older versions of the same package are removed.
#
# Usage: fetch_package.sh CACHE_DIR PACKAGE[:ARCH]
set -euo pipefail

cache=${1:?cache directory}
spec=${2:?package}
name=${spec%%:*}
arch=${spec#*:}
[[ $arch == "$spec" ]] && arch=$(dpkg --print-architecture)

log() { printf 'fetch_package: %s\n' "$*" >&2; }
. "$(dirname "${BASH_SOURCE[0]}")/deb_cache.sh"
lock_cache "$cache"

version=$(apt-cache show --no-all-versions "$name:$arch" 2>/dev/null |
  awk '$1 == "Version:" { print $2; exit }' || true)
if [[ -z $version ]]; then
  # Offline or an old list: the newest cached version will do.
  dir=$(newest_cached "$cache" "${name}_*_${arch}") ||
    { log "apt-cache knows no $name:$arch, and nothing is cached"; exit 1; }
  log "apt-cache knows no $name:$arch; using the cached $(basename "$dir")"
  echo "$dir"
  exit 0
fi
# A version may carry an epoch's colon, which no file name needs.
dir=$cache/${name}_${version//:/%3a}_${arch}

if [[ ! -f $dir/complete ]]; then
  log "fetching $name:$arch $version"
  fetch_entry "$dir" "$name:$arch=$version" . ||
    { log "cannot download $name:$arch $version"; exit 1; }
fi
remove_outdated "$dir" "$cache/${name}"_*_"${arch}"
echo "$dir"
