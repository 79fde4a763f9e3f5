// Handles of opened HID interfaces.
#pragma once

#include "vocabulary/hid_platform.h"

// What a handle holds. A handle opened with desired access 0 is a query
// handle, as on Windows: attributes and the descriptor come from sysfs, and
// the hidraw node is opened only when a feature report is read or written.
struct HidHandle {
  uint64_t tag;
  int fd;                      // -1 until the node is opened
  ULONG collection;            // 0-based top-level collection of the node
  PHIDP_PREPARSED_DATA parsed; // for feature reports; parsed on first use
  // The report descriptor as read at open, as Windows' class driver keeps
  // it from the device's start: later queries do not read sysfs again.
  UCHAR *descriptor;
  size_t descriptorLength;
  DWORD descriptorResult; // the reader's code when it could not be read
  const char *nodeDir;    // <class dir>/hidraw<N>, in `paths`
  const char *devNode;    // <dev dir>/hidraw<N>, in `paths`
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

// Parses the handle's collection of the descriptor kept at open into new
// preparsed data; the reader's or the parser's code when that fails.
DWORD ParseHandleDescriptor(const HidHandle *handle,
                            PHIDP_PREPARSED_DATA *preparsed);

// The handle's parsed descriptor, kept until CloseHandle.
DWORD GetFeatureDescriptor(HidHandle *handle, PHIDP_PREPARSED_DATA *parsed);
