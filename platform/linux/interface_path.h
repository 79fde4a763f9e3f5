// The device paths of HID interfaces, as SetupDi lists them and CreateFileW
// opens them.
//
// A node whose descriptor has one top-level collection (or cannot be read)
// is one interface, "<dev dir>/hidraw<N>", e.g. "/dev/hidraw3". A node with
// several top-level collections is one interface per collection, as Windows
// lists them, with Windows' own collection suffix: "/dev/hidraw3&col01",
// "/dev/hidraw3&col02", ... (1-based, at least two decimal digits). The
// suffixed forms name no file; CreateFileW takes the number and the
// collection from them and builds the real paths itself.
#pragma once

#include "vocabulary/hid_platform.h"

struct InterfacePath {
  unsigned node;      // N of hidraw<N>
  ULONG collection;   // 0-based top-level collection
  bool hasCollection; // the path carries a &colNN suffix
};

// Writes the path of collection `collection` of node `node`; the suffix is
// there when the node has two or more collections. False when out is short.
bool FormatInterfacePath(const char *devDir, unsigned node, ULONG collection,
                         ULONG collectionCount, char *out, size_t capacity);

// Reads a path written by FormatInterfacePath back, accepting only the exact
// form it writes. ERROR_PATH_NOT_FOUND when the path is not in devDir itself,
// ERROR_FILE_NOT_FOUND when it is but names no interface.
DWORD ParseInterfacePath(const char *devDir, const char *path,
                         InterfacePath *parsed);

// Byte for character, both ways: our paths are built from byte strings, so a
// character above U+00FF cannot belong to one (NarrowPath is then false).
bool WidenPath(const char *path, WCHAR *out, size_t capacity);
bool NarrowPath(const WCHAR *path, char *out, size_t capacity);
