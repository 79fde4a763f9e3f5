// Handles of opened HID interfaces.
#pragma once

#include "device/hid_platform.h"

// What a handle holds. A handle opened with desired access 0 is a query
// handle, as on Windows: attributes and the descriptor come from sysfs, and
// the hidraw node is opened only when a feature report is read or written.
struct HidHandle {
  uint64_t tag;
  int fd;                      // -1 until the node is opened
  ULONG collection;            // 0-based top-level collection of the node
  PHIDP_PREPARSED_DATA parsed; // for feature reports; parsed on first use
  const char *nodeDir;         // <class dir>/hidraw<N>, in `paths`
  const char *devNode;         // <dev dir>/hidraw<N>, in `paths`
  char *paths;
};

// CreateFileW for the interface paths of interface_path.h, with the node's
// sysfs directory under classDir and its device file under devDir. The
// published function passes "/sys/class/hidraw" and "/dev".
HANDLE OpenHidInterface(const char *classDir, const char *devDir, LPCWSTR path,
                        DWORD desiredAccess, DWORD creationDisposition);

// The record behind a live handle; null for anything else.
HidHandle *LookUpHidHandle(HANDLE handle);

// Opens the node for feature reports unless it is open already.
DWORD OpenFeatureNode(HidHandle *handle);

// The handle's parsed descriptor, kept until CloseHandle.
DWORD GetFeatureDescriptor(HidHandle *handle, PHIDP_PREPARSED_DATA *parsed);
