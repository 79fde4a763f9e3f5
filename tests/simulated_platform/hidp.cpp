// The HidP_ operations: the real parser behind fault injection. Like
// Windows, none of them touches the last-error code.
#include "tests/simulated_platform/internal.h"

#include "platform/hid_parser/hid_parser.h"

#include <vector>

namespace {

using namespace simulated;

// What every HidP_ operation does first: counts the call, then refuses it
// when a failure is injected (its status) or the preparsed data is not one
// this platform handed out and still holds (a released one is reported
// instead of being read after its release). *callFault: the call's fault.
bool AdmitCall(Operation operation, PHIDP_PREPARSED_DATA preparsed,
               NTSTATUS *refusal, const Fault **callFault = nullptr) {
  // Comes before both refusals, so that refused calls are numbered and appear in the ledger like
  // the others.
  const Fault *fault = EnterCall(operation);
  if (callFault != nullptr)
    *callFault = fault;
  // An injected failure is decided before ownership, so such a call is not recorded as a violation
  // even if its preparsed data is not held.
  if (fault != nullptr && fault->kind == FAULT_FAIL) {
    *refusal = fault->status;
    return false;
  }
  // Compares the address only and does not read through the pointer. The table is filled by
  // HidD_GetPreparsedData and emptied by HidD_FreePreparsedData, so null or data from elsewhere is
  // not found either.
  const auto &owners = CurrentScenario()->state.preparsedOwners;
  if (owners.count(reinterpret_cast<uintptr_t>(preparsed)) == 1)
    return true;
  RecordViolation(std::string(OperationName(operation)) +
                  ": preparsed data not held");
  *refusal = HIDP_STATUS_INVALID_PREPARSED_DATA;
  return false;
}

// A partial write is not a refusal: AdmitCall lets the call through, and the altered result is
// made after the parser has run.
bool WritesPartly(const Fault *fault) {
  return fault != nullptr && fault->kind == FAULT_PARTIAL_WRITE;
}

// Puts back the upper members of each view that is not a range, as they
// were before the query wrote them.
void RestoreUnwrittenMembers(const std::vector<HIDP_VALUE_CAPS> &before,
                             PHIDP_VALUE_CAPS caps, USHORT count) {
  // `before` is as long as the array the caller offered, while `count` is what the query filled
  // in. With 4 offered and 2 filled, 2 records are treated. Without the fault `before` is empty
  // and the loop does nothing.
  for (USHORT i = 0; i < count && i < before.size(); ++i) {
    // The Range and NotRange views share their storage, and the upper members of Range lie where
    // NotRange has reserved ones. Putting the old values back shows up a caller that reads
    // UsageMax without testing IsRange first.
    if (!caps[i].IsRange) {
      caps[i].Range.UsageMax = before[i].Range.UsageMax;
      caps[i].Range.DataIndexMax = before[i].Range.DataIndexMax;
    }
    // Strings and designators have flags of their own, so one record may be a range in one respect
    // and a single value in another.
    if (!caps[i].IsStringRange)
      caps[i].Range.StringMax = before[i].Range.StringMax;
    if (!caps[i].IsDesignatorRange)
      caps[i].Range.DesignatorMax = before[i].Range.DesignatorMax;
  }
}

// Copies the caller's array at its offered length. It must run before the query, which overwrites
// both the records and the count. An empty result means that there is nothing to put back.
std::vector<HIDP_VALUE_CAPS> SaveRecords(const Fault *fault,
                                         PHIDP_VALUE_CAPS caps, PUSHORT count) {
  if (!WritesPartly(fault) || caps == nullptr || count == nullptr)
    return {};
  return std::vector<HIDP_VALUE_CAPS>(caps, caps + *count);
}

} // namespace

NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData,
                      PHIDP_CAPS Capabilities) {
  // The starting value is not returned from here: AdmitCall sets the refusal on each path where it
  // answers false. The other wrappers use it the same way.
  NTSTATUS refusal = HIDP_STATUS_SUCCESS;
  if (!AdmitCall(OP_HidP_GetCaps, PreparsedData, &refusal))
    return refusal;
  return hidparser::GetCaps(PreparsedData, Capabilities);
}

NTSTATUS HidP_GetValueCaps(HIDP_REPORT_TYPE ReportType,
                           PHIDP_VALUE_CAPS ValueCaps, PUSHORT ValueCapsLength,
                           PHIDP_PREPARSED_DATA PreparsedData) {
  NTSTATUS refusal = HIDP_STATUS_SUCCESS;
  if (!AdmitCall(OP_HidP_GetValueCaps, PreparsedData, &refusal))
    return refusal;
  // The parser fills the array and the count directly. No fault kind other than an outright
  // failure has an effect on this query.
  return hidparser::GetValueCaps(ReportType, ValueCaps, ValueCapsLength,
                                 PreparsedData);
}

NTSTATUS HidP_GetSpecificValueCaps(HIDP_REPORT_TYPE ReportType, USAGE UsagePage,
                                   USHORT LinkCollection, USAGE Usage,
                                   PHIDP_VALUE_CAPS ValueCaps,
                                   PUSHORT ValueCapsLength,
                                   PHIDP_PREPARSED_DATA PreparsedData) {
  // Taken from AdmitCall because this query also acts on FAULT_PARTIAL_WRITE and FAULT_FEWER_CAPS,
  // which do not refuse the call.
  const Fault *fault = nullptr;
  NTSTATUS refusal = HIDP_STATUS_SUCCESS;
  if (!AdmitCall(OP_HidP_GetSpecificValueCaps, PreparsedData, &refusal, &fault))
    return refusal;
  const std::vector<HIDP_VALUE_CAPS> before =
      SaveRecords(fault, ValueCaps, ValueCapsLength);
  NTSTATUS status = hidparser::GetSpecificValueCaps(
      ReportType, UsagePage, LinkCollection, Usage, ValueCaps, ValueCapsLength,
      PreparsedData);
  // Only a successful query is treated, using the count that it wrote. This has to happen before
  // that count is lowered below.
  if (status == HIDP_STATUS_SUCCESS)
    RestoreUnwrittenMembers(before, ValueCaps, *ValueCapsLength);
  // Lowers the reported count only; the records past it stay in the caller's array. If the query
  // finds 5 and the fault says 2, the caller is told 2, whereas a fault count of 7 leaves the 5 as
  // it is.
  if (fault != nullptr && fault->kind == FAULT_FEWER_CAPS &&
      status == HIDP_STATUS_SUCCESS && *ValueCapsLength > fault->count)
    *ValueCapsLength = fault->count;
  return status;
}

NTSTATUS HidP_GetButtonCaps(HIDP_REPORT_TYPE ReportType,
                            PHIDP_BUTTON_CAPS ButtonCaps,
                            PUSHORT ButtonCapsLength,
                            PHIDP_PREPARSED_DATA PreparsedData) {
  NTSTATUS refusal = HIDP_STATUS_SUCCESS;
  if (!AdmitCall(OP_HidP_GetButtonCaps, PreparsedData, &refusal))
    return refusal;
  return hidparser::GetButtonCaps(ReportType, ButtonCaps, ButtonCapsLength,
                                  PreparsedData);
}

NTSTATUS HidP_GetSpecificButtonCaps(HIDP_REPORT_TYPE ReportType,
                                    USAGE UsagePage, USHORT LinkCollection,
                                    USAGE Usage, PHIDP_BUTTON_CAPS ButtonCaps,
                                    PUSHORT ButtonCapsLength,
                                    PHIDP_PREPARSED_DATA PreparsedData) {
  // Unlike the value query above, this one does not ask for the fault, so only an injected failure
  // changes its outcome.
  NTSTATUS refusal = HIDP_STATUS_SUCCESS;
  if (!AdmitCall(OP_HidP_GetSpecificButtonCaps, PreparsedData, &refusal))
    return refusal;
  return hidparser::GetSpecificButtonCaps(ReportType, UsagePage, LinkCollection,
                                          Usage, ButtonCaps, ButtonCapsLength,
                                          PreparsedData);
}

NTSTATUS
HidP_GetLinkCollectionNodes(PHIDP_LINK_COLLECTION_NODE LinkCollectionNodes,
                            PULONG LinkCollectionNodesLength,
                            PHIDP_PREPARSED_DATA PreparsedData) {
  NTSTATUS refusal = HIDP_STATUS_SUCCESS;
  if (!AdmitCall(OP_HidP_GetLinkCollectionNodes, PreparsedData, &refusal))
    return refusal;
  // The parser is given the caller's length pointer itself, so the length that the caller sees
  // afterwards is the parser's.
  return hidparser::GetLinkCollectionNodes(
      LinkCollectionNodes, LinkCollectionNodesLength, PreparsedData);
}

ULONG HidP_MaxDataListLength(HIDP_REPORT_TYPE ReportType,
                             PHIDP_PREPARSED_DATA PreparsedData) {
  NTSTATUS refusal = HIDP_STATUS_SUCCESS;
  // This operation returns a length and has no status to give, so the refusal is dropped and both
  // an injected failure and data that is not held come out as 0.
  if (!AdmitCall(OP_HidP_MaxDataListLength, PreparsedData, &refusal))
    return 0;
  return hidparser::MaxDataListLength(ReportType, PreparsedData);
}

NTSTATUS HidP_GetData(HIDP_REPORT_TYPE ReportType, PHIDP_DATA DataList,
                      PULONG DataLength, PHIDP_PREPARSED_DATA PreparsedData,
                      PCHAR Report, ULONG ReportLength) {
  const Fault *fault = nullptr;
  NTSTATUS refusal = HIDP_STATUS_SUCCESS;
  if (!AdmitCall(OP_HidP_GetData, PreparsedData, &refusal, &fault))
    return refusal;
  // A success that found nothing: the length is set to 0, and neither DataList nor the report is
  // looked at. The caller has to cope with a report that lacks the data it expects.
  if (fault != nullptr && fault->kind == FAULT_EMPTY_DATA) {
    *DataLength = 0;
    return HIDP_STATUS_SUCCESS;
  }
  return hidparser::GetData(ReportType, DataList, DataLength, PreparsedData,
                            Report, ReportLength);
}

NTSTATUS HidP_SetData(HIDP_REPORT_TYPE ReportType, PHIDP_DATA DataList,
                      PULONG DataLength, PHIDP_PREPARSED_DATA PreparsedData,
                      PCHAR Report, ULONG ReportLength) {
  // Only FAULT_FAIL matters here. Since AdmitCall refuses before the parser runs, a failed call
  // leaves the report buffer unchanged.
  NTSTATUS refusal = HIDP_STATUS_SUCCESS;
  if (!AdmitCall(OP_HidP_SetData, PreparsedData, &refusal))
    return refusal;
  return hidparser::SetData(ReportType, DataList, DataLength, PreparsedData,
                            Report, ReportLength);
}
