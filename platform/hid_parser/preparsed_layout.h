// What a preparsed data holds: one heap block with a header, the caps of the
// three report types, the link collection nodes and one record per report.
#pragma once

#include "vocabulary/hid_platform.h"

#include <cstdint>

namespace hidparser {

const int REPORT_TYPES = 3; // HidP_Input, HidP_Output, HidP_Feature

// One capability as the HidP_ queries and the report accessors need it.
struct CapRecord {
  uint8_t reportType;
  uint8_t reportId;
  bool isButton; // Array, or Variable with Report Size 1
  bool isArray;
  bool isRange;
  bool isStringRange;
  bool isDesignatorRange;
  bool isAbsolute;
  bool hasNull;
  uint16_t usagePage;
  uint16_t usageMin; // the usage itself when not a range
  uint16_t usageMax;
  uint16_t stringMin, stringMax;
  uint16_t designatorMin, designatorMax;
  uint16_t dataIndexMin, dataIndexMax;
  uint16_t bitField;
  uint16_t linkCollection;
  uint16_t linkUsage, linkUsagePage;
  uint16_t bitSize;
  uint16_t fieldCount; // fields this cap owns; an array cap: the item's count
  uint32_t startBit;   // from bit 0 of byte 0 (the report ID slot)
  // Array caps: position of this cap's first usage in the item's usage
  // list, and the field value that names the list's first usage.
  uint32_t arrayOffset;
  int32_t arrayBase;
  int32_t logicalMin, logicalMax;
  int32_t physicalMin, physicalMax;
  uint32_t units;
  uint32_t unitsExp;
};

struct NodeRecord {
  uint16_t linkUsage, linkUsagePage;
  uint16_t parent;
  uint16_t numberOfChildren;
  uint16_t nextSibling;
  uint16_t firstChild;
  uint8_t collectionType;
};

// One report of one type and ID; bits counts the ID byte too.
struct ReportRecord {
  uint8_t reportType;
  uint8_t reportId;
  uint32_t bits;
};

struct PreparsedHeader {
  uint64_t magic;
  uint16_t usage, usagePage;
  bool usesReportIds;
  uint16_t nodeCount;
  uint16_t reportByteLength[REPORT_TYPES];
  uint16_t buttonCapCount[REPORT_TYPES];
  uint16_t valueCapCount[REPORT_TYPES];
  uint16_t dataIndexCount[REPORT_TYPES];
  uint32_t capFirst[REPORT_TYPES]; // into the cap array
  uint32_t capCount[REPORT_TYPES];
  uint32_t reportCount;
  uint32_t capsOffset, nodesOffset, reportsOffset; // bytes from the block start
};

const uint64_t PREPARSED_MAGIC = 0x5476724848494450ull; // "TvrHHIDP"

// The header of a live preparsed data, or null for anything else.
const PreparsedHeader *ReadPreparsedHeader(PHIDP_PREPARSED_DATA preparsed);

inline const CapRecord *GetTypeCaps(const PreparsedHeader *header,
                                    HIDP_REPORT_TYPE type) {
  const char *base = reinterpret_cast<const char *>(header);
  return reinterpret_cast<const CapRecord *>(base + header->capsOffset) +
         header->capFirst[type];
}

inline const NodeRecord *GetNodes(const PreparsedHeader *header) {
  const char *base = reinterpret_cast<const char *>(header);
  return reinterpret_cast<const NodeRecord *>(base + header->nodesOffset);
}

inline const ReportRecord *GetReports(const PreparsedHeader *header) {
  const char *base = reinterpret_cast<const char *>(header);
  return reinterpret_cast<const ReportRecord *>(base + header->reportsOffset);
}

inline bool IsReportType(HIDP_REPORT_TYPE type) {
  return type == HidP_Input || type == HidP_Output || type == HidP_Feature;
}

// A cap's data indices, and whether HidP_GetData/SetData reach it: values
// of several fields under one usage (value arrays) and values wider than a
// data item's 32 bits are left to the value-array routines.
inline bool IsValueArray(const CapRecord &cap) {
  return !cap.isButton &&
         ((!cap.isRange && cap.fieldCount > 1) || cap.bitSize > 32);
}

inline uint32_t CountUsages(const CapRecord &cap) {
  return static_cast<uint32_t>(cap.usageMax - cap.usageMin) + 1;
}

} // namespace hidparser
