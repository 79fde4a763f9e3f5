// Feature report buffers shared by the socket operations and the dump.
#pragma once

#include "vocabulary/hid_platform.h"

// A report buffer of `reportLength` bytes with the report ID in byte 0, or
// null. It always has room for the ID byte, also when a collection declares
// a report length of 0.
UCHAR *AllocateReportBuffer(USHORT reportLength, UCHAR reportId);

// Reads the feature report that byte 0 names into the buffer. False with
// the last-error code in *error, or with ERROR_INVALID_DATA when the device
// answered with another report than the one asked for: its items are not
// the ones asked for, and writing them back would switch another socket.
bool ReadFeatureReport(HANDLE device, UCHAR *report, USHORT reportLength,
                       DWORD *error);
