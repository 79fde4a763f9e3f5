/*
 * Dumps a HID collection as text: first the capability totals, then each feature value capability
 * followed by the items decoded from its feature report. Control narrows from the device to a
 * capability, to its report, to the report's data items, and the preparsed data obtained at the
 * start is passed down because the parser calls below need it. Each level frees the block it
 * allocated once the levels below have returned. A failure in one report is printed and ends that
 * section alone, so the remaining capabilities still appear.
 */
#include "device/cleared_block.h"
#include "device/device_capabilities.h"
#include "device/outlet.h"
#include "device/report_buffer.h"
#include "vocabulary/runtime_seam.h"

#include <cstdint>

namespace {

void PrintCapsBlock(const HIDP_CAPS &caps) {
  WriteMessage(L"\n---- Device Capabilities ---- (see HIDP_CAPS)\n\n");
  WriteMessage(L"FeatureReportByteLength = %d\n", caps.FeatureReportByteLength);
  WriteMessage(L"InputReportByteLength = %d\n", caps.InputReportByteLength);
  WriteMessage(L"NumberFeatureButtonCaps = %d\n", caps.NumberFeatureButtonCaps);
  WriteMessage(L"NumberFeatureDataIndices = %d\n",
               caps.NumberFeatureDataIndices);
  WriteMessage(L"NumberFeatureValueCaps = %d\n", caps.NumberFeatureValueCaps);
  WriteMessage(L"NumberInputButtonCaps = %d\n", caps.NumberInputButtonCaps);
  WriteMessage(L"NumberInputDataIndices = %d\n", caps.NumberInputDataIndices);
  WriteMessage(L"NumberInputValueCaps = %d\n", caps.NumberInputValueCaps);
  WriteMessage(L"NumberLinkCollectionNodes = %d\n",
               caps.NumberLinkCollectionNodes);
  WriteMessage(L"NumberOutputButtonCaps = %d\n", caps.NumberOutputButtonCaps);
  WriteMessage(L"NumberOutputDataIndices = %d\n", caps.NumberOutputDataIndices);
  WriteMessage(L"NumberOutputValueCaps = %d\n", caps.NumberOutputValueCaps);
  WriteMessage(L"OutputReportByteLength = %d\n", caps.OutputReportByteLength);
  WriteMessage(L"Usage = %d\n", caps.Usage);
  WriteMessage(L"UsagePage = %d\n", caps.UsagePage);
}

// The union read as one signed 32-bit number: its first two 16-bit members,
// the first in the low half. Both views share that storage.
int UnionAsNumber(const HIDP_VALUE_CAPS &cap) {
  // UsageMin fills bits 0 to 15 and UsageMax bits 16 to 31: 0x0001 and 0x0002 give 0x00020001,
  // printed as 131073. The cast comes before the shift because a 16-bit member would otherwise
  // promote to signed int, which cannot hold 0x8000 or more shifted by 16.
  uint32_t bits = static_cast<uint32_t>(cap.Range.UsageMin) |
                  static_cast<uint32_t>(cap.Range.UsageMax) << 16;
  // A UsageMax of 0x8000 or more sets the top bit, so the number turns negative: 0xFFFF in both
  // members gives -1.
  return static_cast<int32_t>(bits);
}

// Prints both views of the union whatever IsRange says, so the reader needs the IsRange line to
// tell which names apply. capIndex is the zero-based array position, not a report ID.
void PrintValueCapsBlock(const HIDP_VALUE_CAPS &cap, int capIndex) {
  WriteMessage(L"\n---- Feature Value Caps %d ---- (see HIDP_VALUE_CAPS)\n\n",
               capIndex);
  WriteMessage(L"BitField = %d\n", cap.BitField);
  WriteMessage(L"BitSize = %d\n", cap.BitSize);
  WriteMessage(L"HasNull = %d\n", cap.HasNull);
  WriteMessage(L"IsAbsolute = %d\n", cap.IsAbsolute);
  WriteMessage(L"IsAlias = %d\n", cap.IsAlias);
  WriteMessage(L"IsDesignatorRange = %d\n", cap.IsDesignatorRange);
  WriteMessage(L"IsRange = %d\n", cap.IsRange);
  WriteMessage(L"IsStringRange = %d\n", cap.IsStringRange);
  WriteMessage(L"LinkCollection = %d\n", cap.LinkCollection);
  WriteMessage(L"LinkUsage = %d\n", cap.LinkUsage);
  WriteMessage(L"LinkUsagePage = %d\n", cap.LinkUsagePage);
  // The casts turn the 32-bit long members into the int that %d expects; a Units value with its
  // top bit set therefore prints as negative.
  WriteMessage(L"LogicalMax = %d\n", static_cast<int>(cap.LogicalMax));
  WriteMessage(L"LogicalMin = %d\n", static_cast<int>(cap.LogicalMin));
  WriteMessage(L"NotRange = %d\n", UnionAsNumber(cap));
  WriteMessage(L"NotRange.DataIndex = %d\n", cap.NotRange.DataIndex);
  WriteMessage(L"NotRange.DesignatorIndex = %d\n",
               cap.NotRange.DesignatorIndex);
  WriteMessage(L"NotRange.StringIndex = %d\n", cap.NotRange.StringIndex);
  WriteMessage(L"NotRange.Usage = %d\n", cap.NotRange.Usage);
  WriteMessage(L"PhysicalMax = %d\n", static_cast<int>(cap.PhysicalMax));
  WriteMessage(L"PhysicalMin = %d\n", static_cast<int>(cap.PhysicalMin));
  WriteMessage(L"Range = %d\n", UnionAsNumber(cap));
  WriteMessage(L"Range.DataIndexMax = %d\n", cap.Range.DataIndexMax);
  WriteMessage(L"Range.DataIndexMin = %d\n", cap.Range.DataIndexMin);
  WriteMessage(L"Range.DesignatorMax = %d\n", cap.Range.DesignatorMax);
  WriteMessage(L"Range.DesignatorMin = %d\n", cap.Range.DesignatorMin);
  WriteMessage(L"Range.StringMax = %d\n", cap.Range.StringMax);
  WriteMessage(L"Range.StringMin = %d\n", cap.Range.StringMin);
  WriteMessage(L"Range.UsageMax = %d\n", cap.Range.UsageMax);
  WriteMessage(L"Range.UsageMin = %d\n", cap.Range.UsageMin);
  WriteMessage(L"ReportCount = %d\n", cap.ReportCount);
  WriteMessage(L"ReportID = %d\n", cap.ReportID);
  WriteMessage(L"Units = %d\n", static_cast<int>(cap.Units));
  WriteMessage(L"UnitsExp = %d\n", static_cast<int>(cap.UnitsExp));
  WriteMessage(L"UsagePage = %d\n", cap.UsagePage);
}

// The data items of the report that `report` holds, after the list is
// allocated; prints the report section or its failure message.
void PrintReportData(PHIDP_PREPARSED_DATA preparsed, UCHAR *report,
                     USHORT reportLength, UCHAR reportId, ULONG maxItems) {
  HIDP_DATA *items = static_cast<HIDP_DATA *>(
      AllocateClearedArray(maxItems, sizeof(HIDP_DATA)));
  if (items == nullptr) {
    WriteMessage(L"Got no memory for the device's feature report %d data!\n",
                 static_cast<int>(reportId));
    return;
  }
  // Goes in as the capacity of the list and comes back as the number of items, which is why
  // maxItems is kept unchanged to bound the loop.
  ULONG itemCount = maxItems;
  if (HidP_GetData(HidP_Feature, items, &itemCount, preparsed,
                   reinterpret_cast<PCHAR>(report),
                   reportLength) != HIDP_STATUS_SUCCESS) {
    DWORD error = GetLastError();
    WriteMessage(L"Could not get the device's feature report %d data! Error "
                 L"code is %d.\n",
                 static_cast<int>(reportId), static_cast<int>(error));
  } else {
    // RawValue and On share storage in HIDP_DATA, so each item line shows one value twice: a
    // RawValue of 3 also prints as On=3, while 256 prints as On=0 because On is only the low byte.
    WriteMessage(L"\nGot %d data items from the device's feature report %d!\n",
                 static_cast<int>(itemCount), static_cast<int>(reportId));
    // Never past the list, whatever count the platform claims.
    for (ULONG i = 0; i < itemCount && i < maxItems; ++i)
      WriteMessage(L"devData[%d]=(DataIndex=%d;RawValue=%d;On=%d)\n",
                   static_cast<int>(i), items[i].DataIndex,
                   static_cast<int>(items[i].RawValue), items[i].On);
  }
  ReleaseBlock(items);
}

// Reads one report from the device and hands it on for decoding. Two capabilities with the same
// report ID lead to two reads and two sections.
void PrintReportSection(HANDLE device, PHIDP_PREPARSED_DATA preparsed,
                        USHORT reportLength, UCHAR reportId) {
  UCHAR *report = AllocateReportBuffer(reportLength, reportId);
  if (report == nullptr) {
    WriteMessage(L"Got no memory for the device's feature report!\n");
    return;
  }
  DWORD readError = ERROR_SUCCESS;
  if (!ReadFeatureReport(device, report, reportLength, &readError)) {
    WriteMessage(L"Could not get the device's feature report %d! Error code "
                 L"is %d.\n",
                 static_cast<int>(reportId), static_cast<int>(readError));
  } else {
    // The maximum is asked for by report type, not by report ID, so the list can be longer than
    // what this one report yields.
    ULONG maxItems = HidP_MaxDataListLength(HidP_Feature, preparsed);
    if (maxItems == 0) {
      DWORD error = GetLastError();
      WriteMessage(L"Could not determine the data list maximum of the feature "
                   L"report! Error code is %d.\n",
                   static_cast<int>(error));
    } else {
      PrintReportData(preparsed, report, reportLength, reportId, maxItems);
    }
  }
  ReleaseBlock(report);
}

// Expects at least one feature value capability; the caller skips the call at zero, when there is
// nothing to query.
void PrintValueCaps(HANDLE device, PHIDP_PREPARSED_DATA preparsed,
                    const HIDP_CAPS &caps) {
  HIDP_VALUE_CAPS *valueCaps =
      static_cast<HIDP_VALUE_CAPS *>(AllocateClearedArray(
          caps.NumberFeatureValueCaps, sizeof(HIDP_VALUE_CAPS)));
  if (valueCaps == nullptr) {
    WriteMessage(L"Got no memory for the device's value capability array!\n");
    return;
  }
  // Holds the array's capacity until the query replaces it with the count found. The zeros passed
  // for usage page, link collection and usage filter nothing out.
  USHORT capCount = caps.NumberFeatureValueCaps;
  if (HidP_GetSpecificValueCaps(HidP_Feature, 0, 0, 0, valueCaps, &capCount,
                                preparsed) != HIDP_STATUS_SUCCESS) {
    DWORD error = GetLastError();
    WriteMessage(L"Could not get the device's value capability array! Error "
                 L"code is %d.\n",
                 static_cast<int>(error));
  } else {
    // Never past the array, whatever count the platform claims.
    for (USHORT i = 0; i < capCount && i < caps.NumberFeatureValueCaps; ++i) {
      PrintValueCapsBlock(valueCaps[i], i);
      // The length belongs to the collection, not to this capability, so every report ID is read
      // with the same buffer size.
      PrintReportSection(device, preparsed, caps.FeatureReportByteLength,
                         valueCaps[i].ReportID);
    }
  }
  ReleaseBlock(valueCaps);
}

} // namespace

void PrintDeviceCapabilities(HANDLE device) {
  PHIDP_PREPARSED_DATA preparsed;
  HIDP_CAPS caps;
  if (!ObtainDeviceCapabilities(device, &preparsed, &caps))
    return;
  PrintCapsBlock(caps);
  if (caps.NumberFeatureValueCaps > 0)
    PrintValueCaps(device, preparsed, caps);
  // Freed last, since the parser calls under PrintValueCaps still use it.
  HidD_FreePreparsedData(preparsed);
}
