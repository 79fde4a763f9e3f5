#!/bin/bash
# Builds the .deb: a Release build with the hardening flags that Debian's own
# packages get (dpkg-buildflags), packed by cpack. The one way to make the
# package; two runs on one source tree give the same bytes, wherever the
# tree lies and whatever the umask, time zone and clock (the times in the
# package are the last commit's: cmake/source_date_epoch.cmake).
#
#   bash packaging/build-deb.sh [--static] [--arch arm64|armhf] [--build-dir DIR]
#
# Needs cmake, g++ (or the architecture's cross g++), make, dpkg-dev and
# file; packaging/check-package.sh installs them and checks the package.
# The last line of the output is the package's path.
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
static=OFF
arch=
build_dir=
usage() { echo "usage: $0 [--static] [--arch arm64|armhf] [--build-dir DIR]" >&2; exit 2; }
while [ $# -gt 0 ]; do
    case $1 in
        --static) static=ON ;;
        --arch) [ $# -ge 2 ] || usage; arch=$2; shift ;;
        --build-dir) [ $# -ge 2 ] || usage; build_dir=$2; shift ;;
        *) usage ;;
    esac
    shift
done
case $arch in
    "") toolchain=() ;;
    arm64) toolchain=("-DCMAKE_TOOLCHAIN_FILE=$source_dir/cmake/aarch64-linux-gnu.cmake") ;;
    armhf) toolchain=("-DCMAKE_TOOLCHAIN_FILE=$source_dir/cmake/arm-linux-gnueabihf.cmake") ;;
    *) usage ;;
esac
if [ -z "$build_dir" ]; then
    build_dir=$source_dir/build/package
    [ "$static" = ON ] && build_dir=$build_dir-static
    [ -n "$arch" ] && build_dir=$build_dir-$arch
fi
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd -P)
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8

# What the builder's session would otherwise leave in the package: modes
# from the umask, times from the clock and zone, messages' language.
umask 022
export TZ=UTC LC_ALL=C
SOURCE_DATE_EPOCH=$(cmake -DSOURCE_DIR="$source_dir" -P "$source_dir/cmake/source_date_epoch.cmake")
export SOURCE_DATE_EPOCH

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
[ -n "$arch" ] && export DEB_HOST_ARCH=$arch
# dpkg-buildflags maps the current directory's paths to "." in the debug
# information (which the build ID covers); the build directory gets the
# same, as it may lie outside the tree.
cxxflags="$(cd "$source_dir" && dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
cxxflags="$cxxflags -ffile-prefix-map=$build_dir=."
ldflags=$(dpkg-buildflags --get LDFLAGS)

cmake -S "$source_dir" -B "$build_dir" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DTORVANEL_STATIC="$static" -DTORVANEL_DEB_BUILD=ON -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >"$build_dir/configure.log" 2>&1 ||
    { cat "$build_dir/configure.log" >&2; echo "$0: configure failed" >&2; exit 1; }
if grep -q "packaging: no Torvanel target" "$build_dir/configure.log"; then
    echo "$0: this tree defines no Torvanel program to package" >&2
    exit 1
fi
# Only what the package holds: the test programs are no part of it.
cmake --build "$build_dir" --parallel "$jobs" --target Torvanel torvanel_docs >"$build_dir/build.log" 2>&1 ||
    { tail -50 "$build_dir/build.log" >&2; echo "$0: build failed" >&2; exit 1; }
rm -f "$build_dir"/torvanel_*.deb
(cd "$build_dir" && cpack -G DEB >"$build_dir/cpack.log" 2>&1) ||
    { cat "$build_dir/cpack.log" >&2; echo "$0: cpack failed" >&2; exit 1; }
ls "$build_dir"/torvanel_*.deb
