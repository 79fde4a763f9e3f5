#!/bin/bash
# Makes the Wine prefix of the stage on Wine's HID stack, on the host:
#   make_prefix.sh PREFIX SHIM_X64 SHIM_X86
# A WoW64 prefix (x64 and x86) in which winebus takes the hidraw nodes, Wine
# says it is Windows 10, and the test hid.dll of each architecture sits
# where the system's own hid.dll lives, with Wine's own renamed hid_wine.dll
# beside it for the shim's forwarders.
set -euo pipefail
prefix=$1 shim64=$2 shim32=$3
here=$(cd "$(dirname "$0")" && pwd)
wine_run=$here/../../cmake/wine-run.sh
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

rm -rf "$prefix"
mkdir -p "$prefix"
# The server first: wineboot then finds it, and it does not linger.
wineserver -p </dev/null >/dev/null 2>&1
"$wine_run" "$prefix" wineboot.exe -i
# Wine 8.0 starts its hidraw bus only while SDL is off, even when SDL is
# missing.
"$wine_run" "$prefix" reg.exe add 'HKLM\System\CurrentControlSet\Services\winebus' \
  /v 'Enable SDL' /t REG_DWORD /d 0 /f >/dev/null
"$wine_run" "$prefix" reg.exe add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null
wineserver -k
wineserver -w
for dir in system32:"$shim64" syswow64:"$shim32"; do
  system=$prefix/drive_c/windows/${dir%%:*}
  cp "$system/hid.dll" "$system/hid_wine.dll"
  cp "${dir#*:}" "$system/hid.dll"
done
grep -q '"Enable SDL"=dword:00000000' "$prefix/system.reg"
