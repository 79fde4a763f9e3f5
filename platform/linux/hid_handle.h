// Handles of opened HID interfaces: CreateFileW and CloseHandle, the node
// opened and checked against the handle's snapshot, and the preparation
// every request of the published functions shares.
#pragma once

#include "platform/linux/handle_record.h"
#include "platform/linux/interface_path.h"
#include "vocabulary/hid_platform.h"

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
// the parser's code when that fails. A usbfs interface's descriptor is read
// from the device here, on first use, and a failure is not kept: the next
// query asks again.
DWORD GetHandleParsedData(HidHandle *handle, PHIDP_PREPARSED_DATA *parsed);

// What a request on the handle ended in. A usbfs interface that stayed
// busy for the whole wait ends the enumeration of the live sets: another
// device must never be used in its place.
DWORD EndRequest(DWORD result);
