// HidP_GetData and HidP_SetData: data items in and out of one report.
#include "platform/hid_parser/hid_parser.h"

#include "platform/hid_parser/preparsed_layout.h"
#include "platform/hid_parser/report_bits.h"

#include <cstdlib>

namespace hidparser {

namespace {

struct DataSink {
  PHIDP_DATA list;
  ULONG capacity;
  ULONG count;
};

void AppendData(DataSink *sink, uint32_t dataIndex, ULONG rawValue) {
  if (sink->count < sink->capacity) {
    HIDP_DATA *data = &sink->list[sink->count];
    data->DataIndex = static_cast<USHORT>(dataIndex);
    data->Reserved = 0;
    data->RawValue = rawValue; // buttons: 1, so that On reads TRUE
  }
  sink->count++;
}

uint32_t LocateField(const CapRecord &cap, uint32_t field) {
  return cap.startBit + field * cap.bitSize;
}

bool IsInsideReport(const CapRecord &cap, ULONG reportLength) {
  uint64_t end = cap.startBit + uint64_t(cap.fieldCount) * cap.bitSize;
  return end <= uint64_t(reportLength) * 8;
}

// Array fields are read and written 32 bits at a time: the bits of the
// field from `bit` on that one step covers.
uint32_t CountStepBits(const CapRecord &cap, uint32_t bit) {
  return cap.bitSize - bit < 32 ? cap.bitSize - bit : 32;
}

// An array field's value; fields wider than 32 bits with high bits set
// index nothing, which UINT32_MAX stands for.
uint32_t ReadArrayField(const unsigned char *report, const CapRecord &cap,
                        uint32_t field) {
  uint32_t start = LocateField(cap, field);
  uint32_t low = CountStepBits(cap, 0);
  uint32_t value = static_cast<uint32_t>(ReadBits(report, start, low));
  for (uint32_t bit = low; bit < cap.bitSize; bit += 32)
    if (ReadBits(report, start + bit, CountStepBits(cap, bit)) != 0)
      return UINT32_MAX;
  return value;
}

// Stores `value` into an array field, clearing the field's upper bits.
void WriteArrayField(unsigned char *report, const CapRecord &cap,
                     uint32_t field, uint32_t value) {
  uint32_t start = LocateField(cap, field);
  for (uint32_t bit = 0; bit < cap.bitSize; bit += 32)
    WriteBits(report, start + bit, CountStepBits(cap, bit),
              bit == 0 ? value : 0);
}

// The first field holding `value`, or fieldCount for none.
uint32_t FindArrayField(const unsigned char *report, const CapRecord &cap,
                        uint32_t value) {
  for (uint32_t f = 0; f < cap.fieldCount; ++f)
    if (ReadArrayField(report, cap, f) == value)
      return f;
  return cap.fieldCount;
}

// Takes a usage out of its slot: the slots after it move down one, so the
// usages left stay first and in the order they were set.
void RemoveArrayField(unsigned char *report, const CapRecord &cap,
                      uint32_t field) {
  for (uint32_t f = field; f + 1 < cap.fieldCount; ++f)
    for (uint32_t bit = 0; bit < cap.bitSize; bit += 32) {
      uint32_t count = CountStepBits(cap, bit);
      uint64_t next = ReadBits(report, LocateField(cap, f + 1) + bit, count);
      WriteBits(report, LocateField(cap, f) + bit, count, next);
    }
  WriteArrayField(report, cap, cap.fieldCount - 1, 0);
}

// Position in the item's usage list that an array field value names; 0 is
// the empty slot. False when the value names no usage.
bool LocateArrayUsage(const CapRecord &cap, uint32_t value,
                      uint32_t *position) {
  if (value == 0 || value == UINT32_MAX)
    return false;
  int64_t offset = int64_t(value) - cap.arrayBase;
  if (offset < int64_t(cap.arrayOffset) ||
      offset >= int64_t(cap.arrayOffset) + CountUsages(cap))
    return false;
  *position = static_cast<uint32_t>(offset - cap.arrayOffset);
  return true;
}

// Fields of a range cap that carry one of its usages.
uint32_t CountRangeFields(const CapRecord &cap) {
  uint32_t span = CountUsages(cap);
  return cap.fieldCount < span ? cap.fieldCount : span;
}

void CollectCapData(DataSink *sink, const CapRecord &cap,
                    const unsigned char *report) {
  if (cap.isArray) {
    // A field of no bits reads 0, the empty slot.
    if (cap.bitSize == 0)
      return;
    for (uint32_t f = 0; f < cap.fieldCount; ++f) {
      uint32_t position = 0;
      if (LocateArrayUsage(cap, ReadArrayField(report, cap, f), &position))
        AppendData(sink, cap.dataIndexMin + position, 1);
    }
  } else if (cap.isButton) {
    if (cap.isRange) {
      for (uint32_t f = 0; f < CountRangeFields(cap); ++f)
        if (ReadBits(report, LocateField(cap, f), 1))
          AppendData(sink, cap.dataIndexMin + f, 1);
    } else {
      // Several fields under one usage are one control: on when any is.
      for (uint32_t f = 0; f < cap.fieldCount; ++f)
        if (ReadBits(report, LocateField(cap, f), 1)) {
          AppendData(sink, cap.dataIndexMin, 1);
          break;
        }
    }
  } else if (!IsValueArray(cap) && cap.bitSize > 0) {
    uint32_t fields = cap.isRange ? CountRangeFields(cap) : 1;
    for (uint32_t f = 0; f < fields; ++f)
      AppendData(sink, cap.dataIndexMin + f,
                 static_cast<ULONG>(
                     ReadBits(report, LocateField(cap, f), cap.bitSize)));
  }
}

// The caps of one array item: every usage entry over the same fields, listed
// last entry first (descending arrayOffset, which covers 0 up to the item's
// usage count without gaps).
bool IsSameArrayItem(const CapRecord &first, const CapRecord &cap) {
  return cap.isArray && cap.reportId == first.reportId &&
         cap.startBit == first.startBit && cap.fieldCount == first.fieldCount &&
         cap.bitSize == first.bitSize && cap.arrayBase == first.arrayBase &&
         cap.arrayOffset < first.arrayOffset;
}

// Which of the item's caps a field value names: its index among them, or
// `count` for none.
uint32_t FindArrayCap(const CapRecord *caps, uint32_t count, uint32_t value) {
  if (value == 0 || value == UINT32_MAX)
    return count;
  int64_t offset = int64_t(value) - caps[0].arrayBase;
  // The first cap whose entry starts at or below the offset.
  uint32_t low = 0, high = count;
  while (low < high) {
    uint32_t middle = low + (high - low) / 2;
    if (int64_t(caps[middle].arrayOffset) <= offset)
      high = middle;
    else
      low = middle + 1;
  }
  if (low == count ||
      offset >= int64_t(caps[low].arrayOffset) + CountUsages(caps[low]))
    return count;
  return low;
}

// The data items of an array item with several usage entries, in the order
// that one pass per cap gives (cap by cap, each in field order), but with
// the fields read twice instead of once per cap: the work follows the
// report's fields, not fields times usage entries. Returns how many caps the
// item has.
uint32_t CollectArrayItemData(DataSink *sink, const CapRecord *caps,
                              uint32_t remaining, const unsigned char *report) {
  uint32_t count = 1;
  while (count < remaining && IsSameArrayItem(caps[0], caps[count]))
    ++count;
  uint32_t *starts =
      count > 1 && caps[0].bitSize > 0
          ? static_cast<uint32_t *>(std::calloc(count, sizeof(uint32_t)))
          : nullptr;
  if (starts == nullptr) {
    for (uint32_t c = 0; c < count; ++c)
      CollectCapData(sink, caps[c], report);
    return count;
  }
  const CapRecord &item = caps[0];
  uint32_t found = 0;
  for (uint32_t f = 0; f < item.fieldCount; ++f) {
    uint32_t c = FindArrayCap(caps, count, ReadArrayField(report, item, f));
    if (c < count) {
      starts[c]++;
      found++;
    }
  }
  // Each cap's items start where those of the caps before it end.
  uint32_t next = sink->count;
  for (uint32_t c = 0; c < count; ++c) {
    uint32_t items = starts[c];
    starts[c] = next;
    next += items;
  }
  for (uint32_t f = 0; f < item.fieldCount && found > 0; ++f) {
    uint32_t value = ReadArrayField(report, item, f);
    uint32_t c = FindArrayCap(caps, count, value);
    if (c == count)
      continue;
    uint32_t at = starts[c]++;
    if (at < sink->capacity) {
      HIDP_DATA *data = &sink->list[at];
      data->DataIndex = static_cast<USHORT>(
          caps[c].dataIndexMin +
          (int64_t(value) - item.arrayBase - caps[c].arrayOffset));
      data->Reserved = 0;
      data->RawValue = 1;
    }
  }
  sink->count += found;
  std::free(starts);
  return count;
}

// The checks both routines make before they look at any data item.
NTSTATUS CheckReport(const PreparsedHeader *header, HIDP_REPORT_TYPE type,
                     PCHAR report, ULONG reportLength) {
  if (!header)
    return HIDP_STATUS_INVALID_PREPARSED_DATA;
  if (!IsReportType(type))
    return HIDP_STATUS_INVALID_REPORT_TYPE;
  if (header->reportByteLength[type] == 0)
    return HIDP_STATUS_REPORT_DOES_NOT_EXIST;
  if (!report || reportLength != header->reportByteLength[type])
    return HIDP_STATUS_INVALID_REPORT_LENGTH;
  return HIDP_STATUS_SUCCESS;
}

bool HasReport(const PreparsedHeader *header, HIDP_REPORT_TYPE type,
               uint8_t reportId) {
  const ReportRecord *reports = GetReports(header);
  for (uint32_t i = 0; i < header->reportCount; ++i)
    if (reports[i].reportType == type && reports[i].reportId == reportId)
      return true;
  return false;
}

const CapRecord *FindCapByDataIndex(const PreparsedHeader *header,
                                    HIDP_REPORT_TYPE type, USHORT dataIndex) {
  const CapRecord *caps = GetTypeCaps(header, type);
  for (uint32_t i = 0; i < header->capCount[type]; ++i)
    if (caps[i].dataIndexMin <= dataIndex && dataIndex <= caps[i].dataIndexMax)
      return &caps[i];
  return nullptr;
}

// Windows refuses, as it refuses a value array, every usage declared alone
// over several fields: buttons and array slots too.
bool IsRefusedAsValueArray(const CapRecord &cap) {
  return IsValueArray(cap) || (!cap.isRange && cap.fieldCount > 1);
}

// Stores one data item; the report changes only when the status is success.
NTSTATUS StoreData(const CapRecord &cap, const HIDP_DATA &data,
                   unsigned char *report, ULONG reportLength) {
  if (IsRefusedAsValueArray(cap))
    return HIDP_STATUS_IS_VALUE_ARRAY;
  if (report[0] != 0 && report[0] != cap.reportId)
    return HIDP_STATUS_INCOMPATIBLE_REPORT_ID;
  if (!IsInsideReport(cap, reportLength))
    return HIDP_STATUS_INVALID_REPORT_LENGTH;
  uint32_t offset = data.DataIndex - cap.dataIndexMin;

  if (cap.isArray) {
    // The value that names this usage; 0 would read back as an empty slot.
    int64_t value = int64_t(cap.arrayBase) + cap.arrayOffset + offset;
    if (value <= 0 || value > int64_t(UINT32_MAX) - 1 ||
        (cap.bitSize < 64 && (uint64_t(value) >> cap.bitSize) != 0))
      return HIDP_STATUS_DATA_INDEX_OUT_OF_RANGE;
    const uint32_t usage = static_cast<uint32_t>(value);
    // Setting takes a free slot even when the usage holds one already, as
    // Windows does.
    uint32_t slot = FindArrayField(report, cap, data.On ? 0 : usage);
    if (slot == cap.fieldCount)
      return data.On ? HIDP_STATUS_BUFFER_TOO_SMALL
                     : HIDP_STATUS_BUTTON_NOT_PRESSED;
    report[0] = cap.reportId;
    if (data.On)
      WriteArrayField(report, cap, slot, usage);
    else
      RemoveArrayField(report, cap, slot);
    return HIDP_STATUS_SUCCESS;
  }

  uint32_t fields = cap.isRange ? CountRangeFields(cap) : 1;
  if (offset >= fields)
    return HIDP_STATUS_DATA_INDEX_OUT_OF_RANGE;
  if (cap.isButton) {
    // A usage over several fields answers to its first field when set and
    // to all of them when cleared.
    uint32_t first = cap.isRange ? offset : 0;
    uint32_t last = cap.isRange ? offset + 1 : cap.fieldCount;
    if (data.On) {
      report[0] = cap.reportId;
      WriteBits(report, LocateField(cap, first), 1, 1);
      return HIDP_STATUS_SUCCESS;
    }
    bool pressed = false;
    for (uint32_t f = first; f < last; ++f)
      pressed = pressed || ReadBits(report, LocateField(cap, f), 1);
    if (!pressed)
      return HIDP_STATUS_BUTTON_NOT_PRESSED;
    report[0] = cap.reportId;
    for (uint32_t f = first; f < last; ++f)
      WriteBits(report, LocateField(cap, f), 1, 0);
    return HIDP_STATUS_SUCCESS;
  }
  report[0] = cap.reportId;
  WriteBits(report, LocateField(cap, offset), cap.bitSize, data.RawValue);
  return HIDP_STATUS_SUCCESS;
}

} // namespace

NTSTATUS GetData(HIDP_REPORT_TYPE type, PHIDP_DATA dataList, PULONG dataLength,
                 PHIDP_PREPARSED_DATA preparsed, PCHAR report,
                 ULONG reportLength) {
  const PreparsedHeader *header = ReadPreparsedHeader(preparsed);
  NTSTATUS status = CheckReport(header, type, report, reportLength);
  if (status != HIDP_STATUS_SUCCESS) {
    *dataLength = 0;
    return status;
  }
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(report);
  uint8_t reportId = bytes[0];
  // Byte 0 must name a report of this type: with report IDs, 0 names none.
  if (!HasReport(header, type, reportId)) {
    *dataLength = 0;
    return HIDP_STATUS_INCOMPATIBLE_REPORT_ID;
  }
  DataSink sink = {dataList, dataList ? *dataLength : 0, 0};
  const CapRecord *caps = GetTypeCaps(header, type);
  const uint32_t capCount = header->capCount[type];
  for (uint32_t i = 0; i < capCount;) {
    if (caps[i].reportId != reportId || !IsInsideReport(caps[i], reportLength))
      ++i;
    else if (caps[i].isArray)
      i += CollectArrayItemData(&sink, caps + i, capCount - i, bytes);
    else
      CollectCapData(&sink, caps[i++], bytes);
  }
  *dataLength = sink.count;
  return sink.count > sink.capacity ? HIDP_STATUS_BUFFER_TOO_SMALL
                                    : HIDP_STATUS_SUCCESS;
}

NTSTATUS SetData(HIDP_REPORT_TYPE type, PHIDP_DATA dataList, PULONG dataLength,
                 PHIDP_PREPARSED_DATA preparsed, PCHAR report,
                 ULONG reportLength) {
  const PreparsedHeader *header = ReadPreparsedHeader(preparsed);
  NTSTATUS status = CheckReport(header, type, report, reportLength);
  if (status != HIDP_STATUS_SUCCESS)
    return status;
  unsigned char *bytes = reinterpret_cast<unsigned char *>(report);
  ULONG count = dataList ? *dataLength : 0;
  // Windows answers a list with nothing to set as it answers a missing
  // report.
  if (count == 0) {
    if (dataLength)
      *dataLength = 0;
    return HIDP_STATUS_REPORT_DOES_NOT_EXIST;
  }
  for (ULONG i = 0; i < count; ++i) {
    const CapRecord *cap =
        FindCapByDataIndex(header, type, dataList[i].DataIndex);
    status = cap ? StoreData(*cap, dataList[i], bytes, reportLength)
                 : HIDP_STATUS_DATA_INDEX_NOT_FOUND;
    if (status != HIDP_STATUS_SUCCESS) {
      *dataLength = i;
      return status;
    }
  }
  return HIDP_STATUS_SUCCESS;
}

} // namespace hidparser
