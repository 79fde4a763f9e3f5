// Report descriptor -> preparsed data, and the HidP_ operations over it.
// Pure: no I/O, no last-error code. Declared here under hidparser:: so that a
// platform can put its own HidP_ entry points (or fault injection) in front.
#pragma once

#include "device/hid_platform.h"

namespace hidparser {

// Number of top-level collections in a well-formed descriptor; 0 when the
// descriptor is malformed or has none.
ULONG CountTopLevelCollections(const UCHAR *descriptor, size_t length);

// Parses top-level collection `collection` (0-based) of the descriptor into a
// newly allocated preparsed data. Returns ERROR_SUCCESS, or a Win32 error
// code (ERROR_INVALID_DATA for a malformed descriptor, ERROR_NOT_FOUND-like
// ERROR_INVALID_PARAMETER for a collection that does not exist,
// ERROR_NOT_ENOUGH_MEMORY) and leaves *preparsed null.
DWORD ParseReportDescriptor(const UCHAR *descriptor, size_t length,
                            ULONG collection, PHIDP_PREPARSED_DATA *preparsed);

// Releases what ParseReportDescriptor returned; false for anything else.
bool FreeParsedDescriptor(PHIDP_PREPARSED_DATA preparsed);

// True for a live preparsed data made by ParseReportDescriptor.
bool IsParsedDescriptor(PHIDP_PREPARSED_DATA preparsed);

// Bytes a device transfers for one report of this type and ID, the ID byte
// included (the report's own length, not the type's longest); 0 when the
// collection has no such report.
ULONG GetReportTransferLength(PHIDP_PREPARSED_DATA preparsed,
                              HIDP_REPORT_TYPE type, UCHAR reportId);

// True when the collection's reports carry report IDs.
bool UsesReportIds(PHIDP_PREPARSED_DATA preparsed);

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
