// Packs one collection's caps, nodes and reports into the single heap block
// that callers hold as PHIDP_PREPARSED_DATA, and answers questions about it.
#include "platform/hid_parser/hid_parser.h"
#include "platform/hid_parser/parser_inspection.h"

#include "platform/hid_parser/descriptor_parser.h"

#include <cstdlib>
#include <cstring>

namespace hidparser {

namespace {

// Turns what WalkDescriptor gathers about a collection into one malloc block: a header, then the
// caps grouped by report type, the nodes and the reports. The header locates the sections by byte
// offsets instead of pointers, so a block can be copied whole and released with a single free. The
// functions that take a preparsed data go through ReadPreparsedHeader, which checks the tag before
// anything else is read. The parsing functions release their builds whether or not packing
// succeeded, and hand out blocks only on success.
size_t AlignSize(size_t size) { return (size + 7) & ~static_cast<size_t>(7); }

// Gives 0 when the type has no report, which CheckReport answers with REPORT_DOES_NOT_EXIST. The
// bits include the ID byte and round up: 8 + 12 = 20 bits take 3 bytes. The cast relies on the
// parser refusing reports longer than 65535 bytes.
uint16_t ComputeReportByteLength(const CollectionBuild &build, int type) {
  uint32_t longest = 0;
  for (size_t i = 0; i < build.reports.count; ++i) {
    const ReportRecord &r = build.reports.items[i];
    if (r.reportType == type && r.bits > longest)
      longest = r.bits;
  }
  return static_cast<uint16_t>((longest + 7) / 8);
}

// Copies the build and leaves it to the caller to release; null means that malloc failed. The
// build must hold at least one node, because node 0 supplies the header's usage.
PreparsedHeader *PackBuild(const CollectionBuild &build) {
  size_t capTotal = 0;
  for (int t = 0; t < REPORT_TYPES; ++t)
    capTotal += build.caps[t].count;
  // Each section starts at a multiple of 8 (13 rounds up to 16, 16 stays 16), so that its records
  // can be read in place through a cast.
  size_t capsOffset = AlignSize(sizeof(PreparsedHeader));
  size_t nodesOffset = AlignSize(capsOffset + capTotal * sizeof(CapRecord));
  size_t reportsOffset =
      AlignSize(nodesOffset + build.nodes.count * sizeof(NodeRecord));
  // CopyParsedDescriptor works out this size again from the header, so the reports have to remain
  // the last section.
  size_t size = reportsOffset + build.reports.count * sizeof(ReportRecord);
  void *block = std::malloc(size);
  if (!block)
    return nullptr;
  // The cap counters below are only incremented and usesReportIds is only ever set to true, so
  // both need the zeroed block.
  std::memset(block, 0, size);

  PreparsedHeader *header = static_cast<PreparsedHeader *>(block);
  char *base = static_cast<char *>(block);
  header->magic = PREPARSED_MAGIC;
  header->usage = build.nodes.items[0].linkUsage;
  header->usagePage = build.nodes.items[0].linkUsagePage;
  header->nodeCount = static_cast<uint16_t>(build.nodes.count);
  header->reportCount = static_cast<uint32_t>(build.reports.count);
  header->capsOffset = static_cast<uint32_t>(capsOffset);
  header->nodesOffset = static_cast<uint32_t>(nodesOffset);
  header->reportsOffset = static_cast<uint32_t>(reportsOffset);
  for (size_t i = 0; i < build.reports.count; ++i)
    if (build.reports.items[i].reportId != 0)
      header->usesReportIds = true;

  CapRecord *caps = reinterpret_cast<CapRecord *>(base + capsOffset);
  uint32_t first = 0;
  for (int t = 0; t < REPORT_TYPES; ++t) {
    const GrowList<CapRecord> &list = build.caps[t];
    // With 3 input, 0 output and 2 feature caps, capFirst becomes 0, 3, 3; GetTypeCaps adds it to
    // the start of the cap array.
    header->capFirst[t] = first;
    header->capCount[t] = static_cast<uint32_t>(list.count);
    header->reportByteLength[t] = ComputeReportByteLength(build, t);
    header->dataIndexCount[t] = static_cast<uint16_t>(build.dataIndices[t]);
    for (size_t i = 0; i < list.count; ++i) {
      caps[first + i] = list.items[i];
      if (list.items[i].isButton)
        header->buttonCapCount[t]++;
      else
        header->valueCapCount[t]++;
    }
    first += static_cast<uint32_t>(list.count);
  }
  if (build.nodes.count)
    std::memcpy(base + nodesOffset, build.nodes.items,
                build.nodes.count * sizeof(NodeRecord));
  if (build.reports.count)
    std::memcpy(base + reportsOffset, build.reports.items,
                build.reports.count * sizeof(ReportRecord));
  return header;
}

} // namespace

// Reads the tag through the pointer, so a pointer that is not null must refer to readable memory.
const PreparsedHeader *ReadPreparsedHeader(PHIDP_PREPARSED_DATA preparsed) {
  if (!preparsed)
    return nullptr;
  const PreparsedHeader *header =
      reinterpret_cast<const PreparsedHeader *>(preparsed);
  return header->magic == PREPARSED_MAGIC ? header : nullptr;
}

ULONG CountTopLevelCollections(const UCHAR *descriptor, size_t length) {
  CollectionBuild kept;
  uint32_t collections = 0;
  // The status is dropped here, so the 0 for a malformed descriptor has to come from the count
  // that the walk leaves.
  WalkDescriptor(descriptor, length, UINT32_MAX, &kept, &collections);
  ReleaseBuild(&kept);
  return collections;
}

DWORD ParseReportDescriptor(const UCHAR *descriptor, size_t length,
                            ULONG collection, PHIDP_PREPARSED_DATA *preparsed,
                            ULONG *counted) {
  *preparsed = nullptr;
  if (counted)
    *counted = 0;
  // A null descriptor passes only with length 0, as an empty one.
  if (!descriptor && length)
    return ERROR_INVALID_PARAMETER;
  CollectionBuild kept;
  uint32_t collections = 0;
  DWORD status =
      WalkDescriptor(descriptor, length, collection, &kept, &collections);
  // Stored before the range check, so a caller asking for collection 2 of 2 gets the error and
  // still learns the count.
  if (counted)
    *counted = collections;
  // Has to come before PackBuild, which reads node 0 without checking that there is one.
  if (status == ERROR_SUCCESS && collection >= collections)
    status = ERROR_INVALID_PARAMETER;
  if (status == ERROR_SUCCESS) {
    PreparsedHeader *header = PackBuild(kept);
    if (header)
      *preparsed = reinterpret_cast<PHIDP_PREPARSED_DATA>(header);
    else
      status = ERROR_NOT_ENOUGH_MEMORY;
  }
  ReleaseBuild(&kept);
  return status;
}

DWORD ParseEveryCollection(const UCHAR *descriptor, size_t length,
                           PHIDP_PREPARSED_DATA **collections, ULONG *count) {
  *collections = nullptr;
  *count = 0;
  if (!descriptor && length)
    return ERROR_INVALID_PARAMETER;
  CollectionBuild kept;
  GrowList<CollectionBuild> every;
  InitializeList(&every);
  uint32_t walked = 0;
  DWORD status =
      WalkDescriptor(descriptor, length, UINT32_MAX, &kept, &walked, &every);
  ReleaseBuild(&kept);
  PHIDP_PREPARSED_DATA *list = nullptr;
  // Without collections the list stays null and the call succeeds; calloc for 0 entries may return
  // null, which would pass for a lack of memory.
  if (status == ERROR_SUCCESS && walked > 0) {
    list = static_cast<PHIDP_PREPARSED_DATA *>(
        std::calloc(walked, sizeof(PHIDP_PREPARSED_DATA)));
    if (!list)
      status = ERROR_NOT_ENOUGH_MEMORY;
  }
  for (uint32_t i = 0; status == ERROR_SUCCESS && i < walked; ++i) {
    PreparsedHeader *header = PackBuild(every.items[i]);
    if (!header) {
      // Only the first i entries are filled. This frees them and the array, and the changed status
      // ends the loop.
      FreeParsedCollections(list, i);
      list = nullptr;
      status = ERROR_NOT_ENOUGH_MEMORY;
    } else {
      list[i] = reinterpret_cast<PHIDP_PREPARSED_DATA>(header);
    }
  }
  ReleaseBuilds(&every);
  if (status == ERROR_SUCCESS) {
    *collections = list;
    *count = walked;
  }
  return status;
}

void FreeParsedCollections(PHIDP_PREPARSED_DATA *collections, ULONG count) {
  for (ULONG i = 0; collections && i < count; ++i)
    FreeParsedDescriptor(collections[i]);
  std::free(collections);
}

// A plain byte copy is enough, as the offsets count from the block's own start. The tag is copied
// too, so FreeParsedDescriptor accepts the copy.
DWORD CopyParsedDescriptor(PHIDP_PREPARSED_DATA preparsed,
                           PHIDP_PREPARSED_DATA *copy) {
  *copy = nullptr;
  const PreparsedHeader *header = ReadPreparsedHeader(preparsed);
  if (!header)
    return ERROR_INVALID_PARAMETER;
  // The reports come last in the block (PackBuild).
  size_t size =
      header->reportsOffset + header->reportCount * sizeof(ReportRecord);
  void *block = std::malloc(size);
  if (!block)
    return ERROR_NOT_ENOUGH_MEMORY;
  std::memcpy(block, header, size);
  *copy = static_cast<PHIDP_PREPARSED_DATA>(block);
  return ERROR_SUCCESS;
}

bool FreeParsedDescriptor(PHIDP_PREPARSED_DATA preparsed) {
  if (!ReadPreparsedHeader(preparsed))
    return false;
  // The tag tells preparsed data from other memory, not a released block
  // from a live one: that takes a table of what was handed out, which a
  // platform keeps (platform/linux does). Spoil it all the same.
  reinterpret_cast<PreparsedHeader *>(preparsed)->magic = 0;
  std::free(preparsed);
  return true;
}

bool IsParsedDescriptor(PHIDP_PREPARSED_DATA preparsed) {
  return ReadPreparsedHeader(preparsed) != nullptr;
}

// Unlike reportByteLength, this measures the one report asked for. ID 0 finds the report of a
// collection without report IDs.
ULONG GetReportTransferLength(PHIDP_PREPARSED_DATA preparsed,
                              HIDP_REPORT_TYPE type, UCHAR reportId) {
  const PreparsedHeader *header = ReadPreparsedHeader(preparsed);
  if (!header || !IsReportType(type))
    return 0;
  const ReportRecord *reports = GetReports(header);
  for (uint32_t i = 0; i < header->reportCount; ++i)
    if (reports[i].reportType == type && reports[i].reportId == reportId)
      return (reports[i].bits + 7) / 8;
  return 0;
}

// Also false when the argument is not a preparsed data.
bool UsesReportIds(PHIDP_PREPARSED_DATA preparsed) {
  const PreparsedHeader *header = ReadPreparsedHeader(preparsed);
  return header && header->usesReportIds;
}

} // namespace hidparser
