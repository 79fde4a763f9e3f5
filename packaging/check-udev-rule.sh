# shellcheck shell=bash
# The udev rule's checks, sourced by packaging/check-package.sh (its Check,
# $source_dir): the names it matches, and udev's own parse of it where this
# machine can run udev.
# shellcheck disable=SC2154 # source_dir is check-package.sh's
rule=$source_dir/packaging/udev/70-torvanel.rules
# The HID device names that the rule must and must not match.
RuleMatches() {
    local glob
    glob=$(sed -n 's/.*KERNELS=="\([^"]*\)".*/\1/p' "$rule")
    [ -n "$glob" ] || return 2
    # shellcheck disable=SC2254
    case $1 in $glob) return 0 ;; *) return 1 ;; esac
}
Check "matches the strip on USB (0003:04B4:FD11.0001)" RuleMatches 0003:04B4:FD11.0001
Check "matches the strip over uhid (0003:04B4:FD11.000A)" RuleMatches 0003:04B4:FD11.000A
RuleRejects() { local rc=0; RuleMatches "$1" || rc=$?; [ "$rc" -eq 1 ]; }
Check "does not match another product (0003:04B4:FD12.0001)" RuleRejects 0003:04B4:FD12.0001
Check "does not match a Bluetooth device (0005:04B4:FD11.0001)" RuleRejects 0005:04B4:FD11.0001

# udevadm verify came with systemd 253. Older udev parses rules only while
# it handles an event, so feed it one in a mount namespace of its own, where
# it can neither touch the real /dev nor /run.
VerifyRuleWithTestEvent() {
    local udevadm=$1 scratch
    scratch=$(mktemp -d)
    # shellcheck disable=SC2016
    unshare -m --propagation private sh -c '
        mount -t tmpfs none /run && mount -t tmpfs none /dev &&
        mkdir -p /run/udev/rules.d && cp "$1" /run/udev/rules.d/ &&
        "$2" test --action=add /sys/class/mem/null' sh "$rule" "$udevadm" >"$scratch/out" 2>&1 || true
    if ! grep -q "Reading rules file: /run/udev/rules.d/70-torvanel.rules" "$scratch/out"; then
        echo "udevadm did not read the rule:"; cat "$scratch/out"; rm -rf "$scratch"; return 1
    fi
    if grep "^/run/udev/rules.d/70-torvanel.rules:" "$scratch/out"; then
        rm -rf "$scratch"; return 1
    fi
    rm -rf "$scratch"
}
UdevadmFromPackage() {
    local cache=${XDG_CACHE_HOME:-$HOME/.cache}/torvanel-package version
    version=$(apt-cache policy udev 2>/dev/null | sed -n 's/^ *Candidate: //p')
    [ -n "$version" ] && [ "$version" != "(none)" ] || return 1
    mkdir -p "$cache" || return 1
    # Runs at once take turns on the cache's lock, and the package is
    # unpacked aside and renamed: udev-VERSION is there whole or not at all.
    (
        flock 9
        [ -x "$cache/udev-$version/bin/udevadm" ] && exit 0
        rm -rf "$cache/udev-"* "$cache"/.part.* "$cache"/udev_*.deb
        part=$(mktemp -d "$cache/.part.XXXXXX") || exit 1
        (cd "$part" && apt-get download -q "udev=$version" >/dev/null 2>&1) &&
            dpkg-deb -x "$part"/udev_*.deb "$part/tree" &&
            mv "$part/tree" "$cache/udev-$version"
        rc=$?
        rm -rf "$part"
        exit $rc
    ) 9>>"$cache/.lock" || return 1
    ldd "$cache/udev-$version/bin/udevadm" 2>/dev/null | grep -q 'not found' && return 1
    echo "$cache/udev-$version/bin/udevadm"
}
# WhyNoTestEvent: says why udevadm test cannot run here, or fails when it
# can. A chroot cannot make its mounts private: its / is no mount point.
WhyNoTestEvent() {
    local out
    [ "$(id -u)" -eq 0 ] || { echo "it needs root"; return 0; }
    command -v unshare >/dev/null || { echo "it needs unshare (util-linux)"; return 0; }
    out=$(unshare -m --propagation private true 2>&1) ||
        { echo "it needs a private mount namespace, which cannot be made here (in a chroot / is no mount point): $out"; return 0; }
    [ -e /sys/class/mem/null ] || { echo "it needs /sys, which is not mounted here"; return 0; }
    return 1
}
if command -v udevadm >/dev/null && udevadm verify --help >/dev/null 2>&1; then
    Check "udevadm verify" udevadm verify "$rule"
elif why=$(WhyNoTestEvent); then
    echo "skipped: udev's own parse of the rule (no udevadm verify here, and udevadm test): $why"
elif udevadm=$(UdevadmFromPackage); then
    Check "udev $("$udevadm" --version) parses it without complaint" VerifyRuleWithTestEvent "$udevadm"
else
    echo "skipped: udev's own parse of the rule: no udevadm verify here, and the udev package could not be fetched"
fi
