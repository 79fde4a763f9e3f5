// Arbitrary bytes as a report descriptor: every top-level collection to
// preparsed data in one walk, then every HidP_ operation over each, on reports
// of the right and of wrong lengths, with lists of every capacity that matters.
// The whole input is the descriptor, so that any descriptor file is a
// seed; the reports' contents come from the same bytes.
#include "platform/hid_parser/hid_parser.h"
#include "platform/hid_parser/parser_inspection.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const HIDP_REPORT_TYPE REPORT_TYPES[] = {HidP_Input, HidP_Output, HidP_Feature};

// What a caller may rely on; a broken promise is a crash for the fuzzer.
void Require(bool promise) {
  if (!promise)
    std::abort();
}

struct Input {
  const UCHAR *bytes;
  size_t length;
};

USHORT ReportByteLength(const HIDP_CAPS &caps, HIDP_REPORT_TYPE type) {
  return type == HidP_Input    ? caps.InputReportByteLength
         : type == HidP_Output ? caps.OutputReportByteLength
                               : caps.FeatureReportByteLength;
}

USHORT DataIndexCount(const HIDP_CAPS &caps, HIDP_REPORT_TYPE type) {
  return type == HidP_Input    ? caps.NumberInputDataIndices
         : type == HidP_Output ? caps.NumberOutputDataIndices
                               : caps.NumberFeatureDataIndices;
}

USHORT ValueCapCount(const HIDP_CAPS &caps, HIDP_REPORT_TYPE type) {
  return type == HidP_Input    ? caps.NumberInputValueCaps
         : type == HidP_Output ? caps.NumberOutputValueCaps
                               : caps.NumberFeatureValueCaps;
}

USHORT ButtonCapCount(const HIDP_CAPS &caps, HIDP_REPORT_TYPE type) {
  return type == HidP_Input    ? caps.NumberInputButtonCaps
         : type == HidP_Output ? caps.NumberOutputButtonCaps
                               : caps.NumberFeatureButtonCaps;
}

// Capacities around the count: none, too few, exact, one more.
std::vector<USHORT> Capacities(USHORT count) {
  std::vector<USHORT> capacities = {0, static_cast<USHORT>(count / 2), count};
  if (count < 0xFFFF)
    capacities.push_back(static_cast<USHORT>(count + 1));
  return capacities;
}

template <typename Caps, typename Query>
void QueryEveryCapacity(USHORT count, Query query) {
  for (USHORT capacity : Capacities(count)) {
    std::vector<Caps> caps(capacity);
    USHORT length = capacity;
    NTSTATUS status = query(caps.data(), &length);
    Require(length == count);
    Require(status != HIDP_STATUS_SUCCESS || count <= capacity);
  }
}

void QueryCapabilities(PHIDP_PREPARSED_DATA preparsed, const HIDP_CAPS &caps) {
  for (HIDP_REPORT_TYPE type : REPORT_TYPES) {
    const USHORT values = ValueCapCount(caps, type);
    QueryEveryCapacity<HIDP_VALUE_CAPS>(
        values, [&](PHIDP_VALUE_CAPS list, PUSHORT length) {
          return HidP_GetValueCaps(type, list, length, preparsed);
        });
    QueryEveryCapacity<HIDP_BUTTON_CAPS>(
        ButtonCapCount(caps, type),
        [&](PHIDP_BUTTON_CAPS list, PUSHORT length) {
          return HidP_GetButtonCaps(type, list, length, preparsed);
        });
    // Filters taken from the first capability, and ones that match none.
    std::vector<HIDP_VALUE_CAPS> all(values);
    USHORT length = values;
    HidP_GetValueCaps(type, all.data(), &length, preparsed);
    const USAGE page = values ? all[0].UsagePage : 1;
    const USAGE usage = values ? all[0].NotRange.Usage : 1;
    for (USHORT link : {USHORT(0), HIDP_LINK_COLLECTION_ROOT, USHORT(1),
                        static_cast<USHORT>(caps.NumberLinkCollectionNodes)}) {
      std::vector<HIDP_VALUE_CAPS> found(values);
      USHORT foundLength = values;
      NTSTATUS status = HidP_GetSpecificValueCaps(
          type, page, link, usage, found.data(), &foundLength, preparsed);
      Require(status != HIDP_STATUS_SUCCESS || foundLength <= values);
      std::vector<HIDP_BUTTON_CAPS> buttons(ButtonCapCount(caps, type));
      USHORT buttonLength = ButtonCapCount(caps, type);
      status = HidP_GetSpecificButtonCaps(
          type, page, link, usage, buttons.data(), &buttonLength, preparsed);
      Require(status != HIDP_STATUS_SUCCESS ||
              buttonLength <= ButtonCapCount(caps, type));
    }
  }
  const ULONG nodes = caps.NumberLinkCollectionNodes;
  for (ULONG capacity : {ULONG(0), nodes - (nodes > 0), nodes}) {
    std::vector<HIDP_LINK_COLLECTION_NODE> list(capacity);
    ULONG length = capacity;
    NTSTATUS status =
        HidP_GetLinkCollectionNodes(list.data(), &length, preparsed);
    Require(length == nodes);
    Require((status == HIDP_STATUS_SUCCESS) == (capacity >= nodes));
    for (ULONG i = 0; status == HIDP_STATUS_SUCCESS && i < nodes; ++i)
      Require(list[i].Parent < nodes && list[i].FirstChild < nodes &&
              list[i].NextSibling < nodes);
  }
}

// A report of exactly `length` bytes, byte 0 the ID, the rest by pattern.
std::vector<char> MakeReport(const Input &input, size_t length, UCHAR id,
                             int pattern) {
  std::vector<char> report(length);
  for (size_t i = 0; i < length; ++i) {
    if (pattern == 0)
      report[i] = 0;
    else if (pattern == 1)
      report[i] = static_cast<char>(0xFF);
    else
      report[i] =
          input.length
              ? static_cast<char>(input.bytes[(i * 7 + id) % input.length])
              : 0;
  }
  if (length > 0)
    report[0] = static_cast<char>(id);
  return report;
}

// Data items out of one report, and written back into it.
void ReadAndWriteBack(PHIDP_PREPARSED_DATA preparsed, const HIDP_CAPS &caps,
                      HIDP_REPORT_TYPE type, std::vector<char> report,
                      bool lengthIsRight) {
  const ULONG most = HidP_MaxDataListLength(type, preparsed);
  for (ULONG capacity : {ULONG(0), ULONG(1), most}) {
    std::vector<HIDP_DATA> list(capacity);
    ULONG count = capacity;
    NTSTATUS status =
        HidP_GetData(type, list.data(), &count, preparsed, report.data(),
                     static_cast<ULONG>(report.size()));
    if (!lengthIsRight) {
      Require(status != HIDP_STATUS_SUCCESS);
      continue;
    }
    // The list maximum is enough for any report.
    Require(capacity != most || status != HIDP_STATUS_BUFFER_TOO_SMALL);
    if (status != HIDP_STATUS_SUCCESS)
      continue;
    Require(count <= capacity);
    for (ULONG i = 0; i < count; ++i)
      Require(list[i].DataIndex < DataIndexCount(caps, type));
    // What was read can be written back. Storing costs list length times
    // the array's fields, so long lists only show that the harness is slow.
    if (count > 256)
      continue;
    std::vector<char> copy = report;
    ULONG stored = count;
    Require(HidP_SetData(type, list.data(), &stored, preparsed, copy.data(),
                         static_cast<ULONG>(copy.size())) ==
            HIDP_STATUS_SUCCESS);
  }
}

void ExerciseReports(PHIDP_PREPARSED_DATA preparsed, const HIDP_CAPS &caps,
                     const Input &input) {
  for (HIDP_REPORT_TYPE type : REPORT_TYPES) {
    const size_t length = ReportByteLength(caps, type);
    unsigned seen = 0;
    for (unsigned id = 0; id <= 0xFF; ++id) {
      ULONG transfer = hidparser::GetReportTransferLength(
          preparsed, type, static_cast<UCHAR>(id));
      Require(transfer <= length);
      // Reports that exist, the first 16 and the last, and one ID that
      // names none: more of the same reach nothing new.
      if ((transfer == 0 || (seen >= 16 && id != 0xFF)) && id != 0x7F)
        continue;
      const UCHAR reportId = static_cast<UCHAR>(id);
      ReadAndWriteBack(preparsed, caps, type,
                       MakeReport(input, length, reportId, 2), true);
      // Every bit clear and every bit set, and lengths one off, on the
      // first reports only: enough to reach each check once.
      if (seen++ >= 2)
        continue;
      for (int pattern = 0; pattern < 2; ++pattern)
        ReadAndWriteBack(preparsed, caps, type,
                         MakeReport(input, length, reportId, pattern), true);
      if (length > 0)
        ReadAndWriteBack(preparsed, caps, type,
                         MakeReport(input, length - 1, reportId, 2), false);
      ReadAndWriteBack(preparsed, caps, type,
                       MakeReport(input, length + 1, reportId, 2), false);
    }
  }
  // Not a report type.
  const HIDP_REPORT_TYPE bad = static_cast<HIDP_REPORT_TYPE>(3);
  Require(HidP_MaxDataListLength(bad, preparsed) == 0);
  HIDP_DATA item = {};
  ULONG count = 1;
  char report[2] = {0, 0};
  Require(HidP_GetData(bad, &item, &count, preparsed, report, 2) !=
          HIDP_STATUS_SUCCESS);
  Require(HidP_SetData(bad, &item, &count, preparsed, report, 2) !=
          HIDP_STATUS_SUCCESS);
}

// `withReports`: also every data accessor over its reports, the costly part.
void ExerciseCollection(const Input &input, PHIDP_PREPARSED_DATA preparsed,
                        bool withReports) {
  Require(hidparser::IsParsedDescriptor(preparsed));
  HIDP_CAPS caps;
  Require(HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS);
  hidparser::UsesReportIds(preparsed);
  QueryCapabilities(preparsed, caps);
  if (withReports)
    ExerciseReports(preparsed, caps, input);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const Input input = {data, size};
  // Every collection in one walk; each parse of one collection walks the
  // whole descriptor, so only the first and the last are parsed alone too,
  // and must give the same answers.
  PHIDP_PREPARSED_DATA *every = nullptr;
  ULONG collections = 0;
  DWORD status =
      hidparser::ParseEveryCollection(data, size, &every, &collections);
  Require(collections == (status == ERROR_SUCCESS
                              ? hidparser::CountTopLevelCollections(data, size)
                              : 0));
  for (ULONG c = 0; c < collections; ++c) {
    // The reports of the first few collections and of the last are enough
    // to reach every accessor.
    ExerciseCollection(input, every[c], c < 3 || c + 1 == collections);
    if (c != 0 && c + 1 != collections)
      continue;
    PHIDP_PREPARSED_DATA alone = nullptr;
    Require(hidparser::ParseReportDescriptor(data, size, c, &alone) ==
            ERROR_SUCCESS);
    HIDP_CAPS fromEvery, fromAlone;
    HidP_GetCaps(every[c], &fromEvery);
    HidP_GetCaps(alone, &fromAlone);
    Require(std::memcmp(&fromEvery, &fromAlone, sizeof fromAlone) == 0);
    Require(hidparser::FreeParsedDescriptor(alone));
  }
  hidparser::FreeParsedCollections(every, collections);
  // One past the last never parses.
  PHIDP_PREPARSED_DATA none = nullptr;
  Require(hidparser::ParseReportDescriptor(data, size, collections, &none) !=
          ERROR_SUCCESS);
  Require(none == nullptr);
  return 0;
}
