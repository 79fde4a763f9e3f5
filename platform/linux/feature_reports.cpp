#include "platform/linux/feature_reports.h"

#include "platform/hid_parser/hid_parser.h"
#include "platform/linux/error_codes.h"
#include "platform/linux/hid_handle.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <linux/hidraw.h>
#include <sys/ioctl.h>

DWORD PlanFeatureTransfer(PHIDP_PREPARSED_DATA parsed, const UCHAR *buffer,
                          ULONG bufferLength, FeatureTransfer *plan) {
  HIDP_CAPS caps;
  if (hidparser::GetCaps(parsed, &caps) != HIDP_STATUS_SUCCESS) {
    return ERROR_INVALID_DATA;
  }
  if (bufferLength < caps.FeatureReportByteLength) {
    return ERROR_INVALID_PARAMETER;
  }
  // Without report IDs Windows ignores byte 0; the kernel wants 0 there.
  UCHAR reportId = hidparser::UsesReportIds(parsed) ? buffer[0] : 0;
  ULONG length =
      hidparser::GetReportTransferLength(parsed, HidP_Feature, reportId);
  if (length == 0) {
    return ERROR_INVALID_PARAMETER;
  }
  // The ioctl number carries the length in _IOC_SIZEBITS bits; a longer
  // report would turn it into another request.
  if (length > _IOC_SIZEMASK || length > bufferLength) {
    return ERROR_INVALID_PARAMETER;
  }
  plan->reportId = reportId;
  plan->length = length;
  return ERROR_SUCCESS;
}

DWORD CompleteFeatureReply(UCHAR *buffer, ULONG bufferLength, size_t replied,
                           const FeatureTransfer &plan) {
  // The kernel's transports put the report ID in byte 0 of every reply,
  // 0 for unnumbered reports, just as Windows hands it back. A reply that
  // carries another report is not the one asked for.
  if (replied == 0 || replied > plan.length || buffer[0] != plan.reportId) {
    return ERROR_INVALID_DATA;
  }
  std::memset(buffer + replied, 0, bufferLength - replied);
  return ERROR_SUCCESS;
}

namespace {

// Everything both directions check before the node is touched.
DWORD PrepareFeatureRequest(HANDLE device, PVOID buffer, ULONG bufferLength,
                            HidHandle **handle, FeatureTransfer *plan) {
  *handle = LookUpHidHandle(device);
  if (*handle == nullptr) {
    return ERROR_INVALID_HANDLE;
  }
  if (buffer == nullptr || bufferLength == 0) {
    return ERROR_INVALID_USER_BUFFER;
  }
  PHIDP_PREPARSED_DATA parsed = nullptr;
  DWORD result = GetFeatureDescriptor(*handle, &parsed);
  if (result == ERROR_SUCCESS) {
    result = PlanFeatureTransfer(parsed, static_cast<const UCHAR *>(buffer),
                                 bufferLength, plan);
  }
  if (result == ERROR_SUCCESS) {
    result = OpenFeatureNode(*handle);
  }
  return result;
}

int CallFeatureIoctl(int fd, unsigned long request, UCHAR *buffer) {
  int result = 0;
  do {
    result = ioctl(fd, request, buffer);
  } while (result < 0 && errno == EINTR);
  return result;
}

BOOLEAN FailWith(DWORD code) {
  SetLastError(code);
  return FALSE;
}

} // namespace

BOOLEAN HidD_GetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer,
                        ULONG ReportBufferLength) {
  HidHandle *handle = nullptr;
  FeatureTransfer plan = {0, 0};
  DWORD result = PrepareFeatureRequest(HidDeviceObject, ReportBuffer,
                                       ReportBufferLength, &handle, &plan);
  if (result != ERROR_SUCCESS) {
    return FailWith(result);
  }
  UCHAR *buffer = static_cast<UCHAR *>(ReportBuffer);
  buffer[0] = plan.reportId;
  int replied =
      CallFeatureIoctl(handle->fd, HIDIOCGFEATURE(plan.length), buffer);
  if (replied < 0) {
    return FailWith(MapErrnoToWin32(errno));
  }
  result = CompleteFeatureReply(buffer, ReportBufferLength,
                                static_cast<size_t>(replied), plan);
  if (result != ERROR_SUCCESS) {
    return FailWith(result);
  }
  return TRUE;
}

BOOLEAN HidD_SetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer,
                        ULONG ReportBufferLength) {
  HidHandle *handle = nullptr;
  FeatureTransfer plan = {0, 0};
  DWORD result = PrepareFeatureRequest(HidDeviceObject, ReportBuffer,
                                       ReportBufferLength, &handle, &plan);
  if (result != ERROR_SUCCESS) {
    return FailWith(result);
  }
  UCHAR *buffer = static_cast<UCHAR *>(ReportBuffer);
  // Windows sends an unnumbered report whatever byte 0 holds and leaves the
  // caller's buffer as it is; the kernel needs a 0 there, so send a copy.
  UCHAR *copy = nullptr;
  if (buffer[0] != plan.reportId) {
    copy = static_cast<UCHAR *>(std::malloc(plan.length));
    if (copy == nullptr) {
      return FailWith(ERROR_NOT_ENOUGH_MEMORY);
    }
    std::memcpy(copy, buffer, plan.length);
    copy[0] = plan.reportId;
  }
  int sent = CallFeatureIoctl(handle->fd, HIDIOCSFEATURE(plan.length),
                              copy != nullptr ? copy : buffer);
  int error = errno;
  std::free(copy);
  if (sent < 0) {
    return FailWith(MapErrnoToWin32(error));
  }
  return TRUE;
}
