// A usbfs interface's report descriptor and feature reports: HID class
// requests on the control pipe (USB HID 1.11, 7.2), the interface claimed
// from the handle's first request until CloseHandle.
#pragma once

#include "platform/linux/hid_handle.h"

// GET_DESCRIPTOR of the HID report descriptor into the handle, of the length
// the HID descriptor declares.
DWORD ReadUsbfsReportDescriptor(HidHandle *handle);

// GET_REPORT / SET_REPORT of a feature report: `report` holds the report ID
// in byte 0 and is `length` bytes long, as over hidraw. *transferred counts
// the bytes moved, the ID byte included.
DWORD TransferUsbfsFeature(HidHandle *handle, bool set, UCHAR *report,
                           ULONG length, size_t *transferred);

// Lets go of the claim and the node's lock that the handle's first request
// took; CloseHandle calls it once, before the node is closed.
void ReleaseUsbfsInterface(HidHandle *handle);
