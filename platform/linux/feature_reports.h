// Feature reports over hidraw's HIDIOCGFEATURE / HIDIOCSFEATURE.
#pragma once

#include "vocabulary/hid_platform.h"

struct FeatureTransfer {
  UCHAR reportId; // what goes to the kernel in byte 0 (0: unnumbered)
  ULONG length;   // bytes to transfer, the ID byte included
};

// Checks a request as Windows does and works out the transfer: the caller's
// buffer is FeatureReportByteLength long, but the transfer is the length of
// the one report asked for, since a USB device may stall on a longer one.
// `buffer` holds at least one byte.
DWORD PlanFeatureTransfer(PHIDP_PREPARSED_DATA parsed, const UCHAR *buffer,
                          ULONG bufferLength, FeatureTransfer *plan);

// Checks a reply of `replied` bytes to a GET of plan.reportId and
// zero-fills the caller's buffer past it.
DWORD CompleteFeatureReply(UCHAR *buffer, ULONG bufferLength, size_t replied,
                           const FeatureTransfer &plan);
