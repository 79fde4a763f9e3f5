// Feature report buffers shared by the socket operations and the dump.
#pragma once

#include "device/hid_platform.h"

// A report buffer of `reportLength` bytes with the report ID in byte 0, or
// null. It always has room for the ID byte, also when a collection declares
// a report length of 0.
UCHAR *AllocateReportBuffer(USHORT reportLength, UCHAR reportId);
