#!/usr/bin/env bash
# Makes Wine's dumps of the comparison corpus:
#   tests/oracle/regenerate.sh NATIVE_BUILD_DIR MINGW_X64_BUILD_DIR [OUT_DIR]
# NATIVE_BUILD_DIR has tools/hid_caps_dump/hid_caps_dump (it assembles the
# corpus), MINGW_X64_BUILD_DIR has tools/hid_caps_dump/wine_oracle.exe and
# the Wine prefix. OUT_DIR defaults to tests/oracle/wine (the committed
# dumps). With ORACLE_GENERATED="COUNT SEED" it also writes the generated
# corpus and Wine's dump of it (generated.corpus, generated.dump).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
native=$(cd "$1" && pwd)
mingw=$(cd "$2" && pwd)
out=${3:-$here/wine}
mkdir -p "$out"
out=$(cd "$out" && pwd)
dump=$native/tools/hid_caps_dump/hid_caps_dump
oracle=$mingw/tools/hid_caps_dump/wine_oracle.exe
run="$here/../../cmake/wine-run.sh $mingw/wineprefix"
reference=$here/../../../shared/reference/windows-preparsed-data

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_dump() { # NAME CORPUS-SOURCE...
  local name=$1
  shift
  "$dump" --export "$@" >"$work/$name.corpus"
  $run "$oracle" "$work/$name.corpus" >"$out/$name.dump"
}

make_dump fixtures --corpus "$here/fixtures.corpus"
make_dump outlet-model --outlet-model
if [ -d "$reference" ]; then
  make_dump real-devices --annotated "$reference"
else
  echo "regenerate: no $reference; real-devices.dump left as it is" >&2
fi
if [ -n "${ORACLE_GENERATED:-}" ]; then
  read -r count seed <<<"$ORACLE_GENERATED"
  "$dump" --export --generated "$count" "$seed" >"$out/generated.corpus"
  $run "$oracle" "$out/generated.corpus" >"$out/generated.dump"
fi
