# shellcheck shell=bash
# Sourced by the checks of the recipes that run both after the .deb and
# after a source install: the one swapped for the other and back, with the
# udev rule of each applied to the strips plugged in.

# to_source_install: the package removed, the README's source install and
# its udev commands.
to_source_install() {
  dpkg -r torvanel >>$W/installs.log 2>&1
  cmake --install "$BUILD" --prefix /usr/local --strip >>$W/installs.log 2>&1
  udevadm control --reload
  udevadm trigger --action=add --subsystem-match=hidraw
  udevadm settle --timeout=30
  [[ -x /usr/local/bin/torvanel-ctl && ! -e /usr/bin/torvanel-ctl ]]
}
# to_package: the source install removed, the package installed again.
to_package() {
  xargs rm -f <"$BUILD/install_manifest.txt"
  udevadm control --reload
  dpkg -i "$DEB" >>$W/installs.log 2>&1
  udevadm settle --timeout=30
  [[ -x /usr/bin/torvanel-ctl && ! -e /usr/local/bin/torvanel-ctl ]]
}
