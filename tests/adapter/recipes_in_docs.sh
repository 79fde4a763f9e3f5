#!/bin/bash
# docs/recipes.md shows each recipe of packaging/examples, whose commands
# the test stages run: each must be there as one code block, the file
# without its comment lines, so that what users copy is what was tested; a
# Node-RED flow (JSON) is imported whole, so it is linked instead.
# The Task Scheduler recipe is for Windows users: the zip's README.txt is
# made from it (its @SCHTASKS@ line), so it is looked for there instead.
#
#   recipes_in_docs.sh SOURCE_DIR
set -euo pipefail

source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

awk -v dir="$work" '
  /^```/ { if (open) { close(file); open = 0 } else { n++; file = dir "/block." n; printf "" >file; open = 1 } next }
  open { print >file }
' "$source_dir/docs/recipes.md"

failed=0
for recipe in "$source_dir"/packaging/examples/*; do
  if [ "${recipe##*/}" = torvanel-tasks.cmd ]; then
    if grep -qx '@SCHTASKS@' "$source_dir/docs/README-windows.txt"; then
      echo "ok:   README.txt is made from ${recipe#"$source_dir"/}"
    else
      echo "FAIL: docs/README-windows.txt does not take its schtasks lines from ${recipe#"$source_dir"/}"
      failed=1
    fi
    continue
  fi
  # A flow is imported whole, not copied: the recipe links to the file.
  if [ "${recipe##*.}" = json ]; then
    if grep -q "(../${recipe#"$source_dir"/})" "$source_dir/docs/recipes.md"; then
      echo "ok:   docs/recipes.md links ${recipe#"$source_dir"/}, imported whole"
    else
      echo "FAIL: docs/recipes.md does not link ${recipe#"$source_dir"/}"
      failed=1
    fi
    continue
  fi
  tr -d '\r' <"$recipe" | grep -v -E -e '^[[:space:]]*(#|//)' -e '^rem' -e '^@echo off$' >"$work/recipe" || true
  found=0
  for block in "$work"/block.*; do
    if cmp -s "$work/recipe" "$block"; then
      found=1
      break
    fi
  done
  if [ $found = 1 ]; then
    echo "ok:   docs/recipes.md shows ${recipe#"$source_dir"/}"
  else
    echo "FAIL: docs/recipes.md has no code block that is ${recipe#"$source_dir"/} without its comments:"
    sed 's/^/      /' "$work/recipe"
    failed=1
  fi
done
exit $failed
