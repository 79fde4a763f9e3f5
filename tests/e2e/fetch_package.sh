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

version=$(apt-cache show --no-all-versions "$name:$arch" 2>/dev/null |
  awk '$1 == "Version:" { print $2; exit }' || true)
if [[ -z $version ]]; then
  # Offline or an old list: the newest cached version will do.
  stamp=$(find "$cache" -mindepth 2 -maxdepth 2 -path "*/${name}_*_${arch}/complete" 2>/dev/null | sort -V | tail -n 1)
  [[ -n $stamp ]] || { log "apt-cache knows no $name:$arch, and nothing is cached"; exit 1; }
  log "apt-cache knows no $name:$arch; using the cached $(basename "$(dirname "$stamp")")"
  dirname "$stamp"
  exit 0
fi
# A version may carry an epoch's colon, which no file name needs.
dir=$cache/${name}_${version//:/%3a}_${arch}

if [[ ! -f $dir/complete ]]; then
  log "fetching $name:$arch $version"
  rm -rf "$dir"
  mkdir -p "$dir/deb"
  sandbox=()
  [[ $(id -u) == 0 ]] && sandbox=(-o APT::Sandbox::User=root)
  if ! (cd "$dir/deb" && apt-get "${sandbox[@]}" download -q "$name:$arch=$version" >&2); then
    rm -rf "$dir"
    log "cannot download $name:$arch $version"
    exit 1
  fi
  dpkg-deb -x "$dir"/deb/*.deb "$dir"
  rm -rf "$dir/deb"
  touch "$dir/complete"
fi

for old in "$cache/${name}"_*_"${arch}"; do
  [[ -d $old && $old != "$dir" ]] || continue
  log "removing the outdated $(basename "$old")"
  rm -rf "$old"
done
echo "$dir"
