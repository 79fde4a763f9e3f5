// HidD_GetFeature and HidD_SetFeature: one preparation per request, then
// the handle's transport.
#include "platform/hid_parser/hid_parser.h"
#include "platform/linux/hid_handle.h"

#include <cstring>
#include <ctime>

namespace {

// A GET that the device answers with less than the report is asked again
// this many times, a millisecond apart (real strips answer with nothing now
// and then, and answer the next one); then it fails with ERROR_INVALID_DATA,
// never taken for a report. Any other failure is not asked again.
const int INCOMPLETE_REPLY_RETRIES = 3;

// What one request needs, worked out once: the caller's buffer is
// FeatureReportByteLength long, but the transfer is the length of the one
// report asked for, since a USB device may stall on a longer one.
struct FeatureRequest {
  HidHandle *handle;
  UCHAR reportId; // 0: unnumbered
  ULONG length;   // the ID byte included
};

DWORD PrepareFeatureRequest(HANDLE device, PVOID buffer, ULONG bufferLength,
                            FeatureRequest *request) {
  request->handle = LookUpHidHandle(device);
  if (request->handle == nullptr)
    return ERROR_INVALID_HANDLE;
  if (buffer == nullptr || bufferLength == 0)
    return ERROR_INVALID_USER_BUFFER;
  PHIDP_PREPARSED_DATA parsed = nullptr;
  DWORD result = GetHandleParsedData(request->handle, &parsed);
  if (result != ERROR_SUCCESS)
    return result;
  HIDP_CAPS caps;
  if (hidparser::GetCaps(parsed, &caps) != HIDP_STATUS_SUCCESS)
    return ERROR_INVALID_DATA;
  if (bufferLength < caps.FeatureReportByteLength)
    return ERROR_INVALID_PARAMETER;
  // Without report IDs Windows ignores byte 0.
  UCHAR reportId =
      hidparser::UsesReportIds(parsed) ? static_cast<UCHAR *>(buffer)[0] : 0;
  ULONG length =
      hidparser::GetReportTransferLength(parsed, HidP_Feature, reportId);
  if (length == 0 || length > bufferLength ||
      length > request->handle->transport->longestReport)
    return ERROR_INVALID_PARAMETER;
  request->reportId = reportId;
  request->length = length;
  return EndRequest(OpenHandleNode(request->handle));
}

// The reply's bytes, the ID byte included, when the device gave the whole
// report. As on Windows, a reply that carries another report ID is the
// caller's to judge (the program refuses it itself).
DWORD ReadWholeReport(const FeatureRequest &request, UCHAR *buffer) {
  HidHandle *handle = request.handle;
  for (int attempt = 0; attempt <= INCOMPLETE_REPLY_RETRIES; ++attempt) {
    if (attempt > 0) {
      timespec pause = {0, 1000000};
      nanosleep(&pause, nullptr);
    }
    size_t replied = 0;
    DWORD result = handle->transport->get(handle, request.reportId, buffer,
                                          request.length, &replied);
    if (result != ERROR_SUCCESS)
      return EndRequest(result);
    if (replied > request.length)
      return ERROR_INVALID_DATA;
    if (replied == request.length)
      return ERROR_SUCCESS;
  }
  return ERROR_INVALID_DATA;
}

BOOLEAN FailWith(DWORD code) {
  SetLastError(code);
  return FALSE;
}

} // namespace

BOOLEAN HidD_GetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer,
                        ULONG ReportBufferLength) {
  FeatureRequest request = {nullptr, 0, 0};
  DWORD result = PrepareFeatureRequest(HidDeviceObject, ReportBuffer,
                                       ReportBufferLength, &request);
  UCHAR *buffer = static_cast<UCHAR *>(ReportBuffer);
  if (result == ERROR_SUCCESS)
    result = ReadWholeReport(request, buffer);
  if (result != ERROR_SUCCESS)
    return FailWith(result);
  std::memset(buffer + request.length, 0, ReportBufferLength - request.length);
  return TRUE;
}

BOOLEAN HidD_SetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer,
                        ULONG ReportBufferLength) {
  FeatureRequest request = {nullptr, 0, 0};
  DWORD result = PrepareFeatureRequest(HidDeviceObject, ReportBuffer,
                                       ReportBufferLength, &request);
  size_t sent = 0;
  if (result == ERROR_SUCCESS)
    result = EndRequest(request.handle->transport->set(
        request.handle, request.reportId,
        static_cast<const UCHAR *>(ReportBuffer), request.length, &sent));
  // A report sent in part is an error.
  if (result == ERROR_SUCCESS && sent != request.length)
    result = ERROR_GEN_FAILURE;
  if (result != ERROR_SUCCESS)
    return FailWith(result);
  return TRUE;
}
