// The published HidP_ names over the parser, for platforms that have no
// HID parsing library of their own.
#include "platform/hid_parser/hid_parser.h"

// Arguments and status pass through unchanged, so any checking of them is the parser's.
NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData,
                      PHIDP_CAPS Capabilities) {
  return hidparser::GetCaps(PreparsedData, Capabilities);
}

// BuildItemCap settles what is a value and what is a button: a variable field of 8 bits is a
// value, a one-bit field or an array is not.
NTSTATUS HidP_GetValueCaps(HIDP_REPORT_TYPE ReportType,
                           PHIDP_VALUE_CAPS ValueCaps, PUSHORT ValueCapsLength,
                           PHIDP_PREPARSED_DATA PreparsedData) {
  return hidparser::GetValueCaps(ReportType, ValueCaps, ValueCapsLength,
                                 PreparsedData);
}

// Page, link collection and usage are all 16-bit integers, so swapping two of them would still
// compile. Their order must match the parser's declaration.
NTSTATUS HidP_GetSpecificValueCaps(HIDP_REPORT_TYPE ReportType, USAGE UsagePage,
                                   USHORT LinkCollection, USAGE Usage,
                                   PHIDP_VALUE_CAPS ValueCaps,
                                   PUSHORT ValueCapsLength,
                                   PHIDP_PREPARSED_DATA PreparsedData) {
  return hidparser::GetSpecificValueCaps(ReportType, UsagePage, LinkCollection,
                                         Usage, ValueCaps, ValueCapsLength,
                                         PreparsedData);
}

// An array of 8-bit key slots belongs with the buttons despite its width, because being an array
// is enough.
NTSTATUS HidP_GetButtonCaps(HIDP_REPORT_TYPE ReportType,
                            PHIDP_BUTTON_CAPS ButtonCaps,
                            PUSHORT ButtonCapsLength,
                            PHIDP_PREPARSED_DATA PreparsedData) {
  return hidparser::GetButtonCaps(ReportType, ButtonCaps, ButtonCapsLength,
                                  PreparsedData);
}

// The three filters keep the same order as in the value variant above.
NTSTATUS HidP_GetSpecificButtonCaps(HIDP_REPORT_TYPE ReportType,
                                    USAGE UsagePage, USHORT LinkCollection,
                                    USAGE Usage, PHIDP_BUTTON_CAPS ButtonCaps,
                                    PUSHORT ButtonCapsLength,
                                    PHIDP_PREPARSED_DATA PreparsedData) {
  return hidparser::GetSpecificButtonCaps(ReportType, UsagePage, LinkCollection,
                                          Usage, ButtonCaps, ButtonCapsLength,
                                          PreparsedData);
}

// Nodes refer to one another by index, with the top-level collection at 0. Children are chained
// from the last declared to the first.
NTSTATUS
HidP_GetLinkCollectionNodes(PHIDP_LINK_COLLECTION_NODE LinkCollectionNodes,
                            PULONG LinkCollectionNodesLength,
                            PHIDP_PREPARSED_DATA PreparsedData) {
  return hidparser::GetLinkCollectionNodes(
      LinkCollectionNodes, LinkCollectionNodesLength, PreparsedData);
}

// The result is a count, not a status, so it must not be tested with the NTSTATUS macros.
ULONG HidP_MaxDataListLength(HIDP_REPORT_TYPE ReportType,
                             PHIDP_PREPARSED_DATA PreparsedData) {
  return hidparser::MaxDataListLength(ReportType, PreparsedData);
}

// Field positions count from the ID byte, so the first field starts at bit 8 even in an unnumbered
// report.
NTSTATUS HidP_GetData(HIDP_REPORT_TYPE ReportType, PHIDP_DATA DataList,
                      PULONG DataLength, PHIDP_PREPARSED_DATA PreparsedData,
                      PCHAR Report, ULONG ReportLength) {
  return hidparser::GetData(ReportType, DataList, DataLength, PreparsedData,
                            Report, ReportLength);
}

// Data indices follow the listed caps, not the declaration order, for variable items: one
// declaring X then Y gives Y the lower index.
NTSTATUS HidP_SetData(HIDP_REPORT_TYPE ReportType, PHIDP_DATA DataList,
                      PULONG DataLength, PHIDP_PREPARSED_DATA PreparsedData,
                      PCHAR Report, ULONG ReportLength) {
  return hidparser::SetData(ReportType, DataList, DataLength, PreparsedData,
                            Report, ReportLength);
}
