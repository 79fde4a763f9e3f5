# shellcheck shell=bash
# The end-to-end VM's guest, as run.sh and try.sh both boot it; sourced.

# In load order: uhid, and USB with the virtual host controller.
E2E_MODULES=(usb-common usbcore hid hid-generic usbhid uhid usbip-core vhci-hcd)

# e2e_guest_base STAGE TREE RELEASE: the initramfs's common part in STAGE:
# busybox, the guest's /init (which loads the modules in order and runs
# /e2e/scenarios.sh), the test users and groups, and the kernel's modules.
e2e_guest_base() {
  local stage=$1 tree=$2 release=$3 here module file
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  mkdir -p "$stage"/{bin,e2e,etc,lib/modules}
  cp /bin/busybox "$stage/bin/busybox"
  cp "$here/guest/init" "$stage/init"
  printf 'root:x:0:0:root:/:/bin/sh\nuser:x:1000:1000::/:/bin/sh\nother:x:1001:1001::/:/bin/sh\n' >"$stage/etc/passwd"
  printf 'root:x:0:\nplugdev:x:46:user\nuser:x:1000:\nother:x:1001:\n' >"$stage/etc/group"
  : >"$stage/lib/modules/order"
  for module in "${E2E_MODULES[@]}"; do
    file=$(modinfo -b "$tree" -k "$release" -n "$module") || {
      echo "the kernel has no module $module" >&2
      return 1
    }
    case $file in
    "(builtin)") continue ;;
    *.ko) cp "$file" "$stage/lib/modules/$module.ko" ;;
    *.ko.xz) xz -dc "$file" >"$stage/lib/modules/$module.ko" ;;
    *.ko.zst) zstd -dcq "$file" >"$stage/lib/modules/$module.ko" ;;
    *.ko.gz) gzip -dc "$file" >"$stage/lib/modules/$module.ko" ;;
    *) echo "unexpected module file $file" >&2; return 1 ;;
    esac
    echo "$module" >>"$stage/lib/modules/order"
  done
}

# e2e_pack STAGE INITRD: the gzipped cpio archive, the same bytes for the
# same files.
e2e_pack() {
  find "$1" -exec touch -h -d @0 {} +
  (cd "$1" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --reproducible --quiet) |
    gzip -n -1 >"$2"
}

# e2e_kernel_image ACCEL TREE RELEASE: the kernel image to boot. Under TCG
# the ELF image boots in half the time of the bzImage (QEMU's PVH entry);
# under KVM here the PVH entry never reached /init, the bzImage does.
e2e_kernel_image() {
  if [[ $1 == tcg && -f $2/boot/vmlinux-$3 ]]; then
    echo "$2/boot/vmlinux-$3"
  else
    echo "$2/boot/vmlinuz-$3"
  fi
}
