// The current scenario, its call counters, faults and ledger records.
#include "tests/simulated_platform/internal.h"

#include "platform/hid_parser/hid_parser.h"

#include <cstdio>
#include <cstdlib>

namespace simulated {
namespace {

// A test double may keep its scenario in one place: the program cannot
// pass it through the platform's published signatures.
Scenario *current = nullptr;

// Indexed by the Operation value, so the names must stay in the order of that enumeration. Too few
// names would still compile and leave null pointers at the end.
const char *const OPERATION_NAMES[OPERATION_COUNT] = {
    "HidD_GetHidGuid",
    "SetupDiGetClassDevsW",
    "SetupDiEnumDeviceInterfaces",
    "SetupDiGetDeviceInterfaceDetailW",
    "SetupDiDestroyDeviceInfoList",
    "CreateFileW",
    "CloseHandle",
    "GetLastError",
    "SetLastError",
    "HidD_GetAttributes",
    "HidD_GetPreparsedData",
    "HidD_FreePreparsedData",
    "HidD_GetFeature",
    "HidD_SetFeature",
    "HidP_GetCaps",
    "HidP_GetValueCaps",
    "HidP_GetSpecificValueCaps",
    "HidP_GetButtonCaps",
    "HidP_GetSpecificButtonCaps",
    "HidP_GetLinkCollectionNodes",
    "HidP_MaxDataListLength",
    "HidP_GetData",
    "HidP_SetData",
    "AllocateBlock",
    "ReleaseBlock",
    "WriteMessage",
};

// Operations without a failure value; a fault asked of them is ignored.
bool CannotFail(Operation operation) {
  return operation == OP_HidD_GetHidGuid || operation == OP_GetLastError ||
         operation == OP_SetLastError || operation == OP_ReleaseBlock ||
         operation == OP_WriteMessage;
}

} // namespace

const char *OperationName(Operation operation) {
  // Keeps a value outside the table from being used as an index; the ledger checks put the answer
  // straight into their text.
  if (operation < 0 || operation >= OPERATION_COUNT)
    return "?";
  return OPERATION_NAMES[operation];
}

const char *ResourceKindName(ResourceKind kind) {
  switch (kind) {
  case RESOURCE_DEVICE_INFO_SET:
    return "device information set";
  case RESOURCE_HANDLE:
    return "handle";
  case RESOURCE_PREPARSED_DATA:
    return "preparsed data";
  case RESOURCE_HEAP_BLOCK:
    return "heap block";
  }
  return "?";
}

// Only one scenario can be installed at a time, and it stays owned by the caller. The last-error
// code is outside the scenario, so it is reset here to keep one test's code out of the next.
void BeginScenario(Scenario *scenario) {
  if (current != nullptr) {
    std::fprintf(stderr, "simulated platform: a scenario is installed\n");
    std::abort();
  }
  current = scenario;
  StoreLastError(0);
}

void EndScenario() {
  if (current == nullptr)
    return;
  // Whatever the program leaked is already in the ledger; free it so the
  // leak is reported once, by the ledger checks.
  for (const auto &held : current->state.preparsedOwners)
    hidparser::FreeParsedDescriptor(
        reinterpret_cast<PHIDP_PREPARSED_DATA>(held.first));
  // The keys are the addresses that malloc returned in AllocateBlock.
  for (const auto &held : current->state.blocks)
    std::free(reinterpret_cast<void *>(held.first));
  // The tables now name freed memory, so they are emptied. The ledger and the violations stay, and
  // the checks can still be run after the scenario has ended.
  current->state.preparsedOwners.clear();
  current->state.blocks.clear();
  current = nullptr;
}

Scenario *CurrentScenario() {
  if (current == nullptr) {
    std::fprintf(stderr, "simulated platform: called outside a scenario\n");
    std::abort();
  }
  return current;
}

const Fault *EnterCall(Operation operation) {
  Scenario *scenario = CurrentScenario();
  // Raised before use, so a counter that stands at 0 makes this call number 1, the number that a
  // fault must name to hit it.
  unsigned call = ++scenario->calls[operation];
  LedgerEntry entry;
  entry.kind = ENTRY_CALL;
  entry.operation = operation;
  entry.call = call;
  const Fault *found = nullptr;
  // The first fault that matches both operation and number wins. The result points into the
  // scenario's list, which must not change while the operation still uses it.
  for (const Fault &fault : scenario->faults) {
    if (CannotFail(operation))
      break;
    if (fault.operation == operation && fault.call == call) {
      found = &fault;
      break;
    }
  }
  entry.faulted = found != nullptr && found->kind == FAULT_FAIL;
  // WriteMessage is counted but adds only its message entry. A call entry in front of that would
  // make CheckMessageRightAfter report each message as preceded by another call.
  if (operation != OP_WriteMessage)
    scenario->ledger.push_back(entry);
  return found;
}

void RecordAcquire(Operation operation, ResourceKind kind, uintptr_t id,
                   size_t size) {
  LedgerEntry entry;
  entry.kind = ENTRY_ACQUIRE;
  entry.operation = operation;
  entry.resource = kind;
  entry.id = id;
  entry.size = size;
  CurrentScenario()->ledger.push_back(entry);
}

void RecordRelease(Operation operation, ResourceKind kind, uintptr_t id,
                   bool live) {
  LedgerEntry entry;
  entry.kind = ENTRY_RELEASE;
  entry.operation = operation;
  entry.resource = kind;
  entry.id = id;
  // The operation passes in what its own table said. CheckReleases turns a false value into a
  // problem, and FindHeldResources ignores such a release.
  entry.live = live;
  CurrentScenario()->ledger.push_back(entry);
}

void RecordViolation(const std::string &what) {
  // Violations are kept apart from the ledger and do not stop the operation; they surface when
  // CheckViolations lists them.
  CurrentScenario()->violations.push_back(what);
}

} // namespace simulated
