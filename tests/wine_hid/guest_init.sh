#!/bin/busybox sh
# shellcheck shell=sh
# The Wine stage's /e2e/main.sh in the VM (busybox, after the modules are
# loaded): the host's own root file system, shared read-only over 9p, with
# fresh kernel file systems and tmpfs wherever programs write; the Wine
# prefix made on the host under an overlay with a tmpfs upper layer; the
# results share writable. Then guest.sh runs in that root.
# With SHIM64 and SHIM32 set, make_prefix.sh runs there instead, into a
# tmpfs, for a host whose kernel cannot run 32-bit programs (this one can),
# and the prefix leaves as one tar in the results share: one large file
# crosses 9p far faster than its 1800 files.
. /e2e/config

fatal() {
  echo "@@E2E FATAL $*"
  exit 3
}
in_host() {
  chroot $h /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"
}

h=/host
mkdir -p $h
mount -t 9p -o trans=virtio,ro,cache=loose,msize=512000 root $h ||
  fatal "cannot mount the host's root over 9p"
mount -t proc proc $h/proc &&
  mount -t sysfs sysfs $h/sys &&
  mount -t devtmpfs devtmpfs $h/dev ||
  fatal "cannot mount proc, sysfs or devtmpfs in the host's root"
mkdir -p $h/dev/pts $h/dev/shm
# devtmpfs has no /dev/fd, which bash's process substitution needs.
ln -s /proc/self/fd $h/dev/fd
ln -s /proc/self/fd/0 $h/dev/stdin
ln -s /proc/self/fd/1 $h/dev/stdout
ln -s /proc/self/fd/2 $h/dev/stderr
mount -t devpts devpts $h/dev/pts || fatal "cannot mount devpts"
# A checkout or prefix cache under one of those (a clone in /tmp or in
# root's home) stays visible: the host's directory is bound back over the
# tmpfs.
for dir in tmp run root var/tmp; do
  mkdir -p /keep/$dir
  mount -o bind $h/$dir /keep/$dir &&
    mount -t tmpfs tmpfs $h/$dir || fatal "cannot mount a tmpfs on /$dir"
done
mount -t tmpfs tmpfs $h/dev/shm || fatal "cannot mount a tmpfs on /dev/shm"
for path in "$ROOT" ${PREFIX:+"$PREFIX"}; do
  for dir in tmp run root var/tmp; do
    case $path/ in
    /$dir/*)
      mkdir -p "$h$path" &&
        mount -o bind "/keep/$dir${path#/"$dir"}" "$h$path" ||
        fatal "cannot keep $path visible under the tmpfs on /$dir"
      ;;
    esac
  done
done
mount -t 9p -o trans=virtio,msize=512000 out $h$OUT ||
  fatal "cannot mount the results share on $OUT"
if [ -n "${SHIM64:-}" ]; then
  echo "@@E2E INFO making the prefix at uptime $(cut -d' ' -f1 /proc/uptime)"
  # Once again on a failure, as on the host.
  for attempt in 1 2; do
    in_host /bin/bash "$ROOT/tests/wine_hid/make_prefix.sh" /tmp/prefix "$SHIM64" "$SHIM32" \
      >>$h$OUT/prefix.log 2>&1 && break
    [ $attempt = 2 ] && fatal "cannot make the Wine prefix"
  done
  echo "@@E2E INFO prefix made at uptime $(cut -d' ' -f1 /proc/uptime)"
  in_host tar -C /tmp -cf "$OUT/prefix.tar" prefix ||
    fatal "cannot write the prefix to the results share"
  exit 0
fi
layers=$h/tmp/prefix
mkdir -p $layers/upper $layers/work $layers/merged
mount -t overlay overlay \
  -o lowerdir=$h$PREFIX,upperdir=$layers/upper,workdir=$layers/work \
  $layers/merged || fatal "cannot lay an overlay over the prefix $PREFIX"
echo "@@E2E INFO shares mounted at uptime $(cut -d' ' -f1 /proc/uptime)"
in_host /bin/bash "$ROOT/tests/wine_hid/guest.sh" /tmp/prefix/merged "$OUT" "$ROOT" "$BUILDS" "$SETS"
