// Handles of opened HID interfaces: a snapshot of one device taken at open,
// and the node it talks to, checked to be that device when it is opened.
#pragma once

#include "platform/linux/interface_path.h"
#include "vocabulary/hid_platform.h"

#include <sys/types.h>

// A handle opened with desired access 0 is a query handle, as on Windows:
// attributes come from sysfs (and a hidraw node's descriptor too), and the
// node is opened only when a feature report is read or written, or, for a
// usbfs interface, when its report descriptor is first needed: only the
// device itself can tell that.
struct HidHandle {
  InterfacePath interface;
  int fd;        // -1 until the node is opened
  char *devNode; // /dev/hidraw<N> or /dev/bus/usb/BBB/DDD
  char *nodeDir; // hidraw: <class dir>/hidraw<N>
  // Identity: the sysfs directory of the device the handle was opened on
  // with every link resolved (the HID device, whose name carries a number
  // the kernel never gives twice in a boot; the USB device), the device
  // number the node must have, and the USB device number (new at every
  // plug).
  char *deviceDir;
  dev_t nodeNumber;
  unsigned usbDeviceNumber;
  // HidD_GetAttributes' answer, or why there is none.
  DWORD attributesResult;
  USHORT vendor, product, version;
  // The report descriptor: a hidraw node's as sysfs had it at open, as
  // Windows' class driver keeps it from the device's start; a usbfs
  // interface's read from the device once. descriptorResult is why it is
  // not there.
  UCHAR *descriptor;
  size_t descriptorLength;
  DWORD descriptorResult;
  ULONG reportDescriptorLength; // usbfs: what the HID descriptor declares
  // The handle's collection parsed once: a hidraw node's at open (taken
  // from a live set that parsed the same bytes, or by one walk of its own),
  // with parseResult saying why it is not there; a usbfs interface's on
  // first use.
  PHIDP_PREPARSED_DATA parsed;
  DWORD parseResult;
};

// CreateFileW for the interface paths of interface_path.h, in the system
// directories `paths`. The published function passes SYSTEM_PATHS.
HANDLE OpenHidInterface(const SystemPaths &paths, LPCWSTR path,
                        DWORD desiredAccess, DWORD creationDisposition);

// The record behind a live handle; null for anything else.
HidHandle *LookUpHidHandle(HANDLE handle);

// Opens the node unless it is open already, and checks that it is the
// device the handle was opened on: ERROR_DEVICE_NOT_CONNECTED when it is
// gone or another device has taken its place.
DWORD OpenHandleNode(HidHandle *handle);

// The handle's collection parsed, kept until CloseHandle; the reader's or
// the parser's code when that fails.
DWORD GetHandleParsedData(HidHandle *handle, PHIDP_PREPARSED_DATA *parsed);
