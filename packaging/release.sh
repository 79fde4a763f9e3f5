#!/bin/bash
# Makes every file of a release from the checkout's last commit, in one
# folder: the source tarball (git archive, its epoch file filled in), the
# .debs for amd64, arm64 and armhf, the Windows zips for x64 and x86, and
# SHA256SUMS over them. The .debs come from the build directories that the
# packaging stages use, so after them this only packs again; the zips from
# builds of their own without tests, which need no Wine. One commit gives
# the same bytes wherever it is built.
#
#   bash packaging/release.sh [--out DIR] [--only PARTS] [--allow-changes]
#
# --out DIR        the folder (default build/dist); it may hold only files
#                  of a release, which are replaced
# --only PARTS     some of amd64,arm64,armhf,win64,win32 (comma-separated,
#                  or empty for none); the tarball and SHA256SUMS are always
#                  made
# --allow-changes  build from a checkout with uncommitted changes (for
#                  checks: the packages then hold them, the tarball not)
#
# Runs on Debian 12 amd64 with what tests/install-deps.sh and the packaging
# stages install; says what is missing. The last line of the output is the
# folder.
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
out=$source_dir/build/dist
parts=amd64,arm64,armhf,win64,win32
allow_changes=0
usage() { echo "usage: $0 [--out DIR] [--only amd64,arm64,armhf,win64,win32] [--allow-changes]" >&2; exit 2; }
while [ $# -gt 0 ]; do
    case $1 in
        --out) [ $# -ge 2 ] || usage; out=$2; shift ;;
        --only) [ $# -ge 2 ] || usage; parts=$2; shift ;;
        --allow-changes) allow_changes=1 ;;
        *) usage ;;
    esac
    shift
done
IFS=, read -r -a wanted <<<"$parts"
for part in "${wanted[@]}"; do
    case $part in amd64 | arm64 | armhf | win64 | win32) ;; *) usage ;; esac
done
Fail() { echo "$0: $1" >&2; exit 1; }
Wants() { [[ ",$parts," == *",$1,"* ]]; }

cd "$source_dir"
git rev-parse --git-dir >/dev/null 2>&1 || Fail "a release is made from a git checkout"
if [ "$allow_changes" -eq 0 ] && ! git diff --quiet HEAD; then
    Fail "the checkout has uncommitted changes; a release is of a commit (commit or stash them)"
fi
[ "$(dpkg --print-architecture 2>/dev/null)" = amd64 ] || Fail "the packages are built on Debian amd64"
version=$(sed -n 's/^project(Torvanel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || Fail "no version in CMakeLists.txt"

# What each part needs, all named at once.
missing=()
NeedCommand() { command -v "$1" >/dev/null || missing+=("$2"); }
NeedPackage() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed' || missing+=("$1"); }
NeedCommand cmake cmake
NeedCommand gzip gzip
NeedCommand sha256sum coreutils
if Wants amd64 || Wants arm64 || Wants armhf; then
    NeedCommand g++ g++
    NeedCommand dpkg-buildflags dpkg-dev
    NeedCommand file file
fi
# dpkg-shlibdeps computes a board's Depends from its architecture's own
# libraries.
for board in arm64:aarch64-linux-gnu armhf:arm-linux-gnueabihf; do
    Wants "${board%%:*}" || continue
    NeedCommand "${board#*:}-g++" "g++-${board#*:}"
    NeedPackage "libc6:${board%%:*}"
done
if Wants win64 || Wants win32; then
    NeedCommand mandoc mandoc
    NeedCommand zip zip
fi
Wants win64 && NeedCommand x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64
Wants win32 && NeedCommand i686-w64-mingw32-g++-posix g++-mingw-w64-i686
if [ ${#missing[@]} -gt 0 ]; then
    Fail "missing: ${missing[*]} (as root, bash tests/install-deps.sh installs the tools, and bash packaging/check-package.sh --arch ARCH a board's libraries)"
fi

tarball=torvanel-$version.tar.gz
artifacts=("$tarball")
for part in amd64 arm64 armhf; do Wants "$part" && artifacts+=("torvanel_${version}_$part.deb"); done
for part in win64 win32; do Wants "$part" && artifacts+=("Torvanel-$version-$part.zip"); done

# Only a release's own files are replaced: --out may name a folder of the
# user's.
mkdir -p "$out"
out=$(cd "$out" && pwd -P)
every_name=" $tarball SHA256SUMS torvanel_${version}_amd64.deb torvanel_${version}_arm64.deb torvanel_${version}_armhf.deb Torvanel-$version-win64.zip Torvanel-$version-win32.zip "
for file in "$out"/* "$out"/.[!.]*; do
    [ -e "$file" ] || continue
    [[ $every_name == *" ${file##*/} "* ]] || Fail "$out holds ${file##*/}, which is no file of a release"
    rm -f "$file"
done

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8
log=$source_dir/build/release-logs
mkdir -p "$log"
Step() { echo "== $1"; }

Step "$tarball: git archive of $(git log -1 --format='%h %cd' --date=iso-strict-local HEAD)"
git archive --format=tar --prefix="torvanel-$version/" HEAD | gzip -9n >"$out/$tarball"

for part in amd64 arm64 armhf; do
    Wants "$part" || continue
    args=()
    [ "$part" != amd64 ] && args=(--arch "$part")
    Step "torvanel_${version}_$part.deb: packaging/build-deb.sh ${args[*]}"
    deb=$(bash packaging/build-deb.sh "${args[@]}" 2>"$log/deb-$part.err" | tail -1) ||
        { cat "$log/deb-$part.err" >&2; Fail "building the $part package failed"; }
    grep '^Package times:' "$log/deb-$part.err" || true
    cp "$deb" "$out/"
done

for part in win64 win32; do
    Wants "$part" || continue
    preset=mingw-x64
    [ $part = win32 ] && preset=mingw-x86
    zip_build=build/release-$preset
    Step "Torvanel-$version-$part.zip: preset $preset without tests, in $zip_build, and cpack"
    # Only what the zip holds, as packaging/build-deb.sh does for the .deb.
    if ! { cmake --preset "$preset" -B "$zip_build" -DBUILD_TESTING=OFF -DTORVANEL_WERROR=OFF \
        -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON &&
        cmake --build "$zip_build" --parallel "$jobs" --target Torvanel torvanel_windows_text &&
        (cd "$zip_build" && cpack); } >"$log/zip-$part.log" 2>&1; then
        tail -n 30 "$log/zip-$part.log" >&2
        Fail "building the $part zip failed"
    fi
    grep -- '-- Package times:' "$log/zip-$part.log" | head -n 1 || true
    cp "$zip_build/Torvanel-$version-$part.zip" "$out/"
done

Step "SHA256SUMS"
sums=$(cd "$out" && printf '%s\n' "${artifacts[@]}" | LC_ALL=C sort | xargs -d '\n' sha256sum --)
printf '%s\n' "$sums" >"$out/SHA256SUMS"
(cd "$out" && sha256sum --quiet -c SHA256SUMS) || Fail "SHA256SUMS does not match the files"
[ "$(find "$out" -mindepth 1 -printf '%P\n' | LC_ALL=C sort)" = "$(printf '%s\n' "${artifacts[@]}" SHA256SUMS | LC_ALL=C sort)" ] ||
    Fail "$out does not hold exactly: ${artifacts[*]} SHA256SUMS"

# The tarball builds with the commit's time, which it carries in its epoch
# file: its sources configure, and the time is found there.
Step "$tarball: configures, and takes the commit's time from its epoch file"
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
tar -xzf "$out/$tarball" -C "$unpacked"
tree=$unpacked/torvanel-$version
epoch=$(env -u SOURCE_DATE_EPOCH cmake -DSOURCE_DIR="$tree" -P "$tree/cmake/source_date_epoch.cmake" 2>"$unpacked/epoch.err")
cat "$unpacked/epoch.err"
if [ "$epoch" != "$(git log -1 --format=%ct HEAD)" ] || ! grep -q 'packaging/source-date-epoch' "$unpacked/epoch.err"; then
    Fail "the tarball's time is $epoch, not the commit's from its epoch file"
fi
cmake -S "$tree" -B "$unpacked/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >"$log/tarball-configure.log" 2>&1 ||
    { tail -n 30 "$log/tarball-configure.log" >&2; Fail "the tarball does not configure"; }

cat "$out/SHA256SUMS"
echo "$out"
