#!/usr/bin/env bash
# CI stage for Windows: cross-builds Torvanel.exe and the tests for x86_64
# and i686 with mingw-w64, runs the tests under Wine (headless, a prefix of
# its own in each build directory), packs and checks the zips, and compares
# our HID parser with Wine's over the whole comparison corpus. Installs
# mingw-w64 and Wine with apt-get when they are missing (as root).
#   tests/windows/run.sh            both architectures
#   ARCHS=x86_64 tests/windows/run.sh
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
root=$PWD

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
archs=${ARCHS:-"x86_64 i686"}
pe_report=$root/build/windows-pe/pe_report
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
    wine wine64 zip unzip mandoc; do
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
  flock /run/lock/torvanel-apt.lock sh -c 'apt-get update -q &&
    apt-get install -y -q --no-install-recommends "$@"' sh "${missing[@]}"
}

# The Wine prefix is made by the build; a persistent server saves each test
# the start of Wine's services. Its stdio is not any caller's pipe.
start_wineserver() {
  local prefix=$1
  prefixes+=("$prefix")
  WINEPREFIX=$prefix wineserver -p </dev/null >/dev/null 2>&1 || true
}

preset_of() { [ "$1" = x86_64 ] && echo mingw-x64 || echo mingw-x86; }

# 32-bit Wine needs a kernel that runs 32-bit programs, too.
can_run() {
  [ "$1" = x86_64 ] && return 0
  installed wine32:i386 && /usr/lib/wine/wine --version >/dev/null 2>&1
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

# The batch adapter under Wine's cmd, against a fake Torvanel.exe: the
# architecture does not matter to it, so once.
batch_adapter() {
  local dir=$root/build/$1
  bash tests/windows/batch_adapter_test.sh "$dir/wineprefix" adapter/torvanel-ctl.bat \
    "$dir/tests/windows/fake_torvanel.exe" "$dir/Torvanel.exe"
}

# The zip holds Torvanel.exe, torvanel-ctl.bat, the Task Scheduler recipe,
# README.txt, LICENSE.txt and the manual as text, at its top (Extract All
# makes the folder named after the zip), cpack leaves no json beside it,
# README.txt's commands do what it says under Wine's cmd, the packed program is
# hardened and carries its version resource and manifest, takes its DLLs
# from the system directory only, and it runs: -c without a strip exits 2.
check_zip() {
  local preset=$1 arch=$2
  local dir=$root/build/$preset
  (cd "$dir" && cpack >/dev/null) || return 1
  local zip
  zip=$(ls "$dir"/Torvanel-*-win*.zip) || return 1
  local listing
  listing=$(unzip -Z1 "$zip" | LC_ALL=C sort | tr '\n' ' ')
  echo "$zip: $listing"
  [ "$listing" = "LICENSE.txt MANUAL.txt README.txt Torvanel.exe torvanel-ctl.bat torvanel-tasks.cmd " ] || return 1
  if ls "$dir"/*.json >/dev/null 2>&1; then
    echo "cpack left $(ls "$dir"/*.json) beside the zip"
    return 1
  fi
  local unpacked=$dir/zip-check
  local folder
  folder=$(basename "$zip" .zip)
  rm -rf "$unpacked" && mkdir -p "$unpacked/$folder" && unzip -q "$zip" -d "$unpacked/$folder"
  local text
  for text in README.txt LICENSE.txt MANUAL.txt; do
    check_crlf_text "$unpacked/$folder/$text" || return 1
  done
  check_manual_text "$unpacked/$folder/MANUAL.txt" || return 1
  check_readme_text "$unpacked/$folder" || return 1
  # Byte for byte: cmd wants the batch files' CRLF line ends.
  cmp "$root/adapter/torvanel-ctl.bat" "$unpacked/$folder/torvanel-ctl.bat" || return 1
  cmp "$root/packaging/examples/torvanel-tasks.cmd" "$unpacked/$folder/torvanel-tasks.cmd" || return 1
  objdump_dlls "$arch" "$unpacked/$folder/Torvanel.exe" || return 1
  check_image "$preset" "$arch" "$unpacked/$folder/Torvanel.exe" || return 1
  sh cmake/load_config.sh check "$arch-w64-mingw32-objdump" \
    "$unpacked/$folder/Torvanel.exe" || return 1
  can_run "$arch" || return 0
  local output rc
  output=$(cmake/wine-run.sh "$dir/wineprefix" "$unpacked/$folder/Torvanel.exe" -c)
  rc=$?
  [ "$rc" -eq 2 ] && [ "$output" = $'No device found!\r' ] || return 1
  bash tests/windows/readme_commands_test.sh "$dir/wineprefix" "$zip"
}

# Notepad-era text: every line ends CRLF, plain printable ASCII.
check_crlf_text() {
  local text=$1 lines
  lines=$(wc -l <"$text")
  [ "$lines" -gt 10 ] || { echo "$text: only $lines lines"; return 1; }
  [ "$(grep -c $'\r$' "$text")" -eq "$lines" ] || { echo "$text: a line without CRLF"; return 1; }
  [ "$(tail -c 2 "$text" | od -An -c | tr -d ' ')" = '\r\n' ] || { echo "$text: no CRLF at the end"; return 1; }
  if LC_ALL=C grep -q '[^[:print:][:space:]]' "$text"; then
    echo "$text: characters other than printable ASCII"
    return 1
  fi
}

# The manual as Notepad shows it: both manual pages whole, down to each
# one's last section, with the messages.
check_manual_text() {
  local text=$1 page heading last
  for page in docs/Torvanel.1 docs/torvanel-ctl.1; do
    grep -q "^$(sed -n 's/^\.TH \([^ ]*\) .*/\1/p' "$page" | sed 's/\\-/-/')(1)" "$text" ||
      { echo "$text: no $page"; return 1; }
    last=$(sed -n 's/^\.SH //p' "$page" | tail -n 1 | tr -d '"')
    [ "$(grep -c "^$last"$'\r$' "$text")" -ge 1 ] || { echo "$text: no $last section of $page"; return 1; }
  done
  for heading in NAME SYNOPSIS "EXIT STATUS" DIAGNOSTICS; do
    grep -q "^$heading"$'\r$' "$text" || { echo "$text: no $heading section"; return 1; }
  done
  grep -q 'No device found!' "$text" || { echo "$text: the messages are missing"; return 1; }
  grep -q 'torvanel-ctl.bat' "$text" || { echo "$text: the batch adapter is missing"; return 1; }
  # Written for Windows: what only Linux has stays out, and the examples
  # are for cmd, PowerShell and Task Scheduler.
  if grep -niE 'linux|udev|/usr/|cron|plugdev|hidraw|usbfs|/dev/|/sys/|posix|sudo' "$text"; then
    echo "$text: Linux's text in the Windows manual (above)"
    return 1
  fi
  for want in '%ERRORLEVEL%' '$LASTEXITCODE' 'schtasks /create ' 'call torvanel-ctl.bat '; do
    grep -qF "$want" "$text" || { echo "$text: no example with $want"; return 1; }
  done
  # Every section it sends the reader to is in it.
  local section
  while read -r section; do
    grep -qx "$section"$'\r' "$text" || { echo "$text: \"see $section\", but no such section"; return 1; }
  done < <(tr -d '\r' <"$text" | tr -s ' \n' '  ' | grep -oE 'see [A-Z][A-Z]+( [A-Z]+)*' | cut -c5- | sort -u)
}

# README.txt names only files that the zip has (Windows' own programs and
# the examples' folders aside), names its own folder, and carries the
# manual's exit code tables and the recipe's commands as they are there.
check_readme_text() {
  local folder=$1 readme=$1/README.txt name absent=0
  while read -r name; do
    case $name in
    cmd.exe | devmgmt.msc | taskschd.msc | schtasks.exe | icacls.exe | powershell.exe) continue ;;
    esac
    [ -e "$folder/$name" ] || { echo "$readme names $name, which is not in the zip"; absent=1; }
  done < <(tr -d '\r' <"$readme" | grep -oE '[A-Za-z][A-Za-z0-9_-]*\.(exe|bat|cmd|txt|msc|dll)' | sort -u)
  [ $absent -eq 0 ] || return 1
  grep -q "$(basename "$folder")" "$readme" || { echo "$readme does not name its folder"; return 1; }
  # A section that README.txt sends the reader to is one of MANUAL.txt's.
  local reference section
  while IFS= read -r reference; do
    section=${reference#see }
    section=${section% in MANUAL.txt}
    if [ "$section" = "$reference" ] || [ "see $section in MANUAL.txt" != "$reference" ]; then
      echo "$readme: \"$reference\" names no file"
      return 1
    fi
    grep -qx "$section"$'\r' "$folder/MANUAL.txt" ||
      { echo "$readme: \"$reference\": MANUAL.txt has no section $section"; return 1; }
  done < <(tr -d '\r' <"$readme" | grep -oE 'see [A-Z][A-Z ]*[A-Z]( in [A-Za-z.]+)?')
  local line
  while IFS= read -r line; do
    grep -qF "  $line" <(tr -d '\r' <"$readme") || { echo "$readme lacks the recipe's $line"; return 1; }
  done < <(tr -d '\r' <packaging/examples/torvanel-tasks.cmd | grep '^schtasks ')
  for line in 'socket is on   socket is off' 'on, off, cycle   done'; do
    grep -qF "$line" "$readme" || { echo "$readme lacks the exit code table with '$line'"; return 1; }
  done
}

# Hardening flags, imports, TimeDateStamp, version resource and manifest, as
# read back from the image by a PE reader of our own (tests/windows/pe_report.cpp).
check_image() {
  local preset=$1 arch=$2 exe=$3 report want
  report=$("$pe_report" "$exe") || return 1
  local flags
  flags=$(sed -n 's/^flag //p' <<<"$report" | LC_ALL=C sort | tr '\n' ' ')
  if [ "$arch" = x86_64 ]; then
    want="DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT TERMINAL_SERVER_AWARE "
  else
    want="DYNAMIC_BASE NO_SEH NX_COMPAT TERMINAL_SERVER_AWARE "
    # NO_SEH holds: no code in the image registers a handler (fs:0).
    if "$arch-w64-mingw32-objdump" -d "$exe" | grep -qE '%fs:0x0($|[^0-9a-fx])'; then
      echo "$exe: code that registers an SEH handler, but NO_SEH is set"
      return 1
    fi
  fi
  [ "$flags" = "$want" ] || { echo "$exe: DllCharacteristics $flags, want $want"; return 1; }
  local imports=tests/windows/imports-${arch/i686/x86}.txt
  imports=${imports/x86_64/x64}
  if ! diff <(sed -n 's/^import //p' <<<"$report" | LC_ALL=C sort) "$imports"; then
    echo "$exe: imports other than $imports (< the image, > the list)"
    return 1
  fi
  local epoch
  epoch=$(cmake -DSOURCE_DIR="$root" -P cmake/source_date_epoch.cmake)
  grep -qx "timestamp $epoch" <<<"$report" || { echo "$exe: TimeDateStamp is not $epoch"; return 1; }
  local version dotted
  version=$(sed -n 's/^project(Torvanel VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
  dotted=$(echo "$version.0.0.0" | cut -d. -f1-4)
  for want in "fixed FileVersion $dotted" "fixed ProductVersion $dotted" "fixed FileType 1" \
    "string 040904B0 FileVersion $version" "string 040904B0 ProductVersion $version" \
    "string 040904B0 ProductName Torvanel" "string 040904B0 OriginalFilename Torvanel.exe" \
    "string 040904B0 FileDescription Torvanel: switches the sockets of a Gembird SIS-PM USB power strip" \
    "translation 0409 04B0"; do
    grep -qxF "$want" <<<"$report" || { echo "$exe: no '$want' in its version resource"; return 1; }
  done
  grep -q '^manifest 1 ' <<<"$report" || { echo "$exe: no manifest (RT_MANIFEST 1)"; return 1; }
  cmp <("$pe_report" --manifest "$exe") "$root/build/$preset/app/Torvanel.manifest" ||
    { echo "$exe: its manifest is not app/Torvanel.manifest.in as configured"; return 1; }
  local manifest
  manifest=$("$pe_report" --manifest "$exe")
  for want in 'level="asInvoker"' 35138b9a-5d96-4fbd-8e2d-a2440225f93a \
    4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 1f676c76-80e1-4239-95bb-83d0f6d0da78 \
    8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a "version=\"$dotted\""; do
    grep -qF "$want" <<<"$manifest" || { echo "$exe: the manifest lacks $want"; return 1; }
  done
  echo "$(basename "$exe") ($arch): $flags, $(grep -c '^import' <<<"$report") imports, version $dotted, manifest"
}

# The same zip, byte for byte, from a second build of the same sources in
# another directory, with another umask, time zone and time of day.
check_reproducible() {
  local preset=$1
  local first
  first=$(ls "$root/build/$preset"/Torvanel-*-win*.zip) || return 1
  local other
  other=$(mktemp -d /tmp/torvanel-reproducible.XXXXXX) || return 1
  (
    umask 077
    export TZ=Pacific/Kiritimati
    cmake -S "$root" -B "$other/elsewhere" --preset "$preset" -DBUILD_TESTING=OFF >/dev/null &&
      cmake --build "$other/elsewhere" -j "$jobs" >/dev/null &&
      cd "$other/elsewhere" && cpack >/dev/null
  ) || { rm -rf "$other"; return 1; }
  local second
  second=$other/elsewhere/$(basename "$first")
  if cmp "$first" "$second"; then
    echo "$(basename "$first"): the same $(stat -c %s "$first") bytes from build/$preset and $other/elsewhere"
    rm -rf "$other"
    return 0
  fi
  echo "$first and $second differ (kept)"
  return 1
}

# Our own PE reader, native.
build_pe_report() {
  mkdir -p "$root/build/windows-pe" &&
    g++ -std=c++17 -O1 -Wall -Wextra -Wpedantic -Werror -o "$pe_report" tests/windows/pe_report.cpp
}

# Only system DLLs: the C and C++ runtimes are linked in; ADVAPI32 seeds the
# stack protector.
objdump_dlls() {
  local arch=$1 exe=$2
  local dlls
  dlls=$("$arch-w64-mingw32-objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p' |
    tr 'a-z' 'A-Z' | sort | tr '\n' ' ')
  echo "$(basename "$exe") ($arch, $(stat -c %s "$exe") bytes): $dlls"
  [ "$dlls" = "ADVAPI32.DLL HID.DLL KERNEL32.DLL MSVCRT.DLL SETUPAPI.DLL " ]
}

# Our parser needs a native build of the dump tool and the comparison.
build_native_oracle() {
  cmake -S . -B build/windows-oracle-native -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVANEL_WERROR=ON \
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
step "PE reader" build_pe_report
for arch in $archs; do
  preset=$(preset_of "$arch")
  step "build $arch" build "$preset" || continue
  if can_run "$arch"; then
    step "tests $arch under Wine" run_tests "$preset"
    [ "$arch" = x86_64 ] && step "batch adapter under Wine's cmd" batch_adapter "$preset"
  else
    echo "---- tests $arch: not run, 32-bit Wine (wine32:i386) is not installed, or this kernel runs no 32-bit programs"
  fi
  step "zip $arch" check_zip "$preset" "$arch"
  step "zip $arch, built again elsewhere" check_reproducible "$preset"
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
