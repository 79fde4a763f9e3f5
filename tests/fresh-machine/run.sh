#!/usr/bin/env bash
# The README's way in, on a machine that has never seen the project: makes a
# minimal Debian 12 root with debootstrap, puts a clean clone of this
# checkout's HEAD in it (nothing beside it, so no ../shared), installs what
# the README says to install, and runs the README's first command (build and
# run) and then its quick round (build the tests, ctest) there, as a user
# without root; then builds the .deb as the README says, installs and
# removes it, and installs with cmake --install. Needs root (debootstrap,
# chroot, mounts).
#
# The root is made once and kept as a tarball, and apt's downloads are kept,
# both under ${XDG_CACHE_HOME:-$HOME/.cache}/torvanel-fresh-machine; each run
# unpacks the tarball afresh. TORVANEL_FRESH_REFRESH=1 makes the root anew.
# Uncommitted changes are not part of the clone.
set -euo pipefail

src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/torvanel-fresh-machine
base=$cache/bookworm-minbase.tar
archives=$cache/apt-archives
suite=bookworm

log() { printf 'fresh-machine: %s\n' "$*"; }
seconds_since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }

if [ "$(id -u)" -ne 0 ]; then
  log "needs root (debootstrap, chroot, mounts)"
  exit 1
fi
for p in debootstrap git; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    log "installing $p"
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -q \
      --no-install-recommends "$p" >/dev/null
  fi
done

# The mirror this machine itself uses, from either form of apt's sources.
mirror() {
  local url
  url=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
    awk '/^URIs:/ { uri = $2 } /^Suites:/ && uri != "" && $0 ~ " '"$suite"'( |$)" { print uri; exit }')
  [ -n "$url" ] || url=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk '$1 == "deb" && $3 == "'"$suite"'" { for (i = 2; i <= NF; i++) if ($i ~ /:\/\//) { print $i; exit } }')
  [ -n "$url" ] || return 1
  echo "$url"
}

mkdir -p "$cache" "$archives"
# Runs at once share the cache: they take turns at making the root, and at
# apt, which in each root locks the shared archives and would fail instead
# of waiting. flock -u lets go even where a child still has the descriptor.
exec {cache_lock}>>"$cache/.lock"
locked() {
  local rc=0
  flock "$cache_lock"
  "$@" || rc=$?
  flock -u "$cache_lock"
  return $rc
}
flock "$cache_lock"
if [ ! -f "$base" ] || [ -n "${TORVANEL_FRESH_REFRESH:-}" ]; then
  url=$(mirror) || {
    log "no $suite mirror in /etc/apt/sources.list or /etc/apt/sources.list.d"
    exit 1
  }
  log "making a minimal Debian $suite root from $url"
  started=$(date +%s.%N)
  made=$(mktemp -d "$cache/debootstrap.XXXXXX")
  if ! debootstrap --variant=minbase --cache-dir="$archives" "$suite" "$made" "$url" \
    >"$cache/debootstrap.log" 2>&1; then
    tail -n 20 "$cache/debootstrap.log"
    rm -rf "$made"
    log "debootstrap failed"
    exit 1
  fi
  tar -C "$made" -cf "$base.new" . && mv "$base.new" "$base"
  rm -rf "$made"
  log "root made in $(seconds_since "$started") s"
fi
flock -u "$cache_lock"

root=$(mktemp -d /var/tmp/torvanel-fresh.XXXXXX)
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null || true
  done
  # Only once nothing is mounted below it any more.
  if ! grep -q " $root/" /proc/mounts; then
    rm -rf "$root"
  else
    log "left $root behind: something is still mounted there"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

tar -C "$root" -xf "$base"
# The tarball's top is a mktemp directory, root's alone.
chmod 755 "$root"
bind() {
  mkdir -p "$root$2"
  mount --bind "$1" "$root$2"
  mounted+=("$root$2")
}
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
bind /dev /dev
bind "$archives" /var/cache/apt/archives
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The root has only the suite's main archive; the machine's own sources
# bring its updates and security fixes, as a user's installation has them.
if ls /etc/apt/sources.list.d/*.sources >/dev/null 2>&1; then
  cp /etc/apt/sources.list.d/*.sources "$root/etc/apt/sources.list.d/"
  : >"$root/etc/apt/sources.list"
fi
echo 'user:x:1000:1000:user:/home/user:/bin/bash' >>"$root/etc/passwd"
echo 'user:x:1000:' >>"$root/etc/group"
mkdir -p "$root/home/user"

git clone -q "$src" "$root/home/user/torvanel"
chown -R 1000:1000 "$root/home/user"
log "clone of $(git -C "$src" log -1 --format='%h %s')"
git -C "$src" diff --quiet HEAD || log "note: the checkout's uncommitted changes are not in the clone"

# What the clone's README and docs/HACKING.md say, read from them so that
# they cannot drift apart: the README's way in, HACKING's quick round and
# .deb.
readme=$root/home/user/torvanel/README.md
hacking=$root/home/user/torvanel/docs/HACKING.md
deps=$(grep -o 'apt-get install [^`]*' "$readme" | head -n 1)
first=$(grep -m 1 -E '^ *cmake --preset default && .*build/default/Torvanel *$' "$readme" | sed 's/^ *//')
quick=$(grep -m 1 -E '^ *cmake --preset default && .*ctest --preset default *$' "$hacking" | sed 's/^ *//')
# The .deb's commands: apt-get as root, the build as the user.
deb_commands=$(awk '/^\*\*The \.deb\*\*/ { f = 1 } f && /^```sh/ { g = 1; next } g && /^```/ { exit } g' "$hacking" |
  sed 's/ *#.*//')
deb_deps=$(grep '^sudo apt-get install' <<<"$deb_commands" | sed 's/^sudo //')
deb_build=$(grep -v '^sudo ' <<<"$deb_commands")
deb_install=$(grep -o 'sudo apt install ./torvanel_[^`]*\.deb' "$readme" | head -n 1 | sed 's/^sudo //')
release_build=$(grep -m 1 -E '^ *cmake --preset release && cmake --build --preset release *$' "$readme" | sed 's/^ *//')
install_cmd=$(grep -m 1 -E '^ *sudo cmake --install build/release ' "$readme" | sed 's/^ *sudo //')
for what in deps first quick deb_deps deb_build deb_install release_build install_cmd; do
  if [ -z "${!what}" ]; then
    log "cannot find the $what command in $readme or $hacking"
    exit 1
  fi
done

as_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"
}
as_user() {
  chroot --userspec=1000:1000 "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/home/user \
    bash -c "cd ~/torvanel && $1"
}

log "$deps"
started=$(date +%s.%N)
if ! locked as_root bash -c "apt-get update -q && DEBIAN_FRONTEND=noninteractive $deps -y -q" \
  >"$root/install.log" 2>&1; then
  tail -n 20 "$root/install.log"
  log "installing what the README names failed"
  exit 1
fi
log "installed in $(seconds_since "$started") s"

log "first command: $first"
started=$(date +%s.%N)
rc=0
out=$(as_user "$first" 2>&1) || rc=$?
took=$(seconds_since "$started")
if [ "$rc" -ne 0 ] || [[ $out != *"Torvanel is used to control a Gembird SIS-PM"* ]]; then
  printf '%s\n' "$out" | tail -n 30
  log "FAIL: the first command exited with $rc or printed no help text"
  exit 1
fi
printf '%s\n' "$out" | grep -A 2 '^Torvanel is used to control'
log "first command: help text after $took s on $(nproc) cores"

log "quick round: $quick"
started=$(date +%s.%N)
rc=0
as_user "$quick" >"$root/quick.log" 2>&1 || rc=$?
took=$(seconds_since "$started")
sed -n '/tests passed\|tests failed/,$p' "$root/quick.log" | grep -v '^Total Test time' || true
if [ "$rc" -ne 0 ]; then
  grep -E '\*\*\*Failed|Error|FAILED' "$root/quick.log" | tail -n 30 || true
  log "FAIL: the quick round exited with $rc after $took s"
  exit 1
fi
log "quick round passed in $took s"

# Root's own checkout, in a /root of mode 700, in this chroot: the packaging
# stage's udev check cannot make a private mount namespace here, so it says
# why it skips udev's parse instead of failing.
git clone -q "$src" "$root/root/torvanel"
mode=$(stat -c %a "$root/root")
log "as root from a checkout in /root (mode $mode): packaging/check-package.sh --udev-rule"
rc=0
out=$(as_root bash /root/torvanel/packaging/check-package.sh --udev-rule 2>&1) || rc=$?
printf '%s\n' "$out" | grep -E '^(skipped|FAIL):' || true
if [ "$mode" != 700 ] || [ "$rc" -ne 0 ] ||
  ! grep -q "^skipped: udev's own parse of the rule .*in a chroot / is no mount point" <<<"$out"; then
  printf '%s\n' "$out"
  log "FAIL: from root's checkout in the chroot: exit $rc, /root mode $mode, no skip that says why"
  exit 1
fi

# The package as the README builds and installs it. A stand-in udevadm
# records what the maintainer scripts ask of udev, which a chroot has not.
log "package: $deb_deps; $(paste -sd ';' <<<"$deb_build"); $deb_install"
started=$(date +%s.%N)
locked as_root bash -c "DEBIAN_FRONTEND=noninteractive $deb_deps -y -q bash-completion" >>"$root/install.log" 2>&1 || {
  tail -n 20 "$root/install.log"
  log "FAIL: installing what the README names for the .deb"
  exit 1
}
as_user "set -e
$deb_build" >"$root/deb.log" 2>&1 || {
  tail -n 20 "$root/deb.log"
  log "FAIL: building the .deb as the README says"
  exit 1
}
# shellcheck disable=SC2016 # expanded in the chroot
deb_dir=$(as_user 'dirname "$(ls build/*/torvanel_*.deb)"')
# apt runs dpkg with a PATH of its own, without /usr/local; minbase has no
# udev of its own.
mkdir -p "$root/run/udev"
printf '#!/bin/sh\necho "$*" >>/udevadm.log\n' >"$root/usr/bin/udevadm"
chmod 755 "$root/usr/bin/udevadm"
package_failed=0
expect() { # WHAT COMMAND...
  local what=$1
  shift
  if "$@" >/dev/null 2>&1; then
    log "ok: $what"
  else
    log "FAIL: $what"
    package_failed=1
  fi
}
# What the maintainer scripts ask of udev: the rules read again, and a
# trigger of the strip's nodes only (no strip here: its USB IDs alone).
strip_usb="--subsystem-match=usb --attr-match=idVendor=04b4 --attr-match=idProduct=fd11"
applied_rules() { # ACTION...
  local want="control --reload-rules" action
  for action in "$@"; do want+=$'\n'"trigger --action=$action $strip_usb"; done
  [ "$(cat "$root/udevadm.log" 2>/dev/null)" = "$want" ]
}
locked as_root bash -c "cd /home/user/torvanel/$deb_dir && DEBIAN_FRONTEND=noninteractive $deb_install -y -q" \
  >>"$root/deb.log" 2>&1
expect "$deb_install" as_root dpkg-query -W torvanel
expect "the installed Torvanel prints its help text" \
  as_user 'Torvanel | grep -q "^Torvanel is used to control"'
expect "the manual page is installed" test -f "$root/usr/share/man/man1/Torvanel.1.gz"
# minbase has no man: the package recommends it, and apt installs what it
# recommends.
expect "man Torvanel shows it" as_user 'MANWIDTH=200 man -P cat Torvanel 2>/dev/null | grep -q "switch the sockets of a Gembird"'
expect "bash-completion finds the completions" as_user \
  '. /usr/share/bash-completion/bash_completion; _completion_loader Torvanel; _completion_loader torvanel-ctl
  complete -p Torvanel | grep -q _Torvanel && complete -p torvanel-ctl | grep -q _torvanel_ctl'
expect "on install, udev applies the rule to the strip alone" applied_rules add
rm -f "$root/udevadm.log"
locked as_root bash -c "DEBIAN_FRONTEND=noninteractive apt-get remove -y -q torvanel" >>"$root/deb.log" 2>&1
expect "removed, the program is gone" test ! -e "$root/usr/bin/Torvanel"
expect "on removal, udev forgets the strip and applies the rules that are left" applied_rules remove add
# The README's source install: its release build as the user, then
# cmake --install as root.
as_user "$release_build" >>"$root/deb.log" 2>&1 || package_failed=1
as_root bash -c "cd /home/user/torvanel && $install_cmd" >>"$root/deb.log" 2>&1 || package_failed=1
expect "$install_cmd: a stripped program" \
  as_root bash -c '[ -x /usr/local/bin/Torvanel ] && ! readelf -S /usr/local/bin/Torvanel | grep -q symtab'
expect "bash-completion finds the completions under /usr/local" as_user \
  '. /usr/share/bash-completion/bash_completion; _completion_loader Torvanel; _completion_loader torvanel-ctl
  complete -p Torvanel | grep -q _Torvanel && complete -p torvanel-ctl | grep -q _torvanel_ctl'
# The crontab recipe after a source install: cron's own PATH (/usr/bin:/bin)
# has no /usr/local/bin, the recipe's PATH line has. No strip here, so the
# adapter's check answers 1 (no strip), where a missing adapter is 127.
cron_path=$(grep -m 1 '^PATH=' "$root/home/user/torvanel/packaging/examples/crontab")
cron_job() { # PATH_LINE
  as_root env -i HOME=/root LOGNAME=root SHELL=/bin/sh PATH=/usr/bin:/bin \
    /bin/sh -c "${1:+$1; export PATH; }torvanel-ctl check >/dev/null 2>&1; echo \$?"
}
expect "cron's own PATH does not find a source install's torvanel-ctl (127)" \
  test "$(cron_job "")" = 127
expect "the crontab recipe's $cron_path finds it (1: no strip)" test "$(cron_job "$cron_path")" = 1
if [ "$package_failed" -ne 0 ]; then
  tail -n 30 "$root/deb.log"
  exit 1
fi
log "package built, installed and removed, and cmake --install, in $(seconds_since "$started") s"
