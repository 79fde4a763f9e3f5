#!/bin/sh
# The load configuration of a PE image (Torvanel.exe):
#   load_config.sh set OBJDUMP IMAGE.exe IMAGE.map
#     points the image's load configuration entry at _load_config_used, the
#     record that app/load_config_windows.cpp defines (GNU ld 2.40, Debian
#     12's, links the symbol but leaves the entry empty);
#   load_config.sh check OBJDUMP IMAGE.exe
#     fails unless the entry points at a record whose DependentLoadFlags is
#     LOAD_LIBRARY_SEARCH_SYSTEM32 (0x800), and prints what it found.
set -eu
mode=$1 objdump=$2 image=$3

u32() { od -An -tu4 -j "$1" -N4 "$image" | tr -d ' '; }
u16() { od -An -tu2 -j "$1" -N2 "$image" | tr -d ' '; }
le32() {
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($1 & 255)) $(($1 >> 8 & 255)) \
    $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"
}

pe=$(u32 60)
magic=$(u16 $((pe + 24)))
case $magic in
267) arch=x86 directories=$((pe + 24 + 96)) flags_at=54 ;;   # PE32
523) arch=x64 directories=$((pe + 24 + 112)) flags_at=78 ;;  # PE32+
*) echo "$image: not a PE image (optional header magic $magic)" >&2; exit 1 ;;
esac
entry=$((directories + 10 * 8)) # IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG
base=$(( 0x$("$objdump" -p "$image" | sed -n 's/^ImageBase[[:space:]]*//p') ))

# File offset of an image-relative address, from the section table.
file_offset() {
  "$objdump" -h "$image" | while read -r idx _ size vma _ off _; do
    case $idx in [0-9]*) ;; *) continue ;; esac
    start=$((0x$vma - base))
    if [ "$1" -ge "$start" ] && [ "$1" -lt $((start + 0x$size)) ]; then
      echo $((0x$off + $1 - start))
      break
    fi
  done
}

case $mode in
set)
  map=$4
  va=$(sed -n 's/^[[:space:]]*0x\([0-9a-f]*\)[[:space:]]*_\{1,2\}load_config_used$/\1/p' "$map" | head -n 1)
  [ -n "$va" ] || { echo "$map: no _load_config_used" >&2; exit 1; }
  rva=$((0x$va - base))
  at=$(file_offset "$rva")
  [ -n "$at" ] || { echo "$image: _load_config_used in no section" >&2; exit 1; }
  size=$(u32 "$at")
  { le32 "$rva"; le32 "$size"; } | dd of="$image" bs=1 seek="$entry" conv=notrunc status=none
  ;;
check)
  rva=$(u32 "$entry")
  size=$(u32 $((entry + 4)))
  if [ "$rva" -eq 0 ] || [ "$size" -le "$flags_at" ]; then
    echo "$image ($arch): no load configuration with DependentLoadFlags (entry $rva, size $size)" >&2
    exit 1
  fi
  at=$(file_offset "$rva")
  flags=$(u16 $((at + flags_at)))
  record=$(u32 "$at")
  printf '%s (%s): load configuration of %d bytes, DependentLoadFlags 0x%x\n' \
    "$image" "$arch" "$record" "$flags"
  [ "$flags" -eq 2048 ] && [ "$record" -eq "$size" ]
  ;;
*) echo "usage: load_config.sh set|check OBJDUMP IMAGE [MAP]" >&2; exit 2 ;;
esac
