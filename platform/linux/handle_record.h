// The record behind a HID handle, and the transport that serves it.
#pragma once

#include "platform/linux/interface_path.h"
#include "vocabulary/hid_platform.h"

#include <sys/types.h>

struct HidHandle;

// What one way of reaching a HID interface does; chosen once, at open.
// Each request comes with the node open and checked to be the handle's
// device.
struct HidTransport {
  // Identity and attributes from sysfs, without opening the node.
  DWORD (*snapshot)(HidHandle *handle, const SystemPaths &paths);
  // The open node is the device of the snapshot.
  bool (*check)(const HidHandle &handle, int fd);
  // The report descriptor into handle->descriptor, when it is not kept yet.
  DWORD (*descriptor)(HidHandle *handle);
  // One feature report of `length` bytes, the ID byte included, into or
  // from `report`; *moved counts the bytes as the kernel gives them, the ID
  // byte included.
  DWORD(*get)
  (HidHandle *handle, UCHAR reportId, UCHAR *report, ULONG length,
   size_t *moved);
  DWORD(*set)
  (HidHandle *handle, UCHAR reportId, const UCHAR *report, ULONG length,
   size_t *moved);
  // Lets go of what the requests took, before the node is closed.
  void (*release)(HidHandle *handle);
  // The longest report a request can carry, the ID byte included.
  ULONG longestReport;
};

// A handle is a snapshot of one device taken at open: identity,
// attributes, the descriptor once known; and the node it talks to.
struct HidHandle {
  InterfacePath interface;
  const HidTransport *transport;
  const KernelCalls *kernel;
  int fd; // -1 until the node is opened
  // usbfs: the node's lock taken and the interface claimed, from the first
  // request until CloseHandle.
  bool claimed;
  char *devNode; // /dev/hidraw<N> or /dev/bus/usb/BBB/DDD
  char *nodeDir; // hidraw: <class dir>/hidraw<N>
  // Identity: the sysfs directory of the device with every link resolved
  // (hidraw: the HID device, whose name the kernel never gives twice in a
  // boot; usbfs: the USB device), the device number the node must have,
  // and the USB device number (new at every plug).
  char *deviceDir;
  dev_t nodeNumber;
  unsigned usbDeviceNumber;
  DWORD attributesResult; // why there are no attributes
  USHORT vendor, product, version;
  // hidraw: as sysfs had it at open, as Windows' class driver keeps it
  // from the device's start, and parsed then; usbfs: read from the device
  // and parsed on first use. descriptorResult: why either is not there.
  UCHAR *descriptor;
  size_t descriptorLength;
  DWORD descriptorResult;
  ULONG reportDescriptorLength; // usbfs: what the HID descriptor declares
  PHIDP_PREPARSED_DATA parsed;  // the handle's collection
};
