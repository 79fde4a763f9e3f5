/*
 * Carries out HID feature report GETs and SETs on an open handle, over hidraw or usbfs. Both
 * directions first resolve the handle, get its parsed descriptor and plan the transfer; the
 * resulting FeatureTransfer fixes the ID byte and length for the later steps. A GET reads straight
 * into the caller's buffer, asking again after empty replies, then checks the length and clears
 * the rest. A SET sends the buffer, or a copy with byte 0 corrected, and checks the count sent.
 * Failures travel as Windows error codes until the HidD functions store them as the last error.
 */
#include "platform/linux/feature_reports.h"

#include "platform/hid_parser/hid_parser.h"
#include "platform/linux/hid_handle.h"
#include "platform/linux/hidraw_reports.h"
#include "platform/linux/usbfs_reports.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

DWORD PlanFeatureTransfer(PHIDP_PREPARSED_DATA parsed, const UCHAR *buffer,
                          ULONG bufferLength, FeatureTransfer *plan) {
  HIDP_CAPS caps;
  if (hidparser::GetCaps(parsed, &caps) != HIDP_STATUS_SUCCESS)
    return ERROR_INVALID_DATA;
  // The buffer must have room for FeatureReportByteLength even when the report asked for is
  // shorter.
  if (bufferLength < caps.FeatureReportByteLength)
    return ERROR_INVALID_PARAMETER;
  // Without report IDs Windows ignores byte 0; the kernel wants 0 there.
  UCHAR reportId = hidparser::UsesReportIds(parsed) ? buffer[0] : 0;
  ULONG length =
      hidparser::GetReportTransferLength(parsed, HidP_Feature, reportId);
  // Refusing 0 keeps plan->length at 1 or more, so byte 0 is part of every planned transfer.
  if (length == 0 || length > bufferLength)
    return ERROR_INVALID_PARAMETER;
  plan->reportId = reportId;
  plan->length = length;
  return ERROR_SUCCESS;
}

DWORD CompleteFeatureReply(UCHAR *buffer, ULONG bufferLength, size_t replied,
                           const FeatureTransfer &plan) {
  // The kernel's transports put the report ID in byte 0 of every reply,
  // 0 for unnumbered reports, just as Windows hands it back; and as on
  // Windows, a reply that carries another report is the caller's to judge
  // (the program refuses it: device/report_buffer.cpp).
  if (replied == 0 || replied > plan.length)
    return ERROR_INVALID_DATA;
  // With a 65-byte buffer and a 9-byte reply, bytes 9 to 64 are cleared, so no stale caller data
  // passes for report content.
  std::memset(buffer + replied, 0, bufferLength - replied);
  return ERROR_SUCCESS;
}

DWORD ReadFeatureReply(FeatureRead read, void *device, UCHAR *buffer,
                       const FeatureTransfer &plan, size_t *replied) {
  *replied = 0;
  // The first attempt is not a retry: with EMPTY_REPLY_RETRIES at 3 the device is asked up to four
  // times, with three pauses between.
  for (int attempt = 0; attempt <= EMPTY_REPLY_RETRIES; ++attempt) {
    if (attempt > 0) {
      timespec pause = {0, 1000000};
      nanosleep(&pause, nullptr);
    }
    // The buffer carries both request and reply, so the ID is set again before each attempt.
    buffer[0] = plan.reportId;
    DWORD result = read(device, buffer, plan.length, replied);
    if (result != ERROR_SUCCESS || *replied > 0)
      return result;
  }
  return ERROR_INVALID_DATA;
}

DWORD CompleteFeatureSend(size_t sent, const FeatureTransfer &plan) {
  return sent == plan.length ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
}

namespace {

// Everything both directions check before the device is asked.
DWORD PrepareFeatureRequest(HANDLE device, PVOID buffer, ULONG bufferLength,
                            HidHandle **handle, FeatureTransfer *plan) {
  *handle = LookUpHidHandle(device);
  if (*handle == nullptr)
    return ERROR_INVALID_HANDLE;
  // PlanFeatureTransfer may read byte 0, so an empty buffer has to be turned away first.
  if (buffer == nullptr || bufferLength == 0)
    return ERROR_INVALID_USER_BUFFER;
  PHIDP_PREPARSED_DATA parsed = nullptr;
  // The parsed data stays the handle's own; it is not freed here.
  DWORD result = GetHandleParsedData(*handle, &parsed);
  if (result != ERROR_SUCCESS)
    return result;
  return PlanFeatureTransfer(parsed, static_cast<const UCHAR *>(buffer),
                             bufferLength, plan);
}

DWORD TransferFeature(HidHandle *handle, bool set, UCHAR *report, ULONG length,
                      size_t *transferred) {
  if (handle->interface.kind == InterfaceKind::Usbfs)
    return TransferUsbfsFeature(handle, set, report, length, transferred);
  return TransferHidrawFeature(handle, set, report, length, transferred);
}

// Fits TransferFeature to the FeatureRead signature, so that ReadFeatureReply needs to know
// nothing of handles.
DWORD ReadFromHandle(void *device, UCHAR *report, ULONG length,
                     size_t *replied) {
  return TransferFeature(static_cast<HidHandle *>(device), false, report,
                         length, replied);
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
  if (result != ERROR_SUCCESS)
    return FailWith(result);
  UCHAR *buffer = static_cast<UCHAR *>(ReportBuffer);
  size_t replied = 0;
  // Byte 0 of the caller's buffer is overwritten even if the read then fails.
  result = ReadFeatureReply(&ReadFromHandle, handle, buffer, plan, &replied);
  if (result == ERROR_SUCCESS)
    result = CompleteFeatureReply(buffer, ReportBufferLength, replied, plan);
  if (result != ERROR_SUCCESS)
    return FailWith(result);
  return TRUE;
}

BOOLEAN HidD_SetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer,
                        ULONG ReportBufferLength) {
  HidHandle *handle = nullptr;
  FeatureTransfer plan = {0, 0};
  DWORD result = PrepareFeatureRequest(HidDeviceObject, ReportBuffer,
                                       ReportBufferLength, &handle, &plan);
  if (result != ERROR_SUCCESS)
    return FailWith(result);
  // Windows sends an unnumbered report whatever byte 0 holds and leaves the
  // caller's buffer as it is; the kernel needs a 0 there, so send a copy.
  UCHAR *report = static_cast<UCHAR *>(ReportBuffer);
  UCHAR *copy = nullptr;
  // A numbered report's planned ID came from this very byte, so only an unnumbered report with a
  // nonzero byte 0 is copied.
  if (report[0] != plan.reportId) {
    copy = static_cast<UCHAR *>(std::malloc(plan.length));
    if (copy == nullptr)
      return FailWith(ERROR_NOT_ENOUGH_MEMORY);
    std::memcpy(copy, report, plan.length);
    copy[0] = plan.reportId;
  }
  size_t sent = 0;
  result = TransferFeature(handle, true, copy != nullptr ? copy : report,
                           plan.length, &sent);
  // Freed before the result is looked at, so failure paths release it too; free accepts the null
  // left when no copy was made.
  std::free(copy);
  if (result == ERROR_SUCCESS)
    result = CompleteFeatureSend(sent, plan);
  if (result != ERROR_SUCCESS)
    return FailWith(result);
  return TRUE;
}
