// HidP_GetCaps and the capability, link collection and list-length queries.
#include "platform/hid_parser/hid_parser.h"

#include "platform/hid_parser/preparsed_layout.h"

#include <cstring>

namespace hidparser {

namespace {

bool MatchesCapFilter(const CapRecord &cap, USAGE usagePage,
                      USHORT linkCollection, USAGE usage) {
  if (usagePage != 0 && cap.usagePage != usagePage)
    return false;
  if (linkCollection == HIDP_LINK_COLLECTION_ROOT) {
    if (cap.linkCollection != 0)
      return false;
  } else if (linkCollection != HIDP_LINK_COLLECTION_UNSPECIFIED &&
             cap.linkCollection != linkCollection) {
    return false;
  }
  if (usage != 0 && (usage < cap.usageMin || usage > cap.usageMax))
    return false;
  return true;
}

// The union of both records: the Range view always holds the cap's own
// minimum and maximum, which makes NotRange's reserved members mirror
// Usage and DataIndex as Windows fills them.
template <typename Caps> void FillUnion(Caps *out, const CapRecord &cap) {
  out->Range.UsageMin = cap.usageMin;
  out->Range.UsageMax = cap.usageMax;
  out->Range.StringMin = cap.stringMin;
  out->Range.StringMax = cap.stringMax;
  out->Range.DesignatorMin = cap.designatorMin;
  out->Range.DesignatorMax = cap.designatorMax;
  out->Range.DataIndexMin = cap.dataIndexMin;
  out->Range.DataIndexMax = cap.dataIndexMax;
}

template <typename Caps> void FillCommon(Caps *out, const CapRecord &cap) {
  std::memset(out, 0, sizeof *out);
  out->UsagePage = cap.usagePage;
  out->ReportID = cap.reportId;
  out->IsAlias = FALSE;
  out->BitField = cap.bitField;
  out->LinkCollection = cap.linkCollection;
  out->LinkUsage = cap.linkUsage;
  out->LinkUsagePage = cap.linkUsagePage;
  out->IsRange = cap.isRange;
  out->IsStringRange = cap.isStringRange;
  out->IsDesignatorRange = cap.isDesignatorRange;
  out->IsAbsolute = cap.isAbsolute;
  FillUnion(out, cap);
}

void FillValueCaps(HIDP_VALUE_CAPS *out, const CapRecord &cap) {
  FillCommon(out, cap);
  out->HasNull = cap.hasNull;
  out->BitSize = cap.bitSize;
  // A usage range names one field per usage, so Windows counts it as one.
  out->ReportCount = cap.isRange ? 1 : cap.fieldCount;
  out->UnitsExp = cap.unitsExp;
  out->Units = cap.units;
  out->LogicalMin = cap.logicalMin;
  out->LogicalMax = cap.logicalMax;
  out->PhysicalMin = cap.physicalMin;
  out->PhysicalMax = cap.physicalMax;
}

// Since HID API version 2 the first 16 bits of Reserved are ReportCount.
void FillButtonCaps(HIDP_BUTTON_CAPS *out, const CapRecord &cap) {
  FillCommon(out, cap);
  uint16_t reportCount = cap.fieldCount;
  std::memcpy(reinterpret_cast<unsigned char *>(out->Reserved), &reportCount,
              sizeof reportCount);
}

template <typename Caps, typename Fill>
NTSTATUS CollectCaps(HIDP_REPORT_TYPE type, bool buttons, USAGE usagePage,
                     USHORT linkCollection, USAGE usage, Caps *caps,
                     PUSHORT length, PHIDP_PREPARSED_DATA preparsed,
                     Fill fill) {
  const PreparsedHeader *header = ReadPreparsedHeader(preparsed);
  if (!header)
    return HIDP_STATUS_INVALID_PREPARSED_DATA;
  if (!IsReportType(type))
    return HIDP_STATUS_INVALID_REPORT_TYPE;
  uint32_t capacity = caps ? *length : 0;
  uint32_t found = 0;
  const CapRecord *records = GetTypeCaps(header, type);
  for (uint32_t i = 0; i < header->capCount[type]; ++i) {
    const CapRecord &cap = records[i];
    if (cap.isButton != buttons ||
        !MatchesCapFilter(cap, usagePage, linkCollection, usage))
      continue;
    if (found < capacity)
      fill(&caps[found], cap);
    ++found;
  }
  *length = static_cast<USHORT>(found);
  if (found == 0)
    return HIDP_STATUS_USAGE_NOT_FOUND;
  return found > capacity ? HIDP_STATUS_BUFFER_TOO_SMALL : HIDP_STATUS_SUCCESS;
}

} // namespace

NTSTATUS GetCaps(PHIDP_PREPARSED_DATA preparsed, PHIDP_CAPS caps) {
  const PreparsedHeader *header = ReadPreparsedHeader(preparsed);
  if (!header)
    return HIDP_STATUS_INVALID_PREPARSED_DATA;
  std::memset(caps, 0, sizeof *caps);
  caps->Usage = header->usage;
  caps->UsagePage = header->usagePage;
  caps->InputReportByteLength = header->reportByteLength[HidP_Input];
  caps->OutputReportByteLength = header->reportByteLength[HidP_Output];
  caps->FeatureReportByteLength = header->reportByteLength[HidP_Feature];
  caps->NumberLinkCollectionNodes = header->nodeCount;
  caps->NumberInputButtonCaps = header->buttonCapCount[HidP_Input];
  caps->NumberInputValueCaps = header->valueCapCount[HidP_Input];
  caps->NumberInputDataIndices = header->dataIndexCount[HidP_Input];
  caps->NumberOutputButtonCaps = header->buttonCapCount[HidP_Output];
  caps->NumberOutputValueCaps = header->valueCapCount[HidP_Output];
  caps->NumberOutputDataIndices = header->dataIndexCount[HidP_Output];
  caps->NumberFeatureButtonCaps = header->buttonCapCount[HidP_Feature];
  caps->NumberFeatureValueCaps = header->valueCapCount[HidP_Feature];
  caps->NumberFeatureDataIndices = header->dataIndexCount[HidP_Feature];
  return HIDP_STATUS_SUCCESS;
}

NTSTATUS GetSpecificValueCaps(HIDP_REPORT_TYPE type, USAGE usagePage,
                              USHORT linkCollection, USAGE usage,
                              PHIDP_VALUE_CAPS caps, PUSHORT length,
                              PHIDP_PREPARSED_DATA preparsed) {
  return CollectCaps(type, false, usagePage, linkCollection, usage, caps,
                     length, preparsed, FillValueCaps);
}

NTSTATUS GetValueCaps(HIDP_REPORT_TYPE type, PHIDP_VALUE_CAPS caps,
                      PUSHORT length, PHIDP_PREPARSED_DATA preparsed) {
  return GetSpecificValueCaps(type, 0, 0, 0, caps, length, preparsed);
}

NTSTATUS GetSpecificButtonCaps(HIDP_REPORT_TYPE type, USAGE usagePage,
                               USHORT linkCollection, USAGE usage,
                               PHIDP_BUTTON_CAPS caps, PUSHORT length,
                               PHIDP_PREPARSED_DATA preparsed) {
  return CollectCaps(type, true, usagePage, linkCollection, usage, caps, length,
                     preparsed, FillButtonCaps);
}

NTSTATUS GetButtonCaps(HIDP_REPORT_TYPE type, PHIDP_BUTTON_CAPS caps,
                       PUSHORT length, PHIDP_PREPARSED_DATA preparsed) {
  return GetSpecificButtonCaps(type, 0, 0, 0, caps, length, preparsed);
}

NTSTATUS GetLinkCollectionNodes(PHIDP_LINK_COLLECTION_NODE nodes, PULONG length,
                                PHIDP_PREPARSED_DATA preparsed) {
  const PreparsedHeader *header = ReadPreparsedHeader(preparsed);
  if (!header)
    return HIDP_STATUS_INVALID_PREPARSED_DATA;
  ULONG capacity = nodes ? *length : 0;
  *length = header->nodeCount;
  if (capacity < header->nodeCount)
    return HIDP_STATUS_BUFFER_TOO_SMALL;
  const NodeRecord *records = GetNodes(header);
  for (uint16_t i = 0; i < header->nodeCount; ++i) {
    const NodeRecord &node = records[i];
    HIDP_LINK_COLLECTION_NODE *out = &nodes[i];
    std::memset(out, 0, sizeof *out);
    out->LinkUsage = node.linkUsage;
    out->LinkUsagePage = node.linkUsagePage;
    out->Parent = node.parent;
    out->NumberOfChildren = node.numberOfChildren;
    out->NextSibling = node.nextSibling;
    out->FirstChild = node.firstChild;
    out->CollectionType = node.collectionType;
    out->IsAlias = 0;
  }
  return HIDP_STATUS_SUCCESS;
}

ULONG MaxDataListLength(HIDP_REPORT_TYPE type, PHIDP_PREPARSED_DATA preparsed) {
  const PreparsedHeader *header = ReadPreparsedHeader(preparsed);
  if (!header || !IsReportType(type))
    return 0;
  uint64_t total = 0;
  const CapRecord *records = GetTypeCaps(header, type);
  for (uint32_t i = 0; i < header->capCount[type]; ++i) {
    const CapRecord &cap = records[i];
    total += (cap.isButton || cap.isRange) ? cap.fieldCount : 1;
  }
  // Windows' count gives every usage of an array all of the array's fields,
  // so a few thousand usages over one long array ask for a list of millions.
  // Every item that GetData returns takes at least one bit of its report of
  // its own (a field of no bits yields none), so the reports' bits together
  // are always enough; for a sane descriptor they are more than the count.
  // One more per cap keeps Windows' count of 1 for a value of no bits.
  uint64_t held = header->capCount[type];
  const ReportRecord *reports = GetReports(header);
  for (uint32_t i = 0; i < header->reportCount; ++i)
    if (reports[i].reportType == type)
      held += reports[i].bits - 8; // the ID byte holds no item
  return static_cast<ULONG>(total < held ? total : held);
}

} // namespace hidparser
