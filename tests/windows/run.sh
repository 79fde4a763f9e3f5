#!/usr/bin/env bash
# CI stage for Windows: cross-builds Torvanel.exe and the tests for x86_64
# and i686 with mingw-w64, runs the tests under Wine (headless, a prefix of
# its own in each build directory), packs and checks the zips, and compares
# our HID parser with Wine's over the whole comparison corpus. Installs
# mingw-w64 and Wine with apt-get when they are missing (as root).
#   tests/windows/run.sh            both architectures
#   ARCHS=x86_64 tests/windows/run.sh
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
archs=${ARCHS:-"x86_64 i686"}
# The generated part of the comparison corpus: descriptors and seed.
generated_count=3000
generated_seed=20241218
# Descriptors of real devices, next to the checkout where there is one.
reference=$root/../shared/reference/windows-preparsed-data

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

passed=0
failed=0
failures=()
prefixes=()

step() {
  local name=$1
  shift
  local start=$SECONDS
  echo "---- $name"
  "$@"
  local rc=$?
  if [ $rc -eq 0 ]; then
    passed=$((passed + 1))
    echo "---- $name: passed ($((SECONDS - start)) s)"
  else
    failed=$((failed + 1))
    failures+=("$name")
    echo "---- $name: FAILED ($((SECONDS - start)) s)"
  fi
  return $rc
}

stop_wineservers() {
  for prefix in "${prefixes[@]}"; do
    WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  done
}
trap stop_wineservers EXIT

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }

install_missing() {
  local missing=()
  for p in cmake g++ googletest g++-mingw-w64-x86-64 g++-mingw-w64-i686 \
    wine wine64 unzip mandoc; do
    installed "$p" || missing+=("$p")
  done
  local want_wine32=0
  case " $archs " in *" i686 "*) installed wine32:i386 || want_wine32=1 ;; esac
  [ ${#missing[@]} -eq 0 ] && [ $want_wine32 -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing (run as root to install): ${missing[*]}" \
      "$([ $want_wine32 -eq 1 ] && echo wine32:i386)" >&2
    return 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  if [ $want_wine32 -eq 1 ]; then
    # 32-bit Wine needs the i386 architecture, and apt then brings the
    # amd64 sides of the multiarch libraries to the same versions.
    dpkg --add-architecture i386
    missing+=(wine32:i386)
  fi
  apt-get update -q &&
    apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# The Wine prefix is made by the build; a persistent server saves each test
# the start of Wine's services. Its stdio is not any caller's pipe.
start_wineserver() {
  local prefix=$1
  prefixes+=("$prefix")
  WINEPREFIX=$prefix wineserver -p </dev/null >/dev/null 2>&1 || true
}

preset_of() { [ "$1" = x86_64 ] && echo mingw-x64 || echo mingw-x86; }

can_run() {
  [ "$1" = x86_64 ] && return 0
  installed wine32:i386
}

build() {
  local preset=$1
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs"
}

# Our code runs the same way every time (the native, sanitizer and valgrind
# stages run it without any second chance), but Wine on a loaded machine now
# and then fails on its own (cmake/wine-run.sh retries the failures we know).
# A test that fails once under Wine runs once more, and the log keeps both.
run_tests() {
  local preset=$1
  start_wineserver "$root/build/$preset/wineprefix"
  ctest --preset "$preset" -j "$jobs" && return 0
  echo "---- the tests that failed, once more (the failure above stays in the log)"
  ctest --preset "$preset" --rerun-failed
}

# The zip holds Torvanel.exe, README.md, LICENSE and the manual as text, and
# the packed program runs: -c without a strip exits 2.
check_zip() {
  local preset=$1 arch=$2
  local dir=$root/build/$preset
  (cd "$dir" && cpack >/dev/null) || return 1
  local zip
  zip=$(ls "$dir"/Torvanel-*-win*.zip) || return 1
  local listing
  listing=$(unzip -Z1 "$zip" | sed 's|^[^/]*/||' | sort | tr '\n' ' ')
  echo "$zip: $listing"
  [ "$listing" = "LICENSE MANUAL.txt README.md Torvanel.exe " ] || return 1
  local unpacked=$dir/zip-check
  rm -rf "$unpacked" && mkdir -p "$unpacked" && unzip -q "$zip" -d "$unpacked"
  check_manual_text "$unpacked"/*/MANUAL.txt || return 1
  objdump_dlls "$arch" "$unpacked"/*/Torvanel.exe || return 1
  can_run "$arch" || return 0
  local output rc
  output=$(cmake/wine-run.sh "$dir/wineprefix" "$unpacked"/*/Torvanel.exe -c)
  rc=$?
  [ "$rc" -eq 2 ] && [ "$output" = $'No device found!\r' ]
}

# The manual as Notepad shows it: every line ends CRLF, plain ASCII without
# overstrikes, and it is the whole manual page, down to its last section.
check_manual_text() {
  local text=$1 lines
  lines=$(wc -l <"$text")
  [ "$lines" -gt 100 ] || { echo "$text: only $lines lines"; return 1; }
  [ "$(grep -c $'\r$' "$text")" -eq "$lines" ] || { echo "$text: a line without CRLF"; return 1; }
  if LC_ALL=C grep -q '[^[:print:][:space:]]' "$text"; then
    echo "$text: characters other than printable ASCII"
    return 1
  fi
  local heading
  for heading in NAME SYNOPSIS "EXIT STATUS" DIAGNOSTICS; do
    grep -q "^$heading"$'\r$' "$text" || { echo "$text: no $heading section"; return 1; }
  done
  local last
  last=$(sed -n 's/^\.SH //p' docs/Torvanel.1 | tail -n 1 | tr -d '"')
  grep -q "^$last"$'\r$' "$text" || { echo "$text: no $last section, the last of the manual page"; return 1; }
  grep -q 'No device found!' "$text" || { echo "$text: the messages are missing"; return 1; }
}

# Only system DLLs: the C and C++ runtimes are linked in.
objdump_dlls() {
  local arch=$1 exe=$2
  local dlls
  dlls=$("$arch-w64-mingw32-objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p' |
    tr 'a-z' 'A-Z' | sort | tr '\n' ' ')
  echo "$(basename "$exe") ($arch, $(stat -c %s "$exe") bytes): $dlls"
  [ "$dlls" = "HID.DLL KERNEL32.DLL MSVCRT.DLL SETUPAPI.DLL " ]
}

# Our parser needs a native build of the dump tool and the comparison.
build_native_oracle() {
  cmake -S . -B build/windows-oracle-native -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    >/dev/null &&
    cmake --build build/windows-oracle-native -j "$jobs" \
      --target hid_caps_dump oracle_tests
}

# Wine's dumps made now must be the committed ones (else the corpus or the
# dump code changed without tests/oracle/regenerate.sh), and our parser
# must agree with Wine over the generated corpus too.
compare_with_wine() {
  local out=$root/build/mingw-x64/oracle
  rm -rf "$out"
  ORACLE_GENERATED="$generated_count $generated_seed" \
    tests/oracle/regenerate.sh build/windows-oracle-native build/mingw-x64 \
    "$out" || return 1
  local stale=0 dump
  for dump in tests/oracle/wine/*.dump; do
    # Wine's dump of the real devices needs their descriptors, which only
    # the reference data beside the checkout has.
    if [ "$(basename "$dump")" = real-devices.dump ] && [ ! -d "$reference" ]; then
      echo "skipped: $dump is not compared, there is no ${reference#"$root"/} beside the checkout"
      continue
    fi
    if ! cmp -s "$dump" "$out/$(basename "$dump")"; then
      echo "$dump is not what Wine makes now; run tests/oracle/regenerate.sh" >&2
      stale=1
    fi
  done
  ORACLE_GENERATED_CORPUS=$out/generated.corpus \
    ORACLE_GENERATED_DUMP=$out/generated.dump \
    build/windows-oracle-native/tests/oracle/oracle_tests || return 1
  [ $stale -eq 0 ]
}

step "install mingw-w64 and Wine" install_missing || {
  echo "windows: $passed passed, $failed failed"
  exit 1
}
for arch in $archs; do
  preset=$(preset_of "$arch")
  step "build $arch" build "$preset" || continue
  if can_run "$arch"; then
    step "tests $arch under Wine" run_tests "$preset"
  else
    echo "---- tests $arch: not run, 32-bit Wine (wine32:i386) is not installed"
  fi
  step "zip $arch" check_zip "$preset" "$arch"
done
case " $archs " in
*" x86_64 "*)
  step "native dump tool" build_native_oracle &&
    step "our parser against Wine's" compare_with_wine
  ;;
esac

[ ${#failures[@]} -gt 0 ] && echo "failed: ${failures[*]}"
echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
