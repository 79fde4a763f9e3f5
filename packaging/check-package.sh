#!/bin/bash
# Builds the .deb from a Release build, lints it, lists it, and checks where
# `cmake --install` puts each file. As root it installs the Debian packages
# it needs with apt-get.
#
#   bash packaging/check-package.sh            dynamic program, Depends computed
#   bash packaging/check-package.sh --static   static program, no Depends
#   bash packaging/check-package.sh --arch arm64|armhf [--static]
#       the same for a Linux board, cross-built; Depends computed from the
#       architecture's own libraries (multiarch libc6:arm64 ...), the
#       packaged program run under qemu
#   bash packaging/check-package.sh --udev-rule
#       the udev rule's checks alone: no build, nothing installed
#
# Ends with a line "N passed, M failed"; exits non-zero when a check failed.
# The checks are functions that Check calls by name.
# shellcheck disable=SC2317
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
static=OFF
arch=
udev_rule_only=0
usage() { echo "usage: $0 [--static] [--arch arm64|armhf] | --udev-rule" >&2; exit 2; }
while [ $# -gt 0 ]; do
    case $1 in
        --static) static=ON ;;
        --arch) [ $# -ge 2 ] || usage; arch=$2; shift ;;
        --udev-rule) udev_rule_only=1 ;;
        *) usage ;;
    esac
    shift
done
# The target's toolchain, and how its programs run here.
case $arch in
    "") triple= ; elf_machine="Advanced Micro Devices X86-64"; run_prefix=() ;;
    arm64) triple=aarch64-linux-gnu; elf_machine=AArch64 ;;
    armhf) triple=arm-linux-gnueabihf; elf_machine=ARM ;;
    *) usage ;;
esac
# The cross toolchain's libraries, not the architecture's multiarch ones
# that this script installs: see cmake/linux-cross.cmake.
case $arch in
    arm64) run_prefix=(qemu-aarch64-static -L "/usr/$triple" -E "LD_LIBRARY_PATH=/usr/$triple/lib") ;;
    armhf) run_prefix=(qemu-arm-static -L "/usr/$triple" -E "LD_LIBRARY_PATH=/usr/$triple/lib") ;;
esac
build_dir=$source_dir/build/package
[ "$static" = ON ] && build_dir=$build_dir-static
[ -n "$arch" ] && build_dir=$build_dir-$arch
host_arch=$(dpkg --print-architecture)

passed=0
failed=0
Pass() { passed=$((passed + 1)); echo "ok:   $1"; }
Fail() { failed=$((failed + 1)); echo "FAIL: $1"; }
# Check NAME COMMAND...: runs the command, shows its output only when it fails.
Check() {
    local name=$1 out
    shift
    if out=$("$@" 2>&1); then
        Pass "$name"
    else
        Fail "$name"
        [ -n "$out" ] && printf '%s\n' "$out" | sed 's/^/      /'
    fi
    return 0
}
Finish() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit $?
}
Section() { printf '\n== %s\n' "$1"; }

InstallNeeds() {
    local needed=(cmake g++ make gzip dpkg-dev lintian man-db groff-base mandoc binutils util-linux libgtest-dev devscripts)
    # dpkg-shlibdeps computes a dynamic program's Depends from the symbols
    # files of the libraries it links, installed for its architecture.
    if [ -n "$arch" ]; then
        needed+=("g++-$triple" qemu-user-static)
        [ "$static" = OFF ] && needed+=("libc6:$arch" "libgcc-s1:$arch" "libstdc++6:$arch")
    fi
    local missing=() pkg
    for pkg in "${needed[@]}"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages (run as root to install them): ${missing[*]}" >&2
        exit 1
    fi
    echo "installing: ${missing[*]}"
    if [ -n "$arch" ] && [ "$arch" != "$host_arch" ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        dpkg --add-architecture "$arch"
    fi
    # DPkg::Lock::Timeout waits for dpkg's lock, not for apt's lists: our
    # own runs take turns on the lock that .ci/run and install-deps.sh take.
    flock /run/lock/torvanel-apt.lock sh -c 'apt-get -o DPkg::Lock::Timeout=300 update -qq &&
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "$@" >/dev/null' sh "${missing[@]}"
}

if [ "$udev_rule_only" = 1 ]; then
    Section "udev rule"
    # shellcheck source=packaging/check-udev-rule.sh
    . "$source_dir/packaging/check-udev-rule.sh"
    Finish
fi

start=$(date +%s)
InstallNeeds

Section "build (Release, TORVANEL_STATIC=$static${arch:+, $arch}) in ${build_dir#"$source_dir"/}"
build_args=()
[ "$static" = ON ] && build_args+=(--static)
[ -n "$arch" ] && build_args+=(--arch "$arch")
build_start=$(date +%s)
mkdir -p "$build_dir"
bash "$source_dir/packaging/build-deb.sh" "${build_args[@]}" --build-dir "$build_dir" >"$build_dir.log" 2>&1 ||
    { tail -50 "$build_dir.log"; Fail "packaging/build-deb.sh"; Finish; }
build_seconds=$(($(date +%s) - build_start))
deb=$(tail -1 "$build_dir.log")
Pass "packaging/build-deb.sh made ${deb#"$build_dir"/} in $build_seconds s"

Section "manual page"
# Fails on any output too: groff -ww reports a warning but still succeeds.
CheckQuiet() { local out; out=$("$@" 2>&1) || { printf '%s\n' "$out"; return 1; }; [ -z "$out" ] || { printf '%s\n' "$out"; return 1; }; }
RendersQuietly() {
    local err
    err=$(MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null) && [ -z "$err" ] && return 0
    printf '%s\n' "$err"
    return 1
}
for page in Torvanel.1 torvanel-ctl.1; do
    manpage=$source_dir/docs/$page
    Check "$page: groff -man -Tutf8 -ww: no warnings" CheckQuiet groff -man -t -Tutf8 -ww -z "$manpage"
    Check "$page: mandoc -Tlint: no warnings" mandoc -Tlint -Wwarning "$manpage"
    Check "$page: man -l renders it" RendersQuietly "$manpage"
    Check "$page: lexgrog reads the NAME section" lexgrog "$manpage"
done

Section "udev rule"
# shellcheck source=packaging/check-udev-rule.sh
. "$source_dir/packaging/check-udev-rule.sh"

Section "package"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

Section "lintian"
lintian_out=$(lintian --display-info --pedantic --fail-on none "$deb" 2>/dev/null || true)
printf '%s\n' "${lintian_out:-(nothing to say)}"
NoLintianErrors() { ! printf '%s\n' "$lintian_out" | grep '^E: '; }
Check "lintian: no errors" NoLintianErrors
echo "lintian warnings: $(printf '%s\n' "$lintian_out" | grep -c '^W: ' || true)"

Section "package contents"
contents=$(dpkg-deb --contents "$deb" | awk '{print $1, $6}')
HasEntry() { printf '%s\n' "$contents" | grep -qx -- "$1 ./$2"; }
expected=(
    "-rwxr-xr-x usr/bin/Torvanel"
    "-rwxr-xr-x usr/bin/torvanel-ctl"
    "-rw-r--r-- usr/share/man/man1/Torvanel.1.gz"
    "-rw-r--r-- usr/share/man/man1/torvanel-ctl.1.gz"
    "-rw-r--r-- usr/lib/udev/rules.d/70-torvanel.rules"
    "-rw-r--r-- usr/share/bash-completion/completions/Torvanel"
    "-rw-r--r-- usr/share/bash-completion/completions/torvanel-ctl"
    "-rw-r--r-- usr/share/doc/torvanel/copyright"
    "-rw-r--r-- usr/share/doc/torvanel/changelog.gz"
    "-rw-r--r-- usr/share/doc/torvanel/README.md"
    "-rw-r--r-- usr/share/doc/torvanel/recipes.md"
)
for example in crontab torvanel-socket@.service home-assistant.yaml labgrid-env.yaml pdudaemon.conf \
    lava-device.yaml node-red-flow.json node-red-settings.js; do
    expected+=("-rw-r--r-- usr/share/doc/torvanel/examples/$example")
done
[ "$static" = ON ] && expected+=("-rw-r--r-- usr/share/lintian/overrides/torvanel")
for entry in "${expected[@]}"; do
    Check "holds ${entry#* } (${entry%% *})" HasEntry "${entry%% *}" "${entry#* }"
done
HoldsNothingElse() {
    local files
    files=$(printf '%s\n' "$contents" | grep -vc '^d')
    [ "$files" -eq ${#expected[@]} ] || { printf '%s\n' "$contents" | grep -v '^d'; return 1; }
}
OnlyPlainDirectories() { ! printf '%s\n' "$contents" | grep '^d' | grep -v '^drwxr-xr-x '; }
Check "holds no other files" HoldsNothingElse
Check "every directory is rwxr-xr-x" OnlyPlainDirectories

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked" "${destdir:-}"' EXIT
dpkg-deb -x "$deb" "$unpacked"
dpkg-deb -e "$deb" "$unpacked/DEBIAN"
program=$unpacked/usr/bin/Torvanel
control=$unpacked/DEBIAN/control
IsStripped() { ! readelf -S "$program" | grep '\.symtab'; }
ArchitectureIs() { grep -qx "Architecture: $1" "$control" || grep '^Architecture:' "$control"; }
IsBuiltFor() { readelf -h "$program" | grep -q "Machine: *$1\$" || readelf -h "$program" | grep Machine; }
Check "Architecture: ${arch:-$host_arch}" ArchitectureIs "${arch:-$host_arch}"
Check "Torvanel is an ELF program for $elf_machine" IsBuiltFor "$elf_machine"
NeedsNoLibrary() { ! readelf -d "$program" 2>/dev/null | grep NEEDED; }
HasNoDepends() { ! grep '^Depends:' "$control"; }
Check "Torvanel is stripped" IsStripped
if [ "$static" = ON ]; then
    Check "static: Torvanel needs no shared library" NeedsNoLibrary
    Check "static: no Depends" HasNoDepends
else
    Check "dynamic: Depends names libc6" grep '^Depends:.*libc6' "$control"
    # Not the cross toolchain's own library packages, nor an architecture
    # qualifier: what the architecture's archive holds.
    NamesArchivePackages() { ! grep '^Depends:' "$control" | grep -E -e '-cross( |,|$)' -e ':[a-z0-9]'; }
    Check "dynamic: Depends names the archive's packages" NamesArchivePackages
fi
ChangelogIsCurrent() {
    local version top
    version=$(sed -n 's/^Version: //p' "$control")
    top=$(gzip -dc "$unpacked/usr/share/doc/torvanel/changelog.gz" | head -1)
    [[ $top == "torvanel ($version) "* ]] || { echo "package $version, changelog: $top"; return 1; }
}
PrintsHelp() {
    local out rc=0
    out=$("${run_prefix[@]}" "$program") || rc=$?
    if [ "$rc" -ne 0 ] || [[ $out != *"Torvanel is used to control"* ]]; then
        printf 'exit %s\n%s\n' "$rc" "$out"
        return 1
    fi
}
Check "changelog's latest entry is this version" ChangelogIsCurrent
Check "Recommends: man-db, bash-completion" grep -qx 'Recommends: man-db, bash-completion' "$control"
# udev applies the rule to a strip that is plugged in already, on install
# and again on removal, and to nothing else: every trigger names the
# strip's HID device or its USB IDs (the booted guest shows the effect).
AppliesRules() {
    local script=$unpacked/DEBIAN/$1
    [ -x "$script" ] || { echo "no executable $1"; return 1; }
    grep -q 'udevadm control --reload-rules' "$script" &&
        grep -q 'udevadm trigger --action=[a-z$]* --subsystem-match=hidraw --parent-match="$hid"' "$script" &&
        grep -q 'udevadm trigger --action=[a-z$]* --subsystem-match=usb --attr-match=idVendor=04b4' "$script" || return 1
    if grep 'udevadm trigger' "$script" | grep -v -e '--parent-match=' -e '--attr-match=idVendor=04b4'; then
        echo "a trigger that is not only the strip's"
        return 1
    fi
}
Check "postinst applies the udev rule" AppliesRules postinst
Check "postrm applies the rules without it" AppliesRules postrm
Check "man page in the package renders" RendersQuietly "$unpacked/usr/share/man/man1/Torvanel.1.gz"
Check "the adapter's man page in the package renders" RendersQuietly "$unpacked/usr/share/man/man1/torvanel-ctl.1.gz"
# Installed side by side, the adapter finds the packaged Torvanel.
AdapterFindsTorvanel() {
    local out rc=0 bin=$unpacked/usr/bin scratch=
    # Without binfmt a foreign program runs only through the emulator: the
    # adapter then finds, beside it, a script that hands the packaged
    # program to it.
    if [ ${#run_prefix[@]} -gt 0 ]; then
        scratch=$(mktemp -d)
        cp "$bin/torvanel-ctl" "$scratch/"
        printf '#!/bin/sh\nexec%s "$@"\n' "$(printf " '%s'" "${run_prefix[@]}" "$bin/Torvanel")" >"$scratch/Torvanel"
        chmod +x "$scratch/Torvanel"
        bin=$scratch
    fi
    out=$(env -u TORVANEL "$bin/torvanel-ctl" check 2>&1) || rc=$?
    [ -n "$scratch" ] && rm -rf "$scratch"
    case "$rc:$out" in
    "0:Device found!" | "1:No device found!") ;;
    *) printf 'exit %s\n%s\n' "$rc" "$out"; return 1 ;;
    esac
}
Check "packaged torvanel-ctl runs the packaged Torvanel" AdapterFindsTorvanel
# The unit as systemd reads it, for socket 2; the adapter is not installed
# on this machine, which is all it may say about the commands.
VerifyUnit() {
    local scratch out
    scratch=$(mktemp -d)
    cp "$unpacked/usr/share/doc/torvanel/examples/torvanel-socket@.service" "$scratch/torvanel-socket@2.service"
    out=$(systemd-analyze verify --man=no "$scratch/torvanel-socket@2.service" 2>&1 |
        grep -v ': Command \(/usr/bin/\)\{0,1\}torvanel-ctl is not executable: No such file or directory$')
    rm -rf "$scratch"
    [ -z "$out" ] || { printf '%s\n' "$out"; return 1; }
}
if command -v systemd-analyze >/dev/null; then
    Check "systemd-analyze verify: the example unit" VerifyUnit
else
    echo "skipped: no systemd-analyze here to check the example unit"
fi
if command -v checkbashisms >/dev/null; then
    Check "checkbashisms: torvanel-ctl is plain POSIX sh" checkbashisms --posix "$unpacked/usr/bin/torvanel-ctl"
fi
Check "packaged Torvanel runs: help text, exit status 0" PrintsHelp

Section "reproducible"
# The same tree in another directory, built by another umask, in another
# time zone and later: the same bytes. The copy reads the checkout's git
# history, as the checkout does.
repro=$(mktemp -d /tmp/torvanel-repro.XXXXXX)
trap 'rm -rf "$unpacked" "${destdir:-}" "$repro"' EXIT
CopyTree() {
    local copy=$1 file gitdir
    mkdir -p "$copy"
    if git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
        (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard) |
            while IFS= read -r -d '' file; do [ -e "$source_dir/$file" ] && printf '%s\0' "$file"; done |
            (cd "$source_dir" && tar --null -T - -cf -) | tar -xf - -C "$copy"
        gitdir=$(git -C "$source_dir" rev-parse --absolute-git-dir)
        printf 'gitdir: %s\n' "$gitdir" >"$copy/.git"
    else
        (cd "$source_dir" && tar --exclude=./build -cf - .) | tar -xf - -C "$copy"
    fi
}
BuildsTheSameBytes() {
    local copy=$repro/elsewhere/torvanel-copy other
    CopyTree "$copy" || return 1
    other=$( (umask 077; export TZ=Pacific/Kiritimati LC_ALL=C.UTF-8
        bash "$copy/packaging/build-deb.sh" "${build_args[@]}" --build-dir "$repro/other-build") 2>&1 | tail -1)
    [ -f "$other" ] || { echo "the second build made no package: $other"; return 1; }
    cmp "$deb" "$other" && return 0
    diff <(dpkg-deb --fsys-tarfile "$deb" | tar -tv --full-time) \
        <(dpkg-deb --fsys-tarfile "$other" | tar -tv --full-time) | head -20
    diff <(dpkg-deb -I "$deb") <(dpkg-deb -I "$other") | head -20
    cmp "$unpacked/usr/bin/Torvanel" <(dpkg-deb --fsys-tarfile "$other" | tar -xOf - ./usr/bin/Torvanel)
    return 1
}
epoch=$(cmake -DSOURCE_DIR="$source_dir" -P "$source_dir/cmake/source_date_epoch.cmake")
TimesAreTheEpoch() {
    local times
    times=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv --full-time --utc | awk '{print $4 " " $5}' | sort -u)
    [ "$times" = "$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')" ] || { echo "times: $times, want $epoch"; return 1; }
}
# A release tarball (git archive) has no history: the time comes from the
# file that git archive fills in.
TarballHasTheSameEpoch() {
    local tarball=$repro/tarball
    mkdir -p "$tarball"
    git -C "$source_dir" archive HEAD | tar -xf - -C "$tarball"
    local got
    got=$(cmake -DSOURCE_DIR="$tarball" -P "$source_dir/cmake/source_date_epoch.cmake")
    [ "$got" = "$(git -C "$source_dir" log -1 --format=%ct)" ] || { echo "tarball: $got"; return 1; }
}
# A copy without git history or epoch file: the build says that its time
# is only the newest file's, which another copy need not share.
SaysItTookFileTimes() {
    local tree=$repro/copied out
    mkdir -p "$tree" && echo copied >"$tree/file" && touch -d @1000000000 "$tree/file"
    out=$(env -u SOURCE_DATE_EPOCH cmake -DSOURCE_DIR="$tree" -P "$source_dir/cmake/source_date_epoch.cmake" 2>&1 >/dev/null)
    [[ $out == *"(1000000000), the newest file's modification time"* ]] || { printf '%s\n' "${out:-(nothing said)}"; return 1; }
}
repro_start=$(date +%s)
Check "a second build elsewhere (umask 077, TZ=Pacific/Kiritimati, later) gives the same bytes" BuildsTheSameBytes
echo "the second build took $(($(date +%s) - repro_start)) s"
Check "every time in the package is SOURCE_DATE_EPOCH ($epoch)" TimesAreTheEpoch
Check "a copied tree without git says that it took the newest file's time" SaysItTookFileTimes
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
    Check "SOURCE_DATE_EPOCH is the last commit's time" test "$epoch" = "$(git -C "$source_dir" log -1 --format=%ct)"
    Check "a git archive of HEAD gives the same SOURCE_DATE_EPOCH" TarballHasTheSameEpoch
fi

# The release command makes the tarball and this package from the build
# above, with SHA256SUMS; the zips' and the boards' bytes are checked by
# their own stages, which build them.
if [ -z "$arch" ] && [ "$static" = OFF ] && git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
    Section "release"
    release=$repro/release
    MakesRelease() { # DIR [RELEASE.SH OPTIONS]
        local dir=$1 out
        shift
        out=$(bash "$source_dir/packaging/release.sh" --allow-changes --out "$dir" "$@" 2>&1) ||
            { printf '%s\n' "$out" | tail -n 20; return 1; }
        printf '%s\n' "$out" | grep '^Package times:'
    }
    HoldsTheRelease() {
        local want
        want=$(printf '%s\n' SHA256SUMS "${deb##*/}" "torvanel-$version.tar.gz" | LC_ALL=C sort)
        [ "$(find "$release" -mindepth 1 -printf '%P\n' | LC_ALL=C sort)" = "$want" ] || { ls -A "$release"; return 1; }
    }
    SumsCheck() { (cd "$release" && sha256sum -c SHA256SUMS); }
    # Made again alone, in another umask and time zone.
    TarballIsTheSame() {
        (umask 077; export TZ=Pacific/Kiritimati; MakesRelease "$repro/release-again" --only "") >/dev/null || return 1
        cmp "$release/torvanel-$version.tar.gz" "$repro/release-again/torvanel-$version.tar.gz"
    }
    version=$(sed -n 's/^Version: //p' "$control")
    release_start=$(date +%s)
    Check "packaging/release.sh --only amd64: the tarball configures and takes the commit's time from its epoch file" \
        MakesRelease "$release" --only amd64
    Check "the folder holds the tarball, the .deb and SHA256SUMS, nothing else" HoldsTheRelease
    Check "sha256sum -c SHA256SUMS" SumsCheck
    Check "its .deb is the one built above" cmp "$release/${deb##*/}" "$deb"
    Check "the tarball again (umask 077, TZ=Pacific/Kiritimati): the same bytes" TarballIsTheSame
    echo "the release checks took $(($(date +%s) - release_start)) s"
fi

Section "cmake --install"
destdir=$(mktemp -d)
CheckInstall() {
    local prefix=$1 root=$destdir/$2 f
    DESTDIR=$root cmake --install "$build_dir" --prefix "$prefix" --strip >/dev/null || return 1
    for f in bin/Torvanel bin/torvanel-ctl share/man/man1/Torvanel.1.gz share/man/man1/torvanel-ctl.1.gz \
        lib/udev/rules.d/70-torvanel.rules share/bash-completion/completions/Torvanel \
        share/bash-completion/completions/torvanel-ctl \
        share/doc/torvanel/copyright share/doc/torvanel/changelog.gz share/doc/torvanel/README.md \
        share/doc/torvanel/recipes.md share/doc/torvanel/examples/torvanel-socket@.service; do
        [ -f "$root$prefix/$f" ] || { echo "missing: $prefix/$f"; return 1; }
    done
    for f in Torvanel torvanel-ctl; do
        [ -x "$root$prefix/bin/$f" ] || { echo "not executable: $prefix/bin/$f"; return 1; }
    done
    cmp -s "$source_dir/packaging/udev/70-torvanel.rules" "$root$prefix/lib/udev/rules.d/70-torvanel.rules" ||
        { echo "the installed udev rule differs from the source"; return 1; }
}
Check "--prefix /usr puts each file in its place" CheckInstall /usr usr
Check "--prefix /usr/local puts each file in its place" CheckInstall /usr/local usrlocal

echo
echo "took $(($(date +%s) - start)) s"
Finish
