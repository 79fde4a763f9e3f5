// The device paths of HID interfaces, as SetupDi lists them and CreateFileW
// opens them, and the system directories they are found in.
//
// A hidraw node whose descriptor has one top-level collection (or cannot be
// read) is one interface, "<dev dir>/hidraw<N>", e.g. "/dev/hidraw3". A node
// with several top-level collections is one interface per collection, as
// Windows lists them, with Windows' own collection suffix:
// "/dev/hidraw3&col01", "/dev/hidraw3&col02", ... (1-based, at least two
// decimal digits).
//
// A USB HID interface that no kernel driver holds is one interface, its
// usbfs node with Windows' interface suffix: "/dev/bus/usb/001/004&mi_00"
// (bus and device number as the kernel names the node, the interface number
// in at least two decimal digits).
//
// The suffixed forms name no file; CreateFileW takes the numbers from them
// and builds the real paths itself.
#pragma once

#include "platform/linux/kernel_calls.h"
#include "vocabulary/hid_platform.h"

// Where the layer looks: the hidraw class directory, the USB devices
// directory and the device directory, and the kernel that answers on the
// nodes there.
struct SystemPaths {
  const char *hidrawClassDir;
  const char *usbDevicesDir;
  const char *devDir;
  const KernelCalls *kernel;
};

// "/sys/class/hidraw", "/sys/bus/usb/devices", "/dev", SYSTEM_KERNEL.
extern const SystemPaths SYSTEM_PATHS;

enum class InterfaceKind { Hidraw, Usbfs };

struct InterfacePath {
  InterfaceKind kind;
  unsigned node;      // hidraw: N of hidraw<N>
  ULONG collection;   // hidraw: 0-based top-level collection
  bool hasCollection; // hidraw: the path carries a &colNN suffix
  unsigned bus, device, interfaceNumber; // usbfs
};

// Writes the path; false when out is short.
bool FormatInterfacePath(const char *devDir, const InterfacePath &interface,
                         char *out, size_t capacity);

// Reads a path written by FormatInterfacePath back, accepting only the exact
// form it writes. ERROR_PATH_NOT_FOUND when the path is not in devDir itself
// (or its bus/usb/BBB for usbfs), ERROR_FILE_NOT_FOUND when it is but names
// no interface.
DWORD ParseInterfacePath(const char *devDir, const char *path,
                         InterfacePath *parsed);

// Byte for character, both ways: our paths are built from byte strings, so a
// character above U+00FF cannot belong to one (NarrowPath is then false).
bool WidenPath(const char *path, WCHAR *out, size_t capacity);
bool NarrowPath(const WCHAR *path, char *out, size_t capacity);
