// The hidraw nodes that a sysfs class directory lists, and what sysfs tells
// about the HID device behind one without opening the node: its identity,
// its report descriptor and the USB release.
#pragma once

#include "vocabulary/hid_platform.h"

// True for a name of the form hidraw<N> with N in canonical decimal (no
// leading zeros, at most 9 digits); stores N. Nothing else in the class
// directory is taken for a node, so no entry can steer a path elsewhere.
bool ParseHidrawName(const char *name, unsigned *number);

// The node numbers under classDir in ascending numeric order, in a block the
// caller frees with free() (null when there are none). A missing class
// directory lists no nodes. Returns ERROR_SUCCESS or a Windows error code.
DWORD ListHidrawNodes(const char *classDir, unsigned **numbers, size_t *count);

struct HidId {
  ULONG bus;
  USHORT vendor;
  USHORT product;
};

// Finds the HID_ID=BBBB:VVVVVVVV:PPPPPPPP line of a HID device's uevent
// text. Vendor and product keep their low 16 bits, as the kernel's own
// HIDIOCGRAWINFO reports them.
bool ParseHidId(const char *text, size_t length, HidId *id);

// Each reader takes the HID device's sysfs directory (<node dir>/device).
// HID_ID from its uevent; ERROR_INVALID_DATA when malformed.
DWORD ReadHidId(const char *hidDir, HidId *id);
// bcdDevice of the USB device above it, 0 when there is none (uhid and
// Bluetooth devices have no USB parent) or it cannot be read.
USHORT ReadVersionNumber(const char *hidDir, const HidId &id);
// Its report_descriptor into a buffer of MAX_DESCRIPTOR_SIZE.
DWORD ReadReportDescriptor(const char *hidDir, UCHAR *buffer, size_t *length);
