/*
 * Builds feature report buffers and fills them from the device, accepting a reply only when it
 * carries the requested ID.
 */
#include "device/report_buffer.h"

#include "device/cleared_block.h"

UCHAR *AllocateReportBuffer(USHORT reportLength, UCHAR reportId) {
  UCHAR *buffer = static_cast<UCHAR *>(
      AllocateClearedArray(reportLength > 0 ? reportLength : 1, 1));
  if (buffer != nullptr)
    buffer[0] = reportId;
  return buffer;
}

bool ReadFeatureReport(HANDLE device, UCHAR *report, USHORT reportLength,
                       DWORD *error) {
  // Saved first, because the read may overwrite byte 0 too.
  const UCHAR asked = report[0];
  if (!HidD_GetFeature(device, report, reportLength)) {
    *error = GetLastError();
    return false;
  }
  if (report[0] != asked) {
    *error = ERROR_INVALID_DATA;
    return false;
  }
  return true;
}
