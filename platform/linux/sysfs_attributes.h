// What sysfs tells about a hidraw node without opening the node itself:
// the HID device's identity, its report descriptor and the USB release.
// Each reader takes the node's sysfs directory (<class dir>/hidraw<N>).
#pragma once

#include "vocabulary/hid_platform.h"

// The kernel's largest report descriptor (HID_MAX_DESCRIPTOR_SIZE).
const size_t MAX_DESCRIPTOR_SIZE = 4096;

// Joins dir and name with one slash; false when the result does not fit.
bool JoinPath(char *out, size_t capacity, const char *dir, const char *name);

// Reads a whole file of at most `capacity` bytes. A longer file is
// ERROR_INVALID_DATA: no sysfs attribute we read is ever that long.
DWORD ReadSmallFile(const char *path, UCHAR *buffer, size_t capacity,
                    size_t *length);

struct HidId {
  ULONG bus;
  USHORT vendor;
  USHORT product;
};

// Finds the HID_ID=BBBB:VVVVVVVV:PPPPPPPP line of a HID device's uevent
// text. Vendor and product keep their low 16 bits, as the kernel's own
// HIDIOCGRAWINFO reports them.
bool ParseHidId(const char *text, size_t length, HidId *id);

// HID_ID from <nodeDir>/device/uevent; ERROR_INVALID_DATA when malformed.
DWORD ReadHidId(const char *nodeDir, HidId *id);

// bcdDevice of the USB device above the HID device, 0 when there is none
// (uhid and Bluetooth devices have no USB parent) or it cannot be read.
USHORT ReadVersionNumber(const char *nodeDir, const HidId &id);

// <nodeDir>/device/report_descriptor into a buffer of MAX_DESCRIPTOR_SIZE.
DWORD ReadReportDescriptor(const char *nodeDir, UCHAR *buffer, size_t *length);

// Top-level collections of the node's descriptor; 0 when the descriptor
// cannot be read or parsed.
ULONG CountNodeCollections(const char *nodeDir);
