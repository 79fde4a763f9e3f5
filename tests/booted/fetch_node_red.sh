#!/bin/bash
# Installs the Node-RED of node-red/package-lock.json (the version is pinned
# in node-red/package.json) from the npm registry with `npm ci`, once per
# lock file, and prints the directory that holds its node_modules. Cached
# like the Debian packages (deb_cache.sh): one complete entry per lock file,
# runs that start at once take turns, older entries are removed.
#
# Usage: fetch_node_red.sh CACHE_DIR
set -euo pipefail

cache=${1:?cache directory}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
lock=$here/node-red/package-lock.json

log() { printf 'fetch_node_red: %s\n' "$*" >&2; }
. "$here/../e2e/deb_cache.sh"
lock_cache "$cache"

version=$(sed -n 's/^    "node-red": "\([0-9.]*\)"$/\1/p' "$here/node-red/package.json")
[[ -n $version ]] || {
  log "no pinned node-red version in node-red/package.json"
  exit 1
}
sum=$(sha256sum "$lock" | cut -c1-16)
dir=$cache/node-red_${version}_$sum
if [[ ! -f $dir/complete ]]; then
  command -v npm >/dev/null || {
    log "npm is missing (bash tests/install-deps.sh as root installs it)"
    exit 1
  }
  log "installing node-red $version with npm ci"
  part=$(mktemp -d "$dir.part.XXXXXX")
  cp "$here/node-red/package.json" "$lock" "$part/"
  # Node-RED's optional native modules are not needed by the flow.
  if ! (cd "$part" && npm ci --omit=optional --no-audit --no-fund --loglevel=error >&2) ||
    [[ ! -f $part/node_modules/node-red/red.js ]]; then
    rm -rf "$part"
    log "npm ci failed"
    exit 1
  fi
  touch "$part/complete"
  rm -rf "$dir"
  mv "$part" "$dir"
fi
remove_outdated "$dir" "$cache"/node-red_*
echo "$dir"
