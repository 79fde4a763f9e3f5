#!/bin/sh
# Writes the shim's module definition: every export of Wine's own hid.dll
# forwarded to hid_wine.dll (that file under another name), HidP_SetData
# the shim's own.
#   make_def.sh OBJDUMP WINE_HID_DLL OUT.def
set -eu
objdump=$1 wine_hid=$2 out=$3
names=$("$objdump" -p "$wine_hid" |
  sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p')
[ -n "$names" ] || { echo "make_def.sh: no exports in $wine_hid" >&2; exit 1; }
echo "$names" | grep -qx HidP_SetData ||
  { echo "make_def.sh: $wine_hid has no HidP_SetData" >&2; exit 1; }
{
  echo "LIBRARY hid.dll"
  echo "EXPORTS"
  for name in $names; do
    if [ "$name" = HidP_SetData ]; then
      echo "  HidP_SetData"
    else
      echo "  $name = hid_wine.$name"
    fi
  done
} >"$out.tmp"
mv "$out.tmp" "$out"
