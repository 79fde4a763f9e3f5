#!/bin/busybox sh
# shellcheck shell=sh
# PID 1 before systemd (busybox, modules loaded by the e2e /init): the
# host's root read-only over 9p under an overlay whose upper layer is a
# tmpfs, the guest's own users, masks and test units written into it, the
# freshly built .deb installed there with dpkg, and then systemd as PID 1.
. /e2e/config

fatal() {
  echo "@@E2E FATAL $*"
  echo "@@E2E END rc=3"
  poweroff -f
}

echo "@@E2E INFO the host's root at uptime $(cut -d' ' -f1 /proc/uptime)"
mkdir -p /lower /layers /newroot
mount -t 9p -o trans=virtio,ro,cache=loose,msize=512000 root /lower ||
  fatal "cannot mount the host's root over 9p"
mount -t tmpfs -o mode=755 tmpfs /layers || fatal "no tmpfs for the overlay"
mkdir -p /layers/upper/var/lib /layers/work
# dpkg reads its whole database (160,000 files here) on every run: from the
# tmpfs, not over 9p. man-db's index of every manual page is not needed.
tar -C /lower/var/lib -cf - dpkg | tar -C /layers/upper/var/lib -xf - ||
  fatal "cannot copy dpkg's database"
mount -t overlay overlay -o lowerdir=/lower,upperdir=/layers/upper,workdir=/layers/work /newroot ||
  fatal "cannot lay an overlay over the host's root"
n=/newroot
mkdir -p $n/mnt/booted
mount -t 9p -o trans=virtio,msize=512000 out $n/mnt/booted || fatal "cannot mount the results share"
for fs in proc sys dev; do
  mount -o move /$fs $n/$fs || fatal "cannot move /$fs into the new root"
done
umount /run /tmp 2>/dev/null

# The guest's own machine: no fstab, its own machine ID, a clock that
# nothing sets, and none of the host's services that have no business in
# it (databases, timers, binfmt, the modules of a kernel it does not run).
rm -f $n/var/lib/man-db/auto-update
# Debian's tmpfiles empty /tmp at boot ("D /tmp"): in the overlay that would
# hide a checkout under /tmp (a CI clone) from the checks.
mkdir -p $n/etc/tmpfiles.d
echo "d /tmp 1777 root root -" >$n/etc/tmpfiles.d/tmp.conf
echo "# the booted guest: the root is an overlay set up before systemd" >$n/etc/fstab
echo 5e1f0a0c7a3b4c2d9e8f7a6b5c4d3e2f >$n/etc/machine-id
for unit in postgresql.service e2scrub_reap.service systemd-timesyncd.service \
  systemd-pstore.service timers.target systemd-binfmt.service \
  proc-sys-fs-binfmt_misc.automount systemd-modules-load.service \
  kmod-static-nodes.service systemd-firstboot.service systemd-repart.service \
  systemd-pcrphase-sysinit.service systemd-pcrphase.service systemd-sysusers.service \
  systemd-machine-id-commit.service apt-daily.service apt-daily-upgrade.service \
  man-db.service e2scrub_all.service fstrim.service dpkg-db-backup.service \
  getty-static.service serial-getty@ttyS0.service console-getty.service \
  lava-worker.service lava-dispatcher-host.socket lvm2-monitor.service lvm2-lvmpolld.socket \
  dm-event.socket blk-availability.service mdadm-shutdown.service uuidd.socket; do
  ln -sf /dev/null $n/etc/systemd/system/$unit
done
# lava-dispatcher-host's rule runs a program of its own for every USB device
# (it hands devices to LAVA's containers, which no job here uses); in a TCG
# guest it keeps udev busy past what the checks' `udevadm settle` waits.
mkdir -p $n/etc/udev/rules.d
ln -sf /dev/null $n/etc/udev/rules.d/99-lava-dispatcher-host.rules

# Users: a member of plugdev, one who is not, and one who is logged in on
# the first virtual console (seat0) and is not in plugdev either.
for who in member:2001 other:2002 seat:2003; do
  name=${who%%:*}
  id=${who#*:}
  echo "$name:x:$id:$id::/home/$name:/bin/sh" >>$n/etc/passwd
  echo "$name:x:$id:" >>$n/etc/group
  echo "$name:*:19000:0:99999:7:::" >>$n/etc/shadow
  mkdir -p $n/home/$name
  chown $id:$id $n/home/$name
done
awk -F: -v OFS=: '$1 == "plugdev" { $4 = ($4 == "" ? "member" : $4 ",member") } { print }' \
  $n/etc/group >/layers/group && cat /layers/group >$n/etc/group
mkdir -p $n/etc/systemd/system/getty@tty1.service.d
cat >$n/etc/systemd/system/getty@tty1.service.d/autologin.conf <<UNIT
[Service]
ExecStart=
ExecStart=-/sbin/agetty --autologin seat --noclear %I linux
UNIT

# A checkout under /root or mktemp -d is its owner's alone: so it is here,
# and nothing a user runs may come from it.
chmod 700 $n$ROOT || fatal "cannot make the checkout root's alone"

# The test's own units, then the package and the recipe's unit for socket 2,
# as a user would have them before booting.
for unit in $n$ROOT/tests/booted/guest/units/*; do
  sed -e "s|@STATIC@|$STATIC|g" -e "s|@ROOT@|$ROOT|g" $unit >$n/etc/systemd/system/${unit##*/}
done
{
  cat /e2e/config
  echo OUT=/mnt/booted
} >$n/etc/torvanel-booted.conf
mkdir -p $n/etc/systemd/system/multi-user.target.wants $n/etc/systemd/system/sysinit.target.wants
ln -sf ../torvanel-booted.service $n/etc/systemd/system/multi-user.target.wants/
ln -sf ../booted-strip.service $n/etc/systemd/system/sysinit.target.wants/

echo "@@E2E INFO dpkg -i at uptime $(cut -d' ' -f1 $n/proc/uptime)"
chroot $n /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  dpkg -i "$DEB" >$n/mnt/booted/dpkg-install.log 2>&1 || fatal "dpkg -i $DEB failed: $(tail -n 5 $n/mnt/booted/dpkg-install.log)"
cp $n/usr/share/doc/torvanel/examples/torvanel-socket@.service $n/etc/systemd/system/ &&
  chroot $n systemctl enable torvanel-socket@2.service >>$n/mnt/booted/dpkg-install.log 2>&1 ||
  fatal "cannot enable torvanel-socket@2"

echo "@@E2E INFO overlay ready at uptime $(cut -d" " -f1 $n/proc/uptime); systemd starts"
exec switch_root /newroot /lib/systemd/systemd
