#include "device/report_buffer.h"

UCHAR *AllocateReportBuffer(USHORT reportLength, UCHAR reportId) {
  UCHAR *buffer =
      static_cast<UCHAR *>(AllocateBlock(reportLength > 0 ? reportLength : 1));
  if (buffer != nullptr)
    buffer[0] = reportId;
  return buffer;
}
