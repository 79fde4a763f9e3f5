/*
 * Reads one socket's state from its feature report and, on request, writes a changed value back.
 * The request is checked first, then the parser data and the report buffer are obtained, and one
 * helper reads, extracts, compares and writes on that same buffer. States are derived from raw
 * values: 3 means on and everything else counts as off.
 */
#include "device/device_capabilities.h"
#include "device/outlet.h"
#include "device/report_buffer.h"
#include "vocabulary/runtime_seam.h"

namespace {

const ULONG RAW_VALUE_ON = 3;
const ULONG RAW_VALUE_OFF = 0;

USHORT SocketStateOf(ULONG rawValue) {
  return rawValue == RAW_VALUE_ON ? SOCKET_STATE_ON : SOCKET_STATE_OFF;
}

// Steps after the report buffer holds the socket report's ID: read, extract,
// and store and write when the socket must change. Returns the socket state,
// 0 after printing why it failed.
USHORT ReadAndSwitch(HANDLE device, PHIDP_PREPARSED_DATA preparsed,
                     UCHAR *report, USHORT reportLength, UCHAR reportId,
                     USHORT switchCommand) {
  DWORD readError = ERROR_SUCCESS;
  if (!ReadFeatureReport(device, report, reportLength, &readError)) {
    WriteMessage(L"Could not get the device's feature report %d! Error code "
                 L"is %d.\n",
                 static_cast<int>(reportId), static_cast<int>(readError));
    return SOCKET_STATE_ERROR;
  }
  HIDP_DATA item = {};
  // Room for one item: a report that holds more makes HidP_GetData fail instead of writing past
  // it.
  ULONG itemCount = 1;
  if (HidP_GetData(HidP_Feature, &item, &itemCount, preparsed,
                   reinterpret_cast<PCHAR>(report),
                   reportLength) != HIDP_STATUS_SUCCESS) {
    DWORD error = GetLastError();
    WriteMessage(L"Could not get the device's feature report %d data! Error "
                 L"code is %d.\n",
                 static_cast<int>(reportId), static_cast<int>(error));
    return SOCKET_STATE_ERROR;
  }
  if (itemCount == 0) {
    WriteMessage(L"The device's feature report %d has no data but should have!",
                 static_cast<int>(reportId));
    return SOCKET_STATE_ERROR;
  }
  if (switchCommand == SWITCH_COMMAND_READ)
    return SocketStateOf(item.RawValue);

  ULONG wantedValue =
      switchCommand == SWITCH_COMMAND_ON ? RAW_VALUE_ON : RAW_VALUE_OFF;
  // Nothing is sent when the raw value already matches. A raw value of 1 reads as off but differs
  // from 0, so an off command still writes.
  if (item.RawValue == wantedValue)
    return SocketStateOf(item.RawValue);

  // Only the value changes; DataIndex stays as the read left it, so HidP_SetData puts the new
  // value into the same field of the report.
  item.RawValue = wantedValue;
  itemCount = 1;
  if (HidP_SetData(HidP_Feature, &item, &itemCount, preparsed,
                   reinterpret_cast<PCHAR>(report),
                   reportLength) != HIDP_STATUS_SUCCESS) {
    DWORD error = GetLastError();
    WriteMessage(L"Could not set data to switch socket! Error code is %d.\n",
                 static_cast<int>(error));
    return SOCKET_STATE_ERROR;
  }
  if (!HidD_SetFeature(device, report, reportLength)) {
    DWORD error = GetLastError();
    WriteMessage(
        L"Could not set feature report to switch socket! Error code is %d.\n",
        static_cast<int>(error));
    return SOCKET_STATE_ERROR;
  }
  // Derived from the value just sent; the device is not read again.
  return SocketStateOf(wantedValue);
}

} // namespace

USHORT SwitchSocket(USHORT socketNumber, HANDLE device, USHORT switchCommand) {
  if (socketNumber < 1 || socketNumber > 4) {
    WriteMessage(L"Device has no socket %d.\n", socketNumber);
    return SOCKET_STATE_ERROR;
  }
  // Commands 0 to 2 pass; the type is unsigned, so no lower bound is needed.
  if (switchCommand > SWITCH_COMMAND_OFF) {
    WriteMessage(L"Socket switch command %d is not valid.\n", switchCommand);
    return SOCKET_STATE_ERROR;
  }
  PHIDP_PREPARSED_DATA preparsed;
  HIDP_CAPS caps;
  if (!ObtainDeviceCapabilities(device, &preparsed, &caps))
    return SOCKET_STATE_ERROR;
  // Sockets 1 to 4 map to report IDs 3, 6, 9 and 12; the range check above keeps the product
  // within a UCHAR.
  UCHAR reportId = static_cast<UCHAR>(3 * socketNumber);
  UCHAR *report = AllocateReportBuffer(caps.FeatureReportByteLength, reportId);
  if (report == nullptr) {
    WriteMessage(L"Got no memory for the device's feature report!\n");
    HidD_FreePreparsedData(preparsed);
    return SOCKET_STATE_ERROR;
  }
  USHORT socketState =
      ReadAndSwitch(device, preparsed, report, caps.FeatureReportByteLength,
                    reportId, switchCommand);
  ReleaseBlock(report);
  HidD_FreePreparsedData(preparsed);
  return socketState;
}
