// The USB HID interfaces that no kernel driver holds (a device without an
// interrupt IN endpoint, such as the real strip, which usbhid refuses), and
// what sysfs tells about one without opening its usbfs node. An interface
// that a kernel driver holds is left to that driver: its hidraw node is
// listed instead, or nothing.
#pragma once

#include "vocabulary/hid_platform.h"

#include <sys/types.h>

struct UsbInterfaceId {
  unsigned bus;    // busnum
  unsigned device; // devnum: a new one at every plug
  unsigned interfaceNumber;
};

// A USB port path has at most 7 numbers: every name we take fits.
const size_t USB_NAME_CAPACITY = 128;

// An interface as enumeration found it: its numbers and its sysfs name
// ("1-4.2:1.0").
struct UsbInterfaceEntry {
  UsbInterfaceId id;
  char name[USB_NAME_CAPACITY];
};

// The driverless HID interfaces under usbDevicesDir (/sys/bus/usb/devices),
// ordered by bus number, port path and interface number, in a block the
// caller frees with free(). An interface that a process holds through usbfs
// counts as driverless: another run may be talking to it right now.
DWORD ListUsbHidInterfaces(const char *usbDevicesDir, UsbInterfaceEntry **list,
                           size_t *count);

// What a handle keeps of a driverless HID interface.
struct UsbInterfaceFacts {
  // The USB device's entry in usbDevicesDir. Named by its port, it may
  // come to stand for a device plugged in there later: devnum tells them
  // apart.
  char *deviceDir;
  dev_t node; // of /dev/bus/usb/BBB/DDD
  USHORT vendor, product, version;
  // wDescriptorLength of the HID descriptor's report descriptor;
  // descriptorResult says why it is not known.
  ULONG descriptorLength;
  DWORD descriptorResult;
};

// Finds interface `id` in sysfs as it is now: ERROR_FILE_NOT_FOUND when no
// device has these numbers, or the interface is no driverless HID one. On
// success the caller frees facts->deviceDir.
DWORD ReadUsbInterface(const char *usbDevicesDir, const UsbInterfaceId &id,
                       UsbInterfaceFacts *facts);

// The report descriptor length in the HID descriptor of interface
// `interfaceNumber`, alternate setting `alternate`, of configuration
// `configuration`, from a device's raw descriptors (sysfs `descriptors`:
// the device descriptor, then each configuration's descriptors).
bool FindReportDescriptorLength(const UCHAR *descriptors, size_t length,
                                unsigned configuration,
                                unsigned interfaceNumber, unsigned alternate,
                                ULONG *reportLength);
