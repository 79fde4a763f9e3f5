/*
 * Turns one collection's preparsed data into text by calling the HidP_ functions and appending
 * their results to one string. PrintCollection drives it and asks for the caps first, because
 * their counts size the buffers of the value caps, button caps and node queries. The two caps
 * queries also gather the report IDs of each report type, and these later decide which buffers are
 * made up for HidP_GetData. A failed query leaves its status in the dump and the rest goes on,
 * except that nothing follows a failed HidP_GetCaps.
 */
#include "tools/hid_caps_dump/caps_printer.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <set>

namespace {

// Sets the order of the dump. The values 0, 1 and 2 also index the per-type arrays in
// PrintCollection.
const HIDP_REPORT_TYPE REPORT_TYPES[] = {HidP_Input, HidP_Output, HidP_Feature};

const char *TypeName(HIDP_REPORT_TYPE type) {
  return type == HidP_Input    ? "Input"
         : type == HidP_Output ? "Output"
                               : "Feature";
}

// The attribute lets the compiler check the arguments against the format: parameter 2 is the
// format, and the values start at parameter 3.
void Append(std::string *out, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

void Append(std::string *out, const char *format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  int length = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  // vsnprintf returns the length the whole text would have, even when it had to cut it. For 600
  // characters only the 511 that fit are appended, without the terminating zero; a negative
  // result, an encoding error, appends nothing.
  if (length > 0)
    out->append(text, std::min(static_cast<size_t>(length), sizeof text - 1));
}

std::string Hex(const std::vector<uint8_t> &bytes) {
  std::string text;
  // Two digits and the terminating zero.
  char digits[3];
  for (uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

// The caps' shared head: HIDP_VALUE_CAPS and HIDP_BUTTON_CAPS agree up to
// IsAbsolute and in the union at the end.
template <typename Caps> void AppendCapsHead(const Caps &c, std::string *out) {
  // Leaves the line open: the caller wrote the tag before it, and AppendCapsTail ends the line.
  Append(out,
         " UsagePage=0x%04x ReportID=%u IsAlias=%u BitField=0x%04x "
         "LinkCollection=%u LinkUsage=0x%04x LinkUsagePage=0x%04x IsRange=%u "
         "IsStringRange=%u IsDesignatorRange=%u IsAbsolute=%u",
         c.UsagePage, c.ReportID, c.IsAlias, c.BitField, c.LinkCollection,
         c.LinkUsage, c.LinkUsagePage, c.IsRange, c.IsStringRange,
         c.IsDesignatorRange, c.IsAbsolute);
}

// The union, in the view each flag selects.
template <typename Caps> void AppendCapsTail(const Caps &c, std::string *out) {
  // The three flags are independent, so one cap can show a usage range beside a single string
  // index. Both views lie over the same memory: Reserved1 is where UsageMax would be, so printing
  // the reserved fields shows the whole union in either view.
  if (c.IsRange)
    Append(out, " UsageMin=0x%04x UsageMax=0x%04x", c.Range.UsageMin,
           c.Range.UsageMax);
  else
    Append(out, " Usage=0x%04x Reserved1=0x%04x", c.NotRange.Usage,
           c.NotRange.Reserved1);
  if (c.IsStringRange)
    Append(out, " StringMin=%u StringMax=%u", c.Range.StringMin,
           c.Range.StringMax);
  else
    Append(out, " StringIndex=%u Reserved2=%u", c.NotRange.StringIndex,
           c.NotRange.Reserved2);
  if (c.IsDesignatorRange)
    Append(out, " DesignatorMin=%u DesignatorMax=%u", c.Range.DesignatorMin,
           c.Range.DesignatorMax);
  else
    Append(out, " DesignatorIndex=%u Reserved3=%u", c.NotRange.DesignatorIndex,
           c.NotRange.Reserved3);
  // Data indices have no flag of their own; they form a range exactly when the usages do.
  if (c.IsRange)
    Append(out, " DataIndexMin=%u DataIndexMax=%u", c.Range.DataIndexMin,
           c.Range.DataIndexMax);
  else
    Append(out, " DataIndex=%u Reserved4=%u", c.NotRange.DataIndex,
           c.NotRange.Reserved4);
  out->push_back('\n');
}

void AppendCaps(const HIDP_CAPS &c, std::string *out) {
  Append(out,
         "caps Usage=0x%04x UsagePage=0x%04x InputReportByteLength=%u "
         "OutputReportByteLength=%u FeatureReportByteLength=%u "
         "NumberLinkCollectionNodes=%u",
         c.Usage, c.UsagePage, c.InputReportByteLength,
         c.OutputReportByteLength, c.FeatureReportByteLength,
         c.NumberLinkCollectionNodes);
  // Continues the line begun above; only this second half ends it.
  Append(out,
         " NumberInputButtonCaps=%u NumberInputValueCaps=%u "
         "NumberInputDataIndices=%u NumberOutputButtonCaps=%u "
         "NumberOutputValueCaps=%u NumberOutputDataIndices=%u "
         "NumberFeatureButtonCaps=%u NumberFeatureValueCaps=%u "
         "NumberFeatureDataIndices=%u\n",
         c.NumberInputButtonCaps, c.NumberInputValueCaps,
         c.NumberInputDataIndices, c.NumberOutputButtonCaps,
         c.NumberOutputValueCaps, c.NumberOutputDataIndices,
         c.NumberFeatureButtonCaps, c.NumberFeatureValueCaps,
         c.NumberFeatureDataIndices);
}

USHORT ByteLength(const HIDP_CAPS &caps, HIDP_REPORT_TYPE type) {
  return type == HidP_Input    ? caps.InputReportByteLength
         : type == HidP_Output ? caps.OutputReportByteLength
                               : caps.FeatureReportByteLength;
}

// Picks the count that HidP_GetCaps gave for one type, which AppendValueCaps or AppendButtonCaps
// then uses as its buffer size.
USHORT CapsCount(const HIDP_CAPS &caps, HIDP_REPORT_TYPE type, bool buttons) {
  if (type == HidP_Input)
    return buttons ? caps.NumberInputButtonCaps : caps.NumberInputValueCaps;
  if (type == HidP_Output)
    return buttons ? caps.NumberOutputButtonCaps : caps.NumberOutputValueCaps;
  return buttons ? caps.NumberFeatureButtonCaps : caps.NumberFeatureValueCaps;
}

// Prints the value caps of one type; adds their report IDs to `ids`.
void AppendValueCaps(PHIDP_PREPARSED_DATA preparsed, HIDP_REPORT_TYPE type,
                     USHORT expected, std::set<UCHAR> *ids, std::string *out) {
  // The spare element gives data() real storage even when `expected` is 0. It is not offered to
  // the call, which is told `expected`.
  std::vector<HIDP_VALUE_CAPS> caps(expected + 1u);
  // In and out: the room in `caps` before the call, the number of caps after it.
  USHORT length = expected;
  NTSTATUS status = HidP_GetValueCaps(type, caps.data(), &length, preparsed);
  Append(out, "valuecaps %s status=%s count=%u\n", TypeName(type),
         StatusName(status).c_str(), length);
  if (status != HIDP_STATUS_SUCCESS)
    return;
  // Bounded by both numbers, so a reported count above the one in HIDP_CAPS shows up in the dump
  // but is not followed past the elements asked for.
  for (USHORT i = 0; i < length && i < expected; ++i) {
    const HIDP_VALUE_CAPS &c = caps[i];
    // A set, because many caps can share a report ID and each ID should get its test buffers once,
    // in ascending order.
    ids->insert(c.ReportID);
    Append(out, "valuecap %s %u", TypeName(type), i);
    AppendCapsHead(c, out);
    // The casts make the arguments fit %lu and %ld whatever types the platform's header uses for
    // ULONG and LONG.
    Append(out,
           " HasNull=%u BitSize=%u ReportCount=%u UnitsExp=%lu Units=%lu "
           "LogicalMin=%ld LogicalMax=%ld PhysicalMin=%ld PhysicalMax=%ld",
           c.HasNull, c.BitSize, c.ReportCount,
           static_cast<unsigned long>(c.UnitsExp),
           static_cast<unsigned long>(c.Units), static_cast<long>(c.LogicalMin),
           static_cast<long>(c.LogicalMax), static_cast<long>(c.PhysicalMin),
           static_cast<long>(c.PhysicalMax));
    AppendCapsTail(c, out);
  }
}

// Works as AppendValueCaps does and adds to the same set, so a report ID that holds only buttons
// gets test buffers too. Button caps have no size or limit fields to print between head and tail.
void AppendButtonCaps(PHIDP_PREPARSED_DATA preparsed, HIDP_REPORT_TYPE type,
                      USHORT expected, std::set<UCHAR> *ids, std::string *out) {
  std::vector<HIDP_BUTTON_CAPS> caps(expected + 1u);
  USHORT length = expected;
  NTSTATUS status = HidP_GetButtonCaps(type, caps.data(), &length, preparsed);
  Append(out, "buttoncaps %s status=%s count=%u\n", TypeName(type),
         StatusName(status).c_str(), length);
  if (status != HIDP_STATUS_SUCCESS)
    return;
  for (USHORT i = 0; i < length && i < expected; ++i) {
    const HIDP_BUTTON_CAPS &c = caps[i];
    ids->insert(c.ReportID);
    Append(out, "buttoncap %s %u", TypeName(type), i);
    AppendCapsHead(c, out);
    AppendCapsTail(c, out);
  }
}

void AppendLinkCollectionNodes(PHIDP_PREPARSED_DATA preparsed, USHORT expected,
                               std::string *out) {
  std::vector<HIDP_LINK_COLLECTION_NODE> nodes(expected + 1u);
  // This call takes a ULONG length, unlike the USHORT of the caps queries.
  ULONG length = expected;
  NTSTATUS status =
      HidP_GetLinkCollectionNodes(nodes.data(), &length, preparsed);
  Append(out, "nodes status=%s count=%lu\n", StatusName(status).c_str(),
         static_cast<unsigned long>(length));
  if (status != HIDP_STATUS_SUCCESS)
    return;
  // Parent, NextSibling and FirstChild are indices into this array, so the number printed after
  // "node" is what they refer to.
  for (ULONG i = 0; i < length && i < expected; ++i) {
    const HIDP_LINK_COLLECTION_NODE &n = nodes[i];
    Append(out,
           "node %lu LinkUsage=0x%04x LinkUsagePage=0x%04x Parent=%u "
           "NumberOfChildren=%u NextSibling=%u FirstChild=%u "
           "CollectionType=%u IsAlias=%u\n",
           static_cast<unsigned long>(i), n.LinkUsage, n.LinkUsagePage,
           n.Parent, n.NumberOfChildren, n.NextSibling, n.FirstChild,
           static_cast<unsigned>(n.CollectionType),
           static_cast<unsigned>(n.IsAlias));
  }
}

// Decodes one report buffer and prints it with its items as index:value pairs, "items=3:0x1,7:0x1"
// for two pressed buttons. The report comes by value because HidP_GetData wants a pointer to
// non-const bytes.
void AppendData(PHIDP_PREPARSED_DATA preparsed, HIDP_REPORT_TYPE type,
                ULONG capacity, std::vector<uint8_t> report, std::string *out) {
  // Wine sets only `On` for a button; zeros make RawValue read the same.
  std::vector<HIDP_DATA> items(capacity + 1u, HIDP_DATA());
  ULONG length = capacity;
  NTSTATUS status = HidP_GetData(type, items.data(), &length, preparsed,
                                 reinterpret_cast<PCHAR>(report.data()),
                                 static_cast<ULONG>(report.size()));
  Append(out, "getdata %s report=%s status=%s count=%lu items=", TypeName(type),
         Hex(report).c_str(), StatusName(status).c_str(),
         static_cast<unsigned long>(length));
  // A list that is too small may still hold items, so these are printed too; `length` may then be
  // above `capacity`, hence the second bound in the loop. After any other status the list stays
  // empty.
  if (status == HIDP_STATUS_SUCCESS || status == HIDP_STATUS_BUFFER_TOO_SMALL) {
    for (ULONG i = 0; i < length && i < capacity; ++i)
      Append(out, "%s%u:0x%lx", i == 0 ? "" : ",", items[i].DataIndex,
             static_cast<unsigned long>(items[i].RawValue));
  }
  out->push_back('\n');
}

// A small generator, the same on every platform (unlike std's
// distributions).
uint32_t NextRandom(uint32_t *state) {
  *state ^= *state << 13;
  *state ^= *state >> 17;
  *state ^= *state << 5;
  return *state;
}

} // namespace

std::string StatusName(NTSTATUS status) {
  struct Name {
    NTSTATUS status;
    const char *name;
  };
  static const Name NAMES[] = {
      {HIDP_STATUS_SUCCESS, "SUCCESS"},
      {HIDP_STATUS_NULL, "NULL"},
      {HIDP_STATUS_INVALID_PREPARSED_DATA, "INVALID_PREPARSED_DATA"},
      {HIDP_STATUS_INVALID_REPORT_TYPE, "INVALID_REPORT_TYPE"},
      {HIDP_STATUS_INVALID_REPORT_LENGTH, "INVALID_REPORT_LENGTH"},
      {HIDP_STATUS_USAGE_NOT_FOUND, "USAGE_NOT_FOUND"},
      {HIDP_STATUS_VALUE_OUT_OF_RANGE, "VALUE_OUT_OF_RANGE"},
      {HIDP_STATUS_BAD_LOG_PHY_VALUES, "BAD_LOG_PHY_VALUES"},
      {HIDP_STATUS_BUFFER_TOO_SMALL, "BUFFER_TOO_SMALL"},
      {HIDP_STATUS_INTERNAL_ERROR, "INTERNAL_ERROR"},
      {HIDP_STATUS_INCOMPATIBLE_REPORT_ID, "INCOMPATIBLE_REPORT_ID"},
      {HIDP_STATUS_NOT_VALUE_ARRAY, "NOT_VALUE_ARRAY"},
      {HIDP_STATUS_IS_VALUE_ARRAY, "IS_VALUE_ARRAY"},
      {HIDP_STATUS_DATA_INDEX_NOT_FOUND, "DATA_INDEX_NOT_FOUND"},
      {HIDP_STATUS_DATA_INDEX_OUT_OF_RANGE, "DATA_INDEX_OUT_OF_RANGE"},
      {HIDP_STATUS_BUTTON_NOT_PRESSED, "BUTTON_NOT_PRESSED"},
      {HIDP_STATUS_REPORT_DOES_NOT_EXIST, "REPORT_DOES_NOT_EXIST"},
      {HIDP_STATUS_NOT_IMPLEMENTED, "NOT_IMPLEMENTED"},
  };
  // A status outside the table falls through to the hex form, so it still shows up distinctly in a
  // dump.
  for (const Name &name : NAMES) {
    if (name.status == status)
      return name.name;
  }
  char hex[16];
  // Going through ULONG first drops the sign: where long has 64 bits, a negative NTSTATUS cast
  // directly would print as 0xffffffff followed by its own eight digits.
  std::snprintf(hex, sizeof hex, "0x%08lx",
                static_cast<unsigned long>(static_cast<ULONG>(status)));
  return hex;
}

void PrintCollection(PHIDP_PREPARSED_DATA preparsed,
                     const std::vector<CorpusReport> &reports, uint32_t seed,
                     std::string *out) {
  HIDP_CAPS caps = {};
  NTSTATUS status = HidP_GetCaps(preparsed, &caps);
  if (status != HIDP_STATUS_SUCCESS) {
    Append(out, "caps status=%s\n", StatusName(status).c_str());
    return;
  }
  AppendCaps(caps, out);

  // Filled by the caps queries below and read by the last loop. A type whose queries both fail
  // keeps an empty set and gets no made-up buffers.
  std::set<UCHAR> ids[3];
  for (HIDP_REPORT_TYPE type : REPORT_TYPES) {
    AppendValueCaps(preparsed, type, CapsCount(caps, type, false), &ids[type],
                    out);
    AppendButtonCaps(preparsed, type, CapsCount(caps, type, true), &ids[type],
                     out);
  }
  AppendLinkCollectionNodes(preparsed, caps.NumberLinkCollectionNodes, out);

  // Must be complete before the first AppendData, since the given reports may be of any type in
  // any order.
  ULONG capacity[3];
  for (HIDP_REPORT_TYPE type : REPORT_TYPES) {
    capacity[type] = HidP_MaxDataListLength(type, preparsed);
    Append(out, "maxdatalist %s %lu\n", TypeName(type),
           static_cast<unsigned long>(capacity[type]));
  }

  for (const CorpusReport &report : reports)
    AppendData(preparsed, report.type, capacity[report.type], report.bytes,
               out);
  // The low bit keeps the state from being zero, from which NextRandom would return only zeros;
  // seeds 6 and 7 therefore give the same patterns. The state runs on through all types and IDs,
  // so one more ID changes the patterns of those after it.
  uint32_t state = seed | 1u;
  for (HIDP_REPORT_TYPE type : REPORT_TYPES) {
    USHORT length = ByteLength(caps, type);
    // A type without reports has length 0, and writing report[0] would be out of bounds.
    if (length == 0)
      continue;
    for (UCHAR id : ids[type]) {
      std::vector<uint8_t> report(length, 0);
      // The length counts this leading byte, which is 0 when the descriptor uses no report IDs.
      report[0] = id;
      AppendData(preparsed, type, capacity[type], report, out);
      // Starts after the ID, as does the random fill below, so that all three buffers address the
      // same report.
      std::fill(report.begin() + 1, report.end(), 0xFF);
      AppendData(preparsed, type, capacity[type], report, out);
      for (size_t i = 1; i < report.size(); ++i)
        report[i] = static_cast<uint8_t>(NextRandom(&state));
      AppendData(preparsed, type, capacity[type], report, out);
    }
  }
}
