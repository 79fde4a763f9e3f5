// Report descriptor -> preparsed data, and the HidP_ operations over it.
// Pure: no I/O, no last-error code. Declared here under hidparser:: so that a
// platform can put its own HidP_ entry points (or fault injection) in front.
#pragma once

#include "vocabulary/hid_platform.h"

namespace hidparser {

// Number of top-level collections in a well-formed descriptor; 0 when the
// descriptor is malformed or has none.
ULONG CountTopLevelCollections(const UCHAR *descriptor, size_t length);

// Parses top-level collection `collection` (0-based) of the descriptor into a
// newly allocated preparsed data (one heap block). Returns ERROR_SUCCESS, or
// a Win32 error code and leaves *preparsed null:
//  - ERROR_INVALID_DATA for a malformed descriptor anywhere in it: a
//    truncated item, Pop on an empty stack, End Collection without a
//    Collection or a collection left open, Report ID 0 or above 255, a
//    field outside every collection, numbered and unnumbered reports in one
//    collection, a report longer than 65535 bytes, Report Size or Count
//    above 65535, more caps, data indices or link nodes than 16 bits count,
//    an unknown global item, a usage range running backwards or across
//    pages;
//  - ERROR_NOT_SUPPORTED for Delimiter items (alias sets);
//  - ERROR_INVALID_PARAMETER for a collection that does not exist;
//  - ERROR_NOT_ENOUGH_MEMORY.
// Long items, reserved item types and reserved local or main tags are
// skipped. `collections`, when given, receives what CountTopLevelCollections
// would answer, from the same walk.
DWORD ParseReportDescriptor(const UCHAR *descriptor, size_t length,
                            ULONG collection, PHIDP_PREPARSED_DATA *preparsed,
                            ULONG *collections = nullptr);

// Every top-level collection in one walk, where ParseReportDescriptor for
// each would walk the whole descriptor once per collection: on
// ERROR_SUCCESS, *collections holds *count preparsed data, collection 0
// first, each as ParseReportDescriptor makes it (null and 0 for a
// descriptor without collections); released with FreeParsedCollections, or
// the collections one by one with FreeParsedDescriptor and the array (one
// malloc block) with std::free.
// The same errors, but ERROR_INVALID_PARAMETER only for null bytes.
DWORD ParseEveryCollection(const UCHAR *descriptor, size_t length,
                           PHIDP_PREPARSED_DATA **collections, ULONG *count);
void FreeParsedCollections(PHIDP_PREPARSED_DATA *collections, ULONG count);

// A copy of what ParseReportDescriptor returned, released the same way;
// ERROR_INVALID_PARAMETER for anything else, or ERROR_NOT_ENOUGH_MEMORY.
DWORD CopyParsedDescriptor(PHIDP_PREPARSED_DATA preparsed,
                           PHIDP_PREPARSED_DATA *copy);

// Releases what ParseReportDescriptor returned; false for anything else.
bool FreeParsedDescriptor(PHIDP_PREPARSED_DATA preparsed);

// Bytes a device transfers for one report of this type and ID, the ID byte
// included (the report's own length, not the type's longest); 0 when the
// collection has no such report.
ULONG GetReportTransferLength(PHIDP_PREPARSED_DATA preparsed,
                              HIDP_REPORT_TYPE type, UCHAR reportId);

// True when the collection's reports carry report IDs.
bool UsesReportIds(PHIDP_PREPARSED_DATA preparsed);

// The HidP_ routines, with Windows' statuses and counts. Where Windows is
// not pinned down they choose:
//  - GetData and SetData answer REPORT_DOES_NOT_EXIST for a report type the
//    collection lacks, and INCOMPATIBLE_REPORT_ID when byte 0 names no
//    report of the type (so 0 in a collection that numbers its reports);
//    GetData leaves *dataLength 0 after every failure but BUFFER_TOO_SMALL.
//  - Values wider than 32 bits travel like value arrays: GetData leaves
//    them out, SetData answers IS_VALUE_ARRAY.
//  - An array field value v names usage v - LogicalMinimum of the item's
//    list; 0 is an empty slot. A usage over several button fields is one
//    control: on when any of its bits is.
NTSTATUS GetCaps(PHIDP_PREPARSED_DATA preparsed, PHIDP_CAPS caps);
NTSTATUS GetValueCaps(HIDP_REPORT_TYPE type, PHIDP_VALUE_CAPS caps,
                      PUSHORT length, PHIDP_PREPARSED_DATA preparsed);
NTSTATUS GetSpecificValueCaps(HIDP_REPORT_TYPE type, USAGE usagePage,
                              USHORT linkCollection, USAGE usage,
                              PHIDP_VALUE_CAPS caps, PUSHORT length,
                              PHIDP_PREPARSED_DATA preparsed);
NTSTATUS GetButtonCaps(HIDP_REPORT_TYPE type, PHIDP_BUTTON_CAPS caps,
                       PUSHORT length, PHIDP_PREPARSED_DATA preparsed);
NTSTATUS GetSpecificButtonCaps(HIDP_REPORT_TYPE type, USAGE usagePage,
                               USHORT linkCollection, USAGE usage,
                               PHIDP_BUTTON_CAPS caps, PUSHORT length,
                               PHIDP_PREPARSED_DATA preparsed);
NTSTATUS GetLinkCollectionNodes(PHIDP_LINK_COLLECTION_NODE nodes, PULONG length,
                                PHIDP_PREPARSED_DATA preparsed);
ULONG MaxDataListLength(HIDP_REPORT_TYPE type, PHIDP_PREPARSED_DATA preparsed);
NTSTATUS GetData(HIDP_REPORT_TYPE type, PHIDP_DATA dataList, PULONG dataLength,
                 PHIDP_PREPARSED_DATA preparsed, PCHAR report,
                 ULONG reportLength);
NTSTATUS SetData(HIDP_REPORT_TYPE type, PHIDP_DATA dataList, PULONG dataLength,
                 PHIDP_PREPARSED_DATA preparsed, PCHAR report,
                 ULONG reportLength);

} // namespace hidparser
