/*
 * Predicts the output and exit code of a run with one injected failure from the ledger of the same
 * run without failures. ListInjectionPoints turns the ledger's calls into faults. ExpectFaultedRun
 * places a point in discovery or in the task after it, gets a message and a Continuation from the
 * outcome function for that phase, and joins the clean messages before the call, the failure's
 * message and the clean messages from where the run resumes. Positions are indexes into the clean
 * ledger, so that scenario must not change between the two steps.
 */
#include "tests/sweep/sweep_expectations.h"

#include "platform/hid_parser/hid_parser.h"
#include "vocabulary/runtime_seam.h"

#include <cstdarg>
#include <cwchar>

namespace sweep {
namespace {

using namespace simulated;

// Injected failures carry codes no clean run produces.
const DWORD INJECTED_ERROR = ERROR_IO_DEVICE;
const NTSTATUS INJECTED_STATUS = HIDP_STATUS_INTERNAL_ERROR;

// A failing HidP_ call leaves the thread's last-error code alone, and so
// does every successful call before it: in these runs the code it prints
// is still the one that the size query of the interface found left.
const DWORD CODE_BEFORE_HIDP = ERROR_INSUFFICIENT_BUFFER;

// The largest size_t, which no ledger index reaches. Adding 1 wraps it to 0, so it has to be
// tested before any arithmetic.
const size_t NOWHERE = static_cast<size_t>(-1);

// vswprintf returns a negative number when the text does not fit, instead of the length needed.
// Anything over 511 characters therefore becomes "?" and shows up as a mismatch in the sweep.
std::wstring Format(const wchar_t *format, ...) {
  wchar_t text[512];
  va_list arguments;
  va_start(arguments, format);
  int written =
      std::vswprintf(text, sizeof text / sizeof text[0], format, arguments);
  va_end(arguments);
  return written < 0 ? std::wstring(L"?") : std::wstring(text);
}

// Shared by discovery and both tasks that read capabilities. The cast matches `%d`, as DWORD is
// unsigned.
std::wstring CapabilitiesInfoMessage(DWORD code) {
  return Format(L"Could not get information about the device's "
                L"capabilities! Error code is %d.\n",
                static_cast<int>(code));
}

std::wstring CapabilitiesParseMessage(DWORD code) {
  return Format(
      L"Could not parse the device's capabilities! Error code is %d.\n",
      static_cast<int>(code));
}

std::wstring FeatureReadMessage(int reportId, DWORD code) {
  return Format(
      L"Could not get the device's feature report %d! Error code is %d.\n",
      reportId, static_cast<int>(code));
}

std::wstring FeatureDataMessage(int reportId, DWORD code) {
  return Format(L"Could not get the device's feature report %d data! Error "
                L"code is %d.\n",
                reportId, static_cast<int>(code));
}

// The kind matters: destroying a set, for example, leaves a release entry with the same operation
// beside its call entry.
bool IsCall(const LedgerEntry &entry, Operation operation) {
  return entry.kind == ENTRY_CALL && entry.operation == operation;
}

// The clean run's shape: where discovery ends and which member it took.
struct LedgerMap {
  size_t destroy = NOWHERE; // SetupDiDestroyDeviceInfoList's call
  // Ledger positions of the enumeration calls, in order, so entry k belongs to member k. A search
  // that finds nothing adds one more for the call that ends the list.
  std::vector<size_t> enumerations;
  bool found = false;
  // Index of the interface taken; it means something only when `found` is true.
  unsigned matched = 0;
};

// Reads the result of discovery off the handles. With a keyboard before the outlet there are two
// enumerations; the keyboard's handle is closed again and the outlet's stays open, so `matched` is
// 2 - 1 = 1. With no outlet the opens and closes cancel out and `found` stays false.
LedgerMap MapLedger(const Scenario &clean) {
  LedgerMap map;
  const std::vector<LedgerEntry> &ledger = clean.ledger;
  int openHandles = 0;
  for (size_t i = 0; i < ledger.size() && map.destroy == NOWHERE; ++i) {
    const LedgerEntry &entry = ledger[i];
    if (IsCall(entry, OP_SetupDiEnumDeviceInterfaces))
      map.enumerations.push_back(i);
    if (IsCall(entry, OP_SetupDiDestroyDeviceInfoList))
      map.destroy = i;
    if (entry.resource == RESOURCE_HANDLE && entry.kind == ENTRY_ACQUIRE)
      ++openHandles;
    if (entry.resource == RESOURCE_HANDLE && entry.kind == ENTRY_RELEASE)
      --openHandles;
  }
  // Without a destroy call the whole ledger counts as discovery, and loops that start at `destroy`
  // have nothing to visit.
  if (map.destroy == NOWHERE)
    map.destroy = ledger.size();
  // The handle still open when the set goes is the one discovery returns.
  map.found = openHandles > 0;
  if (map.found)
    map.matched = static_cast<unsigned>(map.enumerations.size() - 1);
  return map;
}

// Takes in `from` and leaves out `to`; a `to` beyond the ledger is cut to its end.
std::wstring MessagesBetween(const Scenario &clean, size_t from, size_t to) {
  std::wstring text;
  for (size_t i = from; i < to && i < clean.ledger.size(); ++i)
    if (clean.ledger[i].kind == ENTRY_MESSAGE)
      text += clean.ledger[i].text;
  return text;
}

// The call before `position`, GetLastError aside.
Operation PreviousCall(const Scenario &clean, size_t position) {
  // Tests before it decrements, so the unsigned index stops after 0 without wrapping. The entry at
  // `position` itself is not looked at.
  for (size_t i = position; i-- > 0;) {
    const LedgerEntry &entry = clean.ledger[i];
    if (entry.kind == ENTRY_CALL && entry.operation != OP_GetLastError)
      return entry.operation;
  }
  // Stands for "no earlier call", as it equals no real operation.
  return OPERATION_COUNT;
}

enum Continuation {
  SAME_AS_CLEAN, // a release whose result nobody reads
  // Discovery gives up, and the run prints that no device was found.
  NO_DEVICE,
  // Discovery goes on with the next enumeration.
  NEXT_MEMBER,
  // Nothing more is printed after the failure's message.
  TASK_ENDS,
  // The dump drops the current pass and goes on with the one after it.
  NEXT_CAPABILITY,
  // Becomes an Expectation with `known` false, which fails the sweep.
  NO_RULE,
};

struct Outcome {
  std::wstring message; // "" for a failure that prints nothing
  Continuation then;
};

bool IsRelease(Operation operation) {
  return operation == OP_CloseHandle ||
         operation == OP_HidD_FreePreparsedData ||
         operation == OP_SetupDiDestroyDeviceInfoList ||
         operation == OP_ReleaseBlock;
}

// `member` is the enumeration in progress, and its index appears in most of the messages. Failures
// that set the last-error code print INJECTED_ERROR; a failing HidP_GetCaps sets none, so its
// message carries the older code.
Outcome DiscoveryOutcome(const Scenario &clean, const LedgerMap &map,
                         const InjectionPoint &point, unsigned member) {
  const int index = static_cast<int>(member);
  const int code = static_cast<int>(INJECTED_ERROR);
  switch (point.fault.operation) {
  case OP_SetupDiGetClassDevsW:
    return {L"Could not retrieve device information set!\n", NO_DEVICE};
  case OP_SetupDiEnumDeviceInterfaces:
    // A failed enumeration looks the same as the end of the list, so it has no message of its own.
    return {L"", NO_DEVICE};
  case OP_SetupDiGetDeviceInterfaceDetailW: {
    // Each member asks for the size first, then for the record.
    unsigned ordinal = 0;
    // Counts the detail calls from this member's enumeration up to and including the failing one:
    // 1 is the size query, 2 the record. Counting over the whole ledger would mix in earlier
    // members.
    for (size_t i = map.enumerations[member]; i <= point.position; ++i)
      ordinal += IsCall(clean.ledger[i], OP_SetupDiGetDeviceInterfaceDetailW);
    if (ordinal == 1)
      return {Format(L"Could not retrieve detailed information sructure size "
                     L"for device interface %d! Error code is %d.\n",
                     index, code),
              NEXT_MEMBER};
    return {Format(L"Could not retrieve detailed information for device "
                   L"interface %d! Error code is %d.\n",
                   index, code),
            NEXT_MEMBER};
  }
  case OP_AllocateBlock:
    return {Format(L"Got no memory for detailed information sructure for "
                   L"device interface %d!\n",
                   index),
            NEXT_MEMBER};
  case OP_CreateFileW:
    return {Format(L"Could not open handle to device interface %d! Error "
                   L"code is %d.\n",
                   index, code),
            NEXT_MEMBER};
  case OP_HidD_GetAttributes:
    return {Format(L"Could not get attributes from device interface %d! "
                   L"Error code is %d.\n",
                   index, code),
            NEXT_MEMBER};
  case OP_HidD_GetPreparsedData:
    return {CapabilitiesInfoMessage(INJECTED_ERROR), NEXT_MEMBER};
  case OP_HidP_GetCaps:
    return {CapabilitiesParseMessage(CODE_BEFORE_HIDP), NEXT_MEMBER};
  default:
    // Releases change nothing in the output; anything else that gets here lacks a rule.
    return {L"", IsRelease(point.fault.operation) ? SAME_AS_CLEAN : NO_RULE};
  }
}

Outcome SwitchOutcome(const InjectionPoint &point, int socket) {
  // Sockets 1 to 4 use the reports 3, 6, 9 and 12.
  const int reportId = 3 * socket;
  const bool empty = point.fault.kind == FAULT_EMPTY_DATA;
  switch (point.fault.operation) {
  case OP_HidD_GetPreparsedData:
    return {CapabilitiesInfoMessage(INJECTED_ERROR), TASK_ENDS};
  case OP_HidP_GetCaps:
    return {CapabilitiesParseMessage(CODE_BEFORE_HIDP), TASK_ENDS};
  case OP_AllocateBlock:
    return {L"Got no memory for the device's feature report!\n", TASK_ENDS};
  case OP_HidD_GetFeature:
    return {FeatureReadMessage(reportId, INJECTED_ERROR), TASK_ENDS};
  case OP_HidP_GetData:
    // A successful call without items still ends this task, but with a message of its own that has
    // no error code and no line end. The dump treats the same fault as an ordinary result.
    if (empty)
      return {Format(L"The device's feature report %d has no data but should "
                     L"have!",
                     reportId),
              TASK_ENDS};
    return {FeatureDataMessage(reportId, CODE_BEFORE_HIDP), TASK_ENDS};
  case OP_HidP_SetData:
    return {Format(L"Could not set data to switch socket! Error code is %d.\n",
                   static_cast<int>(CODE_BEFORE_HIDP)),
            TASK_ENDS};
  case OP_HidD_SetFeature:
    return {Format(L"Could not set feature report to switch socket! Error "
                   L"code is %d.\n",
                   static_cast<int>(INJECTED_ERROR)),
            TASK_ENDS};
  default:
    return {L"", IsRelease(point.fault.operation) ? SAME_AS_CLEAN : NO_RULE};
  }
}

// Where the dump's capability passes stand in the clean ledger: each pass
// allocates its report buffer first; the array comes right after the
// capabilities, a data list right after the list maximum.
struct DumpPass {
  int index = -1;          // capability index of the pass at the call
  size_t end = NOWHERE;    // the release of the pass's report buffer
  bool isArray = false;    // the call allocates the capability array
  bool isDataList = false; // the call allocates a data list
};

// Starts at `destroy` so that discovery's own allocations are left out. Of the allocations array,
// buffer, list, buffer, the third gives index 0 with isDataList set and the fourth gives index 1.
// At a call that allocates nothing, both flags stay false and the index is that of the latest
// buffer.
DumpPass FindDumpPass(const Scenario &clean, const LedgerMap &map,
                      size_t position) {
  DumpPass pass;
  size_t buffer = NOWHERE;
  for (size_t i = map.destroy; i <= position; ++i) {
    if (!IsCall(clean.ledger[i], OP_AllocateBlock))
      continue;
    // The preceding call tells the allocations apart: after HidP_GetCaps it is the array, after
    // HidP_MaxDataListLength a data list, and otherwise a report buffer.
    Operation before = PreviousCall(clean, i);
    bool isArray = before == OP_HidP_GetCaps;
    bool isDataList = before == OP_HidP_MaxDataListLength;
    if (i == position) {
      pass.isArray = isArray;
      pass.isDataList = isDataList;
    }
    if (!isArray && !isDataList) {
      // A report buffer opens a new pass, so the index goes from -1 to 0 at the first one.
      ++pass.index;
      buffer = i;
    }
  }
  // Before the first report buffer there is no pass: the index stays -1 and `end` stays NOWHERE.
  if (buffer == NOWHERE || buffer + 1 >= clean.ledger.size())
    return pass;
  // The acquire entry sits directly behind the call that made it, and carries the identity needed
  // to find the matching release.
  const LedgerEntry &acquired = clean.ledger[buffer + 1];
  for (size_t i = buffer + 2; i < clean.ledger.size(); ++i) {
    const LedgerEntry &entry = clean.ledger[i];
    if (entry.kind == ENTRY_RELEASE && entry.resource == acquired.resource &&
        entry.id == acquired.id) {
      pass.end = i;
      // Stops at the first match, since a later block may get the same address and its release
      // would belong to another pass.
      break;
    }
  }
  return pass;
}

// The ReportID of the capability at `index`, as the platform lists the
// feature value capabilities of the interface found.
int CapabilityReportId(const Scenario &clean, const LedgerMap &map, int index) {
  // No pass yet, or no interface found. The messages for calls before the first pass do not print
  // the ID.
  if (!map.found || index < 0)
    return -1;
  const FakeInterface &found = clean.interfaces[map.matched];
  // Goes to the parser directly rather than through the platform's calls, so looking the ID up
  // adds nothing to a ledger and cannot trigger a fault.
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  if (hidparser::ParseReportDescriptor(found.descriptor.data(),
                                       found.descriptor.size(), 0,
                                       &preparsed) != ERROR_SUCCESS)
    return -1;
  HIDP_CAPS collection;
  int reportId = -1;
  if (hidparser::GetCaps(preparsed, &collection) != HIDP_STATUS_SUCCESS) {
    hidparser::FreeParsedDescriptor(preparsed);
    return reportId;
  }
  // One spare element keeps the vector non-empty when the device has no feature value
  // capabilities.
  std::vector<HIDP_VALUE_CAPS> caps(collection.NumberFeatureValueCaps + 1u);
  USHORT count = collection.NumberFeatureValueCaps;
  // Zeros for usage page, collection and usage leave the filter open, so each feature value
  // capability is listed. A failure or an index past the count keeps the ID at -1.
  if (hidparser::GetSpecificValueCaps(HidP_Feature, 0, 0, 0, caps.data(),
                                      &count,
                                      preparsed) == HIDP_STATUS_SUCCESS &&
      index < count)
    reportId = caps[static_cast<size_t>(index)].ReportID;
  hidparser::FreeParsedDescriptor(preparsed);
  return reportId;
}

// Also hands the pass back, because ExpectFaultedRun needs its end to know where the output
// resumes.
Outcome DumpOutcome(const Scenario &clean, const LedgerMap &map,
                    const InjectionPoint &point, DumpPass *pass) {
  *pass = FindDumpPass(clean, map, point.position);
  const int reportId = CapabilityReportId(clean, map, pass->index);
  // True for the two kinds that report success with nothing in it: an empty data list and a
  // capability list cut to 0 records.
  const bool zeroCount = point.fault.kind != FAULT_FAIL;
  switch (point.fault.operation) {
  case OP_HidD_GetPreparsedData:
    return {CapabilitiesInfoMessage(INJECTED_ERROR), TASK_ENDS};
  case OP_HidP_GetCaps:
    return {CapabilitiesParseMessage(CODE_BEFORE_HIDP), TASK_ENDS};
  case OP_HidP_GetSpecificValueCaps:
    // No records: the dump ends after the capabilities block, silently.
    if (zeroCount)
      return {L"", TASK_ENDS};
    return {Format(L"Could not get the device's value capability array! "
                   L"Error code is %d.\n",
                   static_cast<int>(CODE_BEFORE_HIDP)),
            TASK_ENDS};
  case OP_AllocateBlock:
    if (pass->isArray)
      return {L"Got no memory for the device's value capability array!\n",
              TASK_ENDS};
    if (pass->isDataList)
      return {Format(L"Got no memory for the device's feature report %d "
                     L"data!\n",
                     reportId),
              NEXT_CAPABILITY};
    // Neither the array nor a data list, so this is the pass's report buffer. Its message names no
    // report.
    return {L"Got no memory for the device's feature report!\n",
            NEXT_CAPABILITY};
  case OP_HidD_GetFeature:
    return {FeatureReadMessage(reportId, INJECTED_ERROR), NEXT_CAPABILITY};
  case OP_HidP_MaxDataListLength:
    return {Format(L"Could not determine the data list maximum of the "
                   L"feature report! Error code is %d.\n",
                   static_cast<int>(CODE_BEFORE_HIDP)),
            NEXT_CAPABILITY};
  case OP_HidP_GetData:
    // No items is no failure: the section says so and lists none.
    if (zeroCount)
      return {Format(L"\nGot 0 data items from the device's feature report "
                     L"%d!\n",
                     reportId),
              NEXT_CAPABILITY};
    return {FeatureDataMessage(reportId, CODE_BEFORE_HIDP), NEXT_CAPABILITY};
  default:
    return {L"", IsRelease(point.fault.operation) ? SAME_AS_CLEAN : NO_RULE};
  }
}

// Two operations can also succeed with an empty result, so each of their calls is tried in both
// ways.
std::vector<FaultKind> FailureModes(Operation operation) {
  switch (operation) {
  case OP_HidD_GetHidGuid:
  case OP_GetLastError:
  case OP_SetLastError:
  case OP_ReleaseBlock:
  case OP_WriteMessage:
    return {}; // nothing to fail: no result
  case OP_HidP_GetData:
    return {FAULT_FAIL, FAULT_EMPTY_DATA};
  case OP_HidP_GetSpecificValueCaps:
    return {FAULT_FAIL, FAULT_FEWER_CAPS};
  default:
    return {FAULT_FAIL};
  }
}

} // namespace

// The points keep ledger order. A HidP_GetData call, for instance, yields two in a row with the
// same position, one failing and one empty.
std::vector<InjectionPoint> ListInjectionPoints(const Scenario &clean) {
  std::vector<InjectionPoint> points;
  for (size_t i = 0; i < clean.ledger.size(); ++i) {
    const LedgerEntry &entry = clean.ledger[i];
    if (entry.kind != ENTRY_CALL)
      continue;
    for (FaultKind kind : FailureModes(entry.operation)) {
      Fault fault;
      fault.operation = entry.operation;
      // The number among that operation's own calls. Up to this call the faulted run does the same
      // as the clean one, so the number picks the same call in both.
      fault.call = entry.call;
      fault.kind = kind;
      fault.lastError = INJECTED_ERROR;
      fault.status = INJECTED_STATUS;
      // Used by FAULT_FEWER_CAPS, where 0 means that no record comes back.
      fault.count = 0;
      points.push_back({i, fault});
    }
  }
  return points;
}

Expectation ExpectFaultedRun(const CommandLine &commandLine,
                             const CleanRun &clean,
                             const InjectionPoint &point) {
  const Scenario &run = *clean.scenario;
  const LedgerMap map = MapLedger(run);
  const size_t end = run.ledger.size();
  // What the program printed before the call does not depend on the fault, so it is taken over
  // unchanged.
  const std::wstring before = MessagesBetween(run, 0, point.position);
  const std::wstring noDevice = L"No device found!\n";
  // Without a device the check returns 2 and the other tasks return 0.
  const int noDeviceExit = commandLine.kind == TASK_CHECK ? 2 : 0;
  // A dump that breaks off still returns 1, while a switch that fails returns 0.
  const int taskEndsExit = commandLine.kind == TASK_DUMP ? 1 : 0;

  Outcome outcome;
  DumpPass pass;
  unsigned member = 0;
  // The destroy call itself still belongs to discovery.
  if (point.position <= map.destroy) {
    // Finds the last enumeration at or before the call. With enumerations at 5 and 14, position 9
    // belongs to member 0 and position 14 to member 1. A call before the first one keeps the
    // list's size as its member.
    member = static_cast<unsigned>(map.enumerations.size());
    for (size_t i = map.enumerations.size(); i-- > 0;)
      if (map.enumerations[i] <= point.position) {
        member = static_cast<unsigned>(i);
        break;
      }
    outcome = DiscoveryOutcome(run, map, point, member);
  } else if (commandLine.kind == TASK_SWITCH) {
    outcome = SwitchOutcome(point, commandLine.socket);
  } else if (commandLine.kind == TASK_DUMP) {
    outcome = DumpOutcome(run, map, point, &pass);
  } else {
    // The check does its work during discovery; after that, only releases have a rule.
    outcome = {L"", IsRelease(point.fault.operation) ? SAME_AS_CLEAN : NO_RULE};
  }

  switch (outcome.then) {
  case SAME_AS_CLEAN:
    return {true, run.output, clean.exitCode};
  case NO_DEVICE:
    return {true, before + outcome.message + noDevice, noDeviceExit};
  case NEXT_MEMBER:
    // Failing on a member that was not the match only skips it, so the rest of the clean output
    // follows. `member + 1` exists in both cases: either the match comes later, or the list ends
    // with one more enumeration.
    if (!map.found || member < map.matched)
      return {true,
              before + outcome.message +
                  MessagesBetween(run, map.enumerations[member + 1], end),
              clean.exitCode};
    // The member found fails: a later outlet, if any, takes its place.
    if (clean.spareOutlet)
      return {true,
              before + outcome.message + MessagesBetween(run, map.destroy, end),
              clean.exitCode};
    // Neither the failed member nor any after it can serve, so the run ends as if no outlet were
    // there.
    return {true, before + outcome.message + noDevice, noDeviceExit};
  case TASK_ENDS:
    return {true, before + outcome.message, taskEndsExit};
  case NEXT_CAPABILITY:
    if (pass.end == NOWHERE)
      break; // a pass whose report buffer the clean run never released
    // Picks the clean output up where this pass frees its report buffer, which leaves out whatever
    // the pass printed after the failing call. The passes after it print as before, and the dump
    // still returns 1.
    return {true,
            before + outcome.message + MessagesBetween(run, pass.end, end), 1};
  case NO_RULE:
    break;
  }
  // Reached by a break above; the sweep asserts `known`, so the placeholder text is not compared.
  return {false, L"no rule for this call", 0};
}

// The last wording stands for FAULT_FEWER_CAPS and fits only because ListInjectionPoints sets the
// count to 0.
std::string DescribeInjection(const InjectionPoint &point) {
  std::string how = point.fault.kind == FAULT_FAIL ? "fails"
                    : point.fault.kind == FAULT_EMPTY_DATA
                        ? "succeeds with no items"
                        : "succeeds with no records";
  return std::string(OperationName(point.fault.operation)) + " call " +
         std::to_string(point.fault.call) + " " + how;
}

} // namespace sweep
