#!/bin/bash
# What any local user can do to a strip: open each file given (its nodes,
# its sysfs files) read-write or else read-only, and take an exclusive
# flock on it, then keep them all until RELEASE exists (120 s at most).
# Writes one line per file to HELD once done: "locked PATH", "opened PATH"
# (open, but the lock refused) or "refused PATH" (not even opened).
#
#   hold_strip.sh HELD RELEASE PATH...
held=$1 release=$2
shift 2
: >"$held.part"
for path in "$@"; do
  # <> would create a file that is not there.
  if [[ -e $path ]] && { exec {fd}<>"$path"; } 2>/dev/null || { exec {fd}<"$path"; } 2>/dev/null; then
    if flock -n "$fd"; then echo "locked $path"; else echo "opened $path"; fi
  else
    echo "refused $path"
  fi >>"$held.part"
done
mv "$held.part" "$held"
for ((i = 0; i < 2400; i++)); do
  [[ -e $release ]] && break
  sleep 0.05
done
