# shellcheck shell=bash
# A cache of Debian packages unpacked without installing them, for
# fetch_kernel.sh and fetch_package.sh (sourced; they define log). Each
# package version is one entry, a directory that is there whole, with its
# file "complete", or not at all. Runs that start at once take turns on
# the cache's lock: the first fetches, the others find the entry made.

# lock_cache CACHE: holds CACHE/.lock until the script ends, and removes
# what a run that was killed while fetching left behind.
lock_cache() {
  mkdir -p "$1"
  exec {cache_lock}>>"$1/.lock"
  flock "$cache_lock"
  rm -rf "$1"/*.part.*
}

# newest_cached CACHE ENTRY_GLOB: the newest complete entry, or nothing.
newest_cached() {
  local stamp
  stamp=$(find "$1" -mindepth 2 -maxdepth 2 -path "$1/$2/complete" 2>/dev/null | sort -V | tail -n 1)
  [[ -n $stamp ]] && dirname "$stamp"
}

# fetch_entry ENTRY PACKAGE=VERSION SUBDIR [FINISH]: downloads the package,
# unpacks it into SUBDIR of a directory beside ENTRY ("." for that
# directory itself), runs FINISH with that directory, and renames it to
# ENTRY once it is complete.
fetch_entry() {
  local entry=$1 wanted=$2 subdir=$3 finish=${4:-} part sandbox=()
  part=$(mktemp -d "$entry.part.XXXXXX") || return 1
  mkdir "$part/deb"
  # As root, apt's download user cannot write to root's cache; say so
  # instead of having apt warn about it.
  [[ $(id -u) == 0 ]] && sandbox=(-o APT::Sandbox::User=root)
  if ! (cd "$part/deb" && apt-get "${sandbox[@]}" download -q "$wanted" >&2); then
    rm -rf "$part"
    return 1
  fi
  dpkg-deb -x "$part"/deb/*.deb "$part/$subdir" &&
    rm -rf "$part/deb" &&
    { [[ -z $finish ]] || "$finish" "$part"; } &&
    touch "$part/complete" &&
    rm -rf "$entry" &&
    mv "$part" "$entry" || {
    rm -rf "$part"
    return 1
  }
}

# remove_outdated KEEP ENTRY...: the entries other than KEEP.
remove_outdated() {
  local keep=$1 old
  shift
  for old in "$@"; do
    [[ -d $old && $old != "$keep" && $old != *.part.* ]] || continue
    log "removing the outdated $(basename "$old")"
    rm -rf "$old"
  done
}
