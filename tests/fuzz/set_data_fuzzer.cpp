// HidP_SetData with arbitrary data lists on arbitrary reports, over the
// outlet, devices of other shapes, or a descriptor from the input: the
// report never changes outside its length, the count it leaves stays within
// the list, and a value it stores reads back.
#include "platform/hid_parser/hid_parser.h"
#include "tools/boot_keyboard/boot_keyboard.h"
#include "tools/hostile_model/hostile_descriptors.h"
#include "tools/outlet_model/outlet_model.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <vector>

namespace {

void Require(bool promise) {
  if (!promise)
    std::abort();
}

// HID 1.11 appendix B: the boot mouse (a button range with padding, signed
// relative values); the boot keyboard is tools/boot_keyboard's.
const UCHAR BOOT_MOUSE[] = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00,
    0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01,
    0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x05,
    0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81,
    0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06, 0xC0, 0xC0};

std::vector<UCHAR> ChooseDescriptor(FuzzedDataProvider *input) {
  switch (input->ConsumeIntegralInRange(0, 5)) {
  case 0: {
    size_t length = 0;
    const uint8_t *bytes = outlet_model::ReportDescriptor(&length);
    return std::vector<UCHAR>(bytes, bytes + length);
  }
  case 1:
    return hostile::OutletLikeDescriptor(32, 1);
  case 2:
    return hostile::OutletLikeDescriptor(12, 3);
  case 3: {
    size_t length = 0;
    const uint8_t *bytes = boot_keyboard::ReportDescriptor(&length);
    return std::vector<UCHAR>(bytes, bytes + length);
  }
  case 4:
    return std::vector<UCHAR>(BOOT_MOUSE, BOOT_MOUSE + sizeof BOOT_MOUSE);
  default:
    return input->ConsumeBytes<UCHAR>(input->ConsumeIntegralInRange(0, 4096));
  }
}

HIDP_REPORT_TYPE ChooseReportType(FuzzedDataProvider *input) {
  // 3 is no report type at all.
  return static_cast<HIDP_REPORT_TYPE>(input->ConsumeIntegralInRange(0, 3));
}

USHORT ReportByteLength(const HIDP_CAPS &caps, HIDP_REPORT_TYPE type) {
  return type == HidP_Input     ? caps.InputReportByteLength
         : type == HidP_Output  ? caps.OutputReportByteLength
         : type == HidP_Feature ? caps.FeatureReportByteLength
                                : 0;
}

// The value capability that holds `dataIndex` as one plain value of at
// most 32 bits, if any.
bool FindPlainValue(PHIDP_PREPARSED_DATA preparsed, HIDP_REPORT_TYPE type,
                    USHORT count, USHORT dataIndex, HIDP_VALUE_CAPS *found) {
  std::vector<HIDP_VALUE_CAPS> caps(count);
  USHORT length = count;
  if (HidP_GetValueCaps(type, caps.data(), &length, preparsed) !=
      HIDP_STATUS_SUCCESS)
    return false;
  for (USHORT i = 0; i < length; ++i) {
    const HIDP_VALUE_CAPS &cap = caps[i];
    bool plain = cap.IsRange ? true : cap.ReportCount == 1;
    if (plain && cap.BitSize > 0 && cap.BitSize <= 32 &&
        cap.Range.DataIndexMin <= dataIndex &&
        dataIndex <= cap.Range.DataIndexMax) {
      *found = cap;
      return true;
    }
  }
  return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::vector<UCHAR> descriptor = ChooseDescriptor(&input);
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  if (hidparser::ParseReportDescriptor(descriptor.data(), descriptor.size(), 0,
                                       &preparsed) != ERROR_SUCCESS)
    return 0;
  HIDP_CAPS caps;
  Require(HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS);

  const HIDP_REPORT_TYPE type = ChooseReportType(&input);
  const USHORT rightLength = ReportByteLength(caps, type);
  // Mostly the right length, sometimes any.
  const size_t length = input.ConsumeBool()
                            ? input.ConsumeIntegralInRange<size_t>(0, 300)
                            : rightLength;
  std::vector<char> report = input.ConsumeBytes<char>(length);
  report.resize(length, 0);

  const ULONG items = input.ConsumeIntegralInRange<ULONG>(0, 64);
  std::vector<HIDP_DATA> list(items);
  for (HIDP_DATA &item : list) {
    item.DataIndex = input.ConsumeIntegral<USHORT>();
    item.Reserved = input.ConsumeIntegral<USHORT>();
    item.RawValue = input.ConsumeIntegral<ULONG>();
  }
  // Data indices near the collection's own, so that stores happen.
  USHORT indices = type == HidP_Feature ? caps.NumberFeatureDataIndices
                   : type == HidP_Input ? caps.NumberInputDataIndices
                                        : caps.NumberOutputDataIndices;
  if (indices > 0 && input.ConsumeBool())
    for (HIDP_DATA &item : list)
      item.DataIndex = static_cast<USHORT>(item.DataIndex % (indices + 1));

  ULONG count = items;
  NTSTATUS status = HidP_SetData(type, list.data(), &count, preparsed,
                                 report.data(), static_cast<ULONG>(length));
  Require(count <= items);
  if (status == HIDP_STATUS_SUCCESS)
    Require(count == items && length == rightLength);

  // One plain value stored alone reads back as its low BitSize bits.
  HIDP_VALUE_CAPS cap;
  if (status == HIDP_STATUS_SUCCESS && items == 1 &&
      FindPlainValue(preparsed, type,
                     type == HidP_Feature ? caps.NumberFeatureValueCaps
                     : type == HidP_Input ? caps.NumberInputValueCaps
                                          : caps.NumberOutputValueCaps,
                     list[0].DataIndex, &cap)) {
    const ULONG mask =
        cap.BitSize == 32 ? 0xFFFFFFFFu : (1u << cap.BitSize) - 1;
    const ULONG most = HidP_MaxDataListLength(type, preparsed);
    std::vector<HIDP_DATA> read(most);
    ULONG readCount = most;
    Require(HidP_GetData(type, read.data(), &readCount, preparsed,
                         report.data(),
                         static_cast<ULONG>(length)) == HIDP_STATUS_SUCCESS);
    bool seen = false;
    for (ULONG i = 0; i < readCount; ++i)
      if (read[i].DataIndex == list[0].DataIndex) {
        Require(read[i].RawValue == (list[0].RawValue & mask));
        seen = true;
      }
    Require(seen);
  }
  Require(hidparser::FreeParsedDescriptor(preparsed));
  return 0;
}
