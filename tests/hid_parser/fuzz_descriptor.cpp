// libFuzzer entry: any bytes as a report descriptor, then every query and
// both report accessors over what parses. Crashes and sanitizer reports are
// the findings.
#include "platform/hid_parser/hid_parser.h"

#include <cstdint>
#include <vector>

namespace {

// The enumerators are 0, 1 and 2 in this order and also index the three arrays in
// ExerciseCollection, which must keep the same order.
const HIDP_REPORT_TYPE TYPES[3] = {HidP_Input, HidP_Output, HidP_Feature};

// Reads and writes back one report buffer under several report IDs, then stores single items made
// from the fuzz input. Most statuses are ignored, since arbitrary input may rightly be refused.
void ExerciseReports(PHIDP_PREPARSED_DATA pp, HIDP_REPORT_TYPE type,
                     USHORT reportLength, const std::vector<UCHAR> &ids,
                     const uint8_t *data, size_t size) {
  // A length of 0 means the collection has no report of this type. Going on would write the ID
  // into an empty buffer.
  if (reportLength == 0)
    return;
  std::vector<char> report(reportLength);
  for (size_t i = 0; i < report.size(); ++i)
    report[i] = size ? static_cast<char>(data[i % size]) : 0;
  ULONG capacity = hidparser::MaxDataListLength(type, pp);
  // The extra element keeps the list non-empty even when the maximum is 0. The call is still told
  // the promised capacity.
  std::vector<HIDP_DATA> items(capacity + 1);
  for (UCHAR id : ids) {
    report[0] = static_cast<char>(id);
    ULONG length = capacity;
    NTSTATUS status = hidparser::GetData(type, items.data(), &length, pp,
                                         report.data(), reportLength);
    if (status == HIDP_STATUS_SUCCESS && length > capacity)
      __builtin_trap(); // more items than the list maximum promised
    // Storing a list costs list length times fields; keep runs short.
    if (status == HIDP_STATUS_SUCCESS && length <= 256)
      hidparser::SetData(type, items.data(), &length, pp, report.data(),
                         reportLength);
  }
  // Takes at most 32 byte pairs. Bytes 0x05, 0x01 give data index 0x0105, or 261, and raw value 5,
  // so indices the collection does not have are tried as well.
  for (size_t i = 0; i + 1 < size && i < 64; i += 2) {
    HIDP_DATA item = {};
    item.DataIndex = static_cast<USHORT>(data[i] | (data[i + 1] << 8));
    item.RawValue = data[i];
    ULONG length = 1;
    hidparser::SetData(type, &item, &length, pp, report.data(), reportLength);
  }
}

// The limit of 8 covers the whole list, including the initial 0 and the IDs from both kinds of
// caps. Duplicates are kept, and value caps are added first, so they can use up the room for
// button caps.
template <typename Caps>
void AddReportIds(const std::vector<Caps> &caps, USHORT count,
                  std::vector<UCHAR> *ids) {
  for (USHORT i = 0; i < count && i < caps.size(); ++i)
    if (ids->size() < 8)
      ids->push_back(caps[i].ReportID);
}

void ExerciseCollection(PHIDP_PREPARSED_DATA pp, const uint8_t *data,
                        size_t size) {
  HIDP_CAPS caps = {};
  // A collection that parsed must always be able to give its caps, so a failure here counts as a
  // finding.
  if (hidparser::GetCaps(pp, &caps) != HIDP_STATUS_SUCCESS)
    __builtin_trap();
  const USHORT lengths[3] = {caps.InputReportByteLength,
                             caps.OutputReportByteLength,
                             caps.FeatureReportByteLength};
  const USHORT valueCounts[3] = {caps.NumberInputValueCaps,
                                 caps.NumberOutputValueCaps,
                                 caps.NumberFeatureValueCaps};
  const USHORT buttonCounts[3] = {caps.NumberInputButtonCaps,
                                  caps.NumberOutputButtonCaps,
                                  caps.NumberFeatureButtonCaps};
  for (HIDP_REPORT_TYPE type : TYPES) {
    // ID 0 is what an unnumbered report carries in byte 0. With numbered reports it is an ID that
    // no report can have.
    std::vector<UCHAR> ids = {0};
    std::vector<HIDP_VALUE_CAPS> values(valueCounts[type]);
    USHORT length = valueCounts[type];
    hidparser::GetValueCaps(type, values.data(), &length, pp);
    AddReportIds(values, length, &ids);
    std::vector<HIDP_BUTTON_CAPS> buttons(buttonCounts[type]);
    length = buttonCounts[type];
    hidparser::GetButtonCaps(type, buttons.data(), &length, pp);
    AddReportIds(buttons, length, &ids);
    ExerciseReports(pp, type, lengths[type], ids, data, size);
  }
  std::vector<HIDP_LINK_COLLECTION_NODE> nodes(caps.NumberLinkCollectionNodes);
  ULONG count = static_cast<ULONG>(nodes.size());
  hidparser::GetLinkCollectionNodes(nodes.data(), &count, pp);
}

} // namespace

// The count is 0 for a descriptor the parser refuses, so the loop runs only on accepted input. At
// most four collections are exercised, to bound the time of one run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ULONG collections = hidparser::CountTopLevelCollections(data, size);
  for (ULONG k = 0; k < collections && k < 4; ++k) {
    PHIDP_PREPARSED_DATA pp = nullptr;
    if (hidparser::ParseReportDescriptor(data, size, k, &pp) != ERROR_SUCCESS)
      __builtin_trap(); // counted, so it must parse
    ExerciseCollection(pp, data, size);
    hidparser::FreeParsedDescriptor(pp);
  }
  return 0;
}
