// HidD_GetFeature and HidD_SetFeature: what both transports share.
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

// Checks the length of a reply of `replied` bytes to a GET and zero-fills
// the caller's buffer past it.
DWORD CompleteFeatureReply(UCHAR *buffer, ULONG bufferLength, size_t replied,
                           const FeatureTransfer &plan);

// One GET on the device: `report` holds the report ID in byte 0; the bytes
// of the reply, the ID byte included, in *replied.
using FeatureRead = DWORD (*)(void *device, UCHAR *report, ULONG length,
                              size_t *replied);

// A GET that the device answers with nothing is asked again this many times,
// a millisecond apart (real strips do that now and then, and answer the
// next one); then it fails with ERROR_INVALID_DATA, never taken for a
// report. Any other failure is not asked again.
const int EMPTY_REPLY_RETRIES = 3;
DWORD ReadFeatureReply(FeatureRead read, void *device, UCHAR *buffer,
                       const FeatureTransfer &plan, size_t *replied);

// A SET that moved `sent` bytes: a report sent in part is an error.
DWORD CompleteFeatureSend(size_t sent, const FeatureTransfer &plan);
