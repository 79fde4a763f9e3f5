// A test-only hid.dll for Wine's HID stack, never shipped: every export is
// forwarded to Wine's own hid.dll, installed beside it as hid_wine.dll (see
// make_def.sh), except HidP_SetData, which Wine 8.0 has only as a stub that
// kills the caller. Real Windows implements it; here it is built from the
// calls Wine does implement, so that Torvanel.exe runs its real switching
// path, HidP_SetData included.
#include <windows.h>

extern "C" {
#include <hidsdi.h>
}

#include <cstdio>
#include <cstdlib>

namespace {

typedef NTSTATUS(NTAPI *GetValueCapsCall)(HIDP_REPORT_TYPE, PHIDP_VALUE_CAPS,
                                          PUSHORT, PHIDP_PREPARSED_DATA);
typedef NTSTATUS(NTAPI *GetButtonCapsCall)(HIDP_REPORT_TYPE, PHIDP_BUTTON_CAPS,
                                           PUSHORT, PHIDP_PREPARSED_DATA);
typedef NTSTATUS(NTAPI *GetCapsCall)(PHIDP_PREPARSED_DATA, PHIDP_CAPS);
typedef NTSTATUS(NTAPI *SetUsageValueCall)(HIDP_REPORT_TYPE, USAGE, USHORT,
                                           USAGE, ULONG, PHIDP_PREPARSED_DATA,
                                           PCHAR, ULONG);
typedef NTSTATUS(NTAPI *SetUsagesCall)(HIDP_REPORT_TYPE, USAGE, USHORT, PUSAGE,
                                       PULONG, PHIDP_PREPARSED_DATA, PCHAR,
                                       ULONG);

struct WineHid {
  GetCapsCall getCaps;
  GetValueCapsCall getValueCaps;
  GetButtonCapsCall getButtonCaps;
  SetUsageValueCall setUsageValue;
  SetUsagesCall setUsages;
  SetUsagesCall unsetUsages;
};

template <typename Call>
bool Find(HMODULE module, const char *name, Call *out) {
  *out = reinterpret_cast<Call>(
      reinterpret_cast<void *>(GetProcAddress(module, name)));
  return *out != nullptr;
}

// The forwarders have loaded hid_wine.dll already.
bool FindWineHid(WineHid *hid) {
  HMODULE module = GetModuleHandleW(L"hid_wine.dll");
  return module != nullptr && Find(module, "HidP_GetCaps", &hid->getCaps) &&
         Find(module, "HidP_GetValueCaps", &hid->getValueCaps) &&
         Find(module, "HidP_GetButtonCaps", &hid->getButtonCaps) &&
         Find(module, "HidP_SetUsageValue", &hid->setUsageValue) &&
         Find(module, "HidP_SetUsages", &hid->setUsages) &&
         Find(module, "HidP_UnsetUsages", &hid->unsetUsages);
}

bool Covers(USHORT dataIndex, BOOLEAN isRange, USHORT min, USHORT max,
            USHORT notRangeIndex) {
  return isRange ? dataIndex >= min && dataIndex <= max
                 : dataIndex == notRangeIndex;
}

// The usage that a data index stands for in a capability found to cover it.
USAGE UsageOf(USHORT dataIndex, BOOLEAN isRange, USHORT usageMin,
              USHORT dataIndexMin, USAGE usage) {
  return isRange ? static_cast<USAGE>(usageMin + (dataIndex - dataIndexMin))
                 : usage;
}

// One data item into the report: a value through HidP_SetUsageValue, a
// button through HidP_SetUsages or HidP_UnsetUsages.
NTSTATUS SetItem(const WineHid &hid, HIDP_REPORT_TYPE type,
                 const HIDP_DATA &item, const HIDP_VALUE_CAPS *values,
                 USHORT valueCount, const HIDP_BUTTON_CAPS *buttons,
                 USHORT buttonCount, PHIDP_PREPARSED_DATA preparsed,
                 PCHAR report, ULONG length) {
  for (USHORT i = 0; i < valueCount; ++i) {
    const HIDP_VALUE_CAPS &cap = values[i];
    if (!Covers(item.DataIndex, cap.IsRange, cap.Range.DataIndexMin,
                cap.Range.DataIndexMax, cap.NotRange.DataIndex))
      continue;
    USAGE usage = UsageOf(item.DataIndex, cap.IsRange, cap.Range.UsageMin,
                          cap.Range.DataIndexMin, cap.NotRange.Usage);
    return hid.setUsageValue(type, cap.UsagePage, cap.LinkCollection, usage,
                             item.RawValue, preparsed, report, length);
  }
  for (USHORT i = 0; i < buttonCount; ++i) {
    const HIDP_BUTTON_CAPS &cap = buttons[i];
    if (!Covers(item.DataIndex, cap.IsRange, cap.Range.DataIndexMin,
                cap.Range.DataIndexMax, cap.NotRange.DataIndex))
      continue;
    USAGE usage = UsageOf(item.DataIndex, cap.IsRange, cap.Range.UsageMin,
                          cap.Range.DataIndexMin, cap.NotRange.Usage);
    ULONG one = 1;
    return (item.On ? hid.setUsages
                    : hid.unsetUsages)(type, cap.UsagePage, cap.LinkCollection,
                                       &usage, &one, preparsed, report, length);
  }
  return HIDP_STATUS_DATA_INDEX_NOT_FOUND;
}

// HID_SHIM_LOG names a file that gets one line per call: the stage's proof
// that this DLL, not Wine's stub, answered.
void LogCall(ULONG items, NTSTATUS status) {
  const char *path = std::getenv("HID_SHIM_LOG");
  if (path == nullptr)
    return;
  FILE *log = std::fopen(path, "ab");
  if (log == nullptr)
    return;
  std::fprintf(log, "HidP_SetData items=%lu status=0x%08lx\n",
               static_cast<unsigned long>(items),
               static_cast<unsigned long>(status));
  std::fclose(log);
}

NTSTATUS SetData(HIDP_REPORT_TYPE type, PHIDP_DATA items, PULONG count,
                 PHIDP_PREPARSED_DATA preparsed, PCHAR report, ULONG length) {
  WineHid hid;
  if (!FindWineHid(&hid))
    return HIDP_STATUS_NOT_IMPLEMENTED;
  HIDP_CAPS caps = {};
  NTSTATUS status = hid.getCaps(preparsed, &caps);
  if (status != HIDP_STATUS_SUCCESS)
    return status;
  USHORT valueCount = type == HidP_Input    ? caps.NumberInputValueCaps
                      : type == HidP_Output ? caps.NumberOutputValueCaps
                                            : caps.NumberFeatureValueCaps;
  USHORT buttonCount = type == HidP_Input    ? caps.NumberInputButtonCaps
                       : type == HidP_Output ? caps.NumberOutputButtonCaps
                                             : caps.NumberFeatureButtonCaps;
  HIDP_VALUE_CAPS *values = static_cast<HIDP_VALUE_CAPS *>(
      std::calloc(valueCount + 1, sizeof(HIDP_VALUE_CAPS)));
  HIDP_BUTTON_CAPS *buttons = static_cast<HIDP_BUTTON_CAPS *>(
      std::calloc(buttonCount + 1, sizeof(HIDP_BUTTON_CAPS)));
  if (values == nullptr || buttons == nullptr) {
    std::free(values);
    std::free(buttons);
    return HIDP_STATUS_INTERNAL_ERROR;
  }
  if (valueCount > 0)
    status = hid.getValueCaps(type, values, &valueCount, preparsed);
  if (status == HIDP_STATUS_SUCCESS && buttonCount > 0)
    status = hid.getButtonCaps(type, buttons, &buttonCount, preparsed);
  // As Windows does: on a failing item, the count tells which one.
  ULONG done = 0;
  while (status == HIDP_STATUS_SUCCESS && done < *count) {
    status = SetItem(hid, type, items[done], values, valueCount, buttons,
                     buttonCount, preparsed, report, length);
    if (status == HIDP_STATUS_SUCCESS)
      ++done;
  }
  *count = done;
  std::free(values);
  std::free(buttons);
  return status;
}

} // namespace

// Exported by name through the .def file.
extern "C" NTSTATUS NTAPI HidP_SetData(HIDP_REPORT_TYPE ReportType,
                                       PHIDP_DATA DataList, PULONG DataLength,
                                       PHIDP_PREPARSED_DATA PreparsedData,
                                       PCHAR Report, ULONG ReportLength) {
  ULONG asked = *DataLength;
  NTSTATUS status = SetData(ReportType, DataList, DataLength, PreparsedData,
                            Report, ReportLength);
  LogCall(asked, status);
  return status;
}
