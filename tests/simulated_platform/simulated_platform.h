// A platform for tests: the operations of vocabulary/hid_platform.h over fake
// HID interfaces that a test describes, with fault injection and a ledger of
// every acquire, release, message and call.
//
// A test fills a Scenario, installs it with BeginScenario, runs the program
// and reads the results back from the same record after EndScenario.
#pragma once

#include "vocabulary/hid_platform.h"
#include "vocabulary/runtime_seam.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace simulated {

// Every operation the platform defines, for call counters and faults.
enum Operation {
  OP_HidD_GetHidGuid,
  OP_SetupDiGetClassDevsW,
  OP_SetupDiEnumDeviceInterfaces,
  OP_SetupDiGetDeviceInterfaceDetailW,
  OP_SetupDiDestroyDeviceInfoList,
  OP_CreateFileW,
  OP_CloseHandle,
  OP_GetLastError,
  OP_SetLastError,
  OP_HidD_GetAttributes,
  OP_HidD_GetPreparsedData,
  OP_HidD_FreePreparsedData,
  OP_HidD_GetFeature,
  OP_HidD_SetFeature,
  OP_HidP_GetCaps,
  OP_HidP_GetValueCaps,
  OP_HidP_GetSpecificValueCaps,
  OP_HidP_GetButtonCaps,
  OP_HidP_GetSpecificButtonCaps,
  OP_HidP_GetLinkCollectionNodes,
  OP_HidP_MaxDataListLength,
  OP_HidP_GetData,
  OP_HidP_SetData,
  OP_AllocateBlock,
  OP_ReleaseBlock,
  OP_WriteMessage,
  OPERATION_COUNT
};

const char *OperationName(Operation operation);

enum FaultKind {
  // The call fails as the operation fails: FALSE, INVALID_HANDLE_VALUE, 0 or
  // a null block, leaving `lastError`; a HidP_ call returns `status` instead
  // and, like Windows, leaves the last-error code alone. A failing release
  // (CloseHandle, HidD_FreePreparsedData, SetupDiDestroyDeviceInfoList)
  // still releases: the program ignores those results. A failing size
  // query (the detail query without a buffer) stores no size, so give it a
  // code other than 122. Operations that cannot fail (HidD_GetHidGuid,
  // GetLastError, SetLastError, ReleaseBlock, WriteMessage) ignore faults.
  FAULT_FAIL,
  // HidP_GetData: HIDP_STATUS_SUCCESS with an item count of 0.
  FAULT_EMPTY_DATA,
  // HidP_GetSpecificValueCaps: the real result, but at most `count` records.
  FAULT_FEWER_CAPS,
  // Success, but only part of the caller's record is written, the rest left
  // as the buffer held; as Wine does. HidP_GetSpecificValueCaps: of a view that
  // is not a range (IsRange,
  // IsStringRange, IsDesignatorRange), only the NotRange member, so
  // Range.UsageMax, StringMax, DesignatorMax and DataIndexMax are not
  // written. HidD_GetFeature: only the report's own bytes, not the rest of a
  // longer buffer.
  FAULT_PARTIAL_WRITE,
};

// "The `call`-th call of `operation` in this scenario ..." (counted from 1).
struct Fault {
  Operation operation;
  unsigned call;
  FaultKind kind = FAULT_FAIL;
  DWORD lastError = ERROR_GEN_FAILURE;
  NTSTATUS status = HIDP_STATUS_INVALID_PREPARSED_DATA;
  USHORT count = 0;
};

// One HID interface as the device-setup interface lists it.
struct FakeInterface {
  std::wstring path;
  bool openable = true;
  DWORD openError = ERROR_ACCESS_DENIED; // CreateFileW's when not openable
  USHORT vendorId = 0;
  USHORT productId = 0;
  USHORT versionNumber = 0;
  std::vector<UCHAR> descriptor; // parsed by the real parser
  // Report ID -> the bytes that follow the ID. Reading or writing a report
  // ID that is missing here fails with ERROR_INVALID_PARAMETER.
  std::map<UCHAR, std::vector<UCHAR>> featureReports;
  // Report ID asked for -> the report that comes back instead, its own ID
  // in byte 0, as from a device that answers with the wrong report.
  std::map<UCHAR, UCHAR> repliesWith;

  // Filled in as the program runs.
  unsigned opens = 0;
  std::map<UCHAR, unsigned> featureReads;         // transfers that took place
  std::map<UCHAR, unsigned> featureWrites;        // transfers that took place
  std::vector<std::vector<UCHAR>> writtenReports; // each buffer as sent
};

enum ResourceKind {
  RESOURCE_DEVICE_INFO_SET,
  RESOURCE_HANDLE,
  RESOURCE_PREPARSED_DATA,
  RESOURCE_HEAP_BLOCK,
};

const char *ResourceKindName(ResourceKind kind);

enum EntryKind { ENTRY_CALL, ENTRY_ACQUIRE, ENTRY_RELEASE, ENTRY_MESSAGE };

struct LedgerEntry {
  EntryKind kind;
  Operation operation;  // the call, or the call that acquired or released
  unsigned call = 0;    // ENTRY_CALL: its number among that operation's calls
  bool faulted = false; // ENTRY_CALL: a FAULT_FAIL was applied
  ResourceKind resource = RESOURCE_HEAP_BLOCK; // ENTRY_ACQUIRE/ENTRY_RELEASE
  uintptr_t id = 0;                            // the resource's identity
  bool live = true;  // ENTRY_RELEASE: it was held (false: double or unknown)
  size_t size = 0;   // ENTRY_ACQUIRE of a heap block: its size
  std::wstring text; // ENTRY_MESSAGE: the formatted message
};

struct HeldResource {
  ResourceKind kind;
  uintptr_t id;
  Operation acquiredBy;
};

// The platform's bookkeeping of one scenario. Not for tests to touch.
struct SimulatedState {
  struct Set {
    size_t members;
  };
  struct Handle {
    size_t interfaceIndex;
  };
  uintptr_t nextId = 1;
  // The interface whose path the last detail query handed out: the one that
  // is opened next, found without a search over every interface.
  size_t lastDetailInterface = SIZE_MAX;
  std::map<uintptr_t, Set> sets;
  std::map<uintptr_t, Handle> handles;
  std::map<uintptr_t, size_t> preparsedOwners;
  std::map<uintptr_t, size_t> blocks;
};

struct Scenario {
  std::vector<FakeInterface> interfaces; // in enumeration order
  std::vector<Fault> faults;

  // Filled in as the program runs.
  unsigned calls[OPERATION_COUNT] = {};
  std::vector<LedgerEntry> ledger;
  std::wstring output; // everything written through WriteMessage
  // Arguments the program passed that it never should (wrong flags, sizes,
  // use of released resources), in words.
  std::vector<std::string> violations;
  SimulatedState state;
};

// Installs the scenario as the platform's current one (last-error code 0).
void BeginScenario(Scenario *scenario);
// Uninstalls it; frees what the program failed to release (the ledger
// keeps the record of it).
void EndScenario();

// Fake interfaces. The outlet holds outlet_model's power-up contents.
FakeInterface MakeOutletInterface(const std::wstring &path);
FakeInterface MakeThirteenCapsInterface(const std::wstring &path);
// A keyboard-like device with the given IDs and no feature reports.
FakeInterface MakeForeignInterface(const std::wstring &path, USHORT vendorId,
                                   USHORT productId);

// Sets the one payload byte of socket n's report on an outlet interface.
void SetSocketValue(FakeInterface *outlet, int socket, UCHAR value);

// Ledger checks; each returns "" when all is well, else what is wrong.
// Every release is of a held resource and of the one acquired last among
// those still held. The handle FindDevice returns (the one still open when
// the device-information set is destroyed) is exempt from the order.
std::string CheckReleases(const Scenario &scenario);
// After the given call (GetLastError calls aside) a message comes first.
std::string CheckMessageRightAfter(const Scenario &scenario,
                                   Operation operation, unsigned call);
// CheckMessageRightAfter for every FAULT_FAIL of an operation whose failure
// the program reports (all but the enumeration and the releases).
std::string CheckFaultsReported(const Scenario &scenario);
std::string CheckViolations(const Scenario &scenario);
std::vector<HeldResource> FindHeldResources(const Scenario &scenario);
// All of the above, with nothing held at the end.
std::string CheckLedger(const Scenario &scenario);

// Ledger entries of one kind, e.g. the messages in order.
std::vector<std::wstring> ListMessages(const Scenario &scenario);

// UTF-8 of the output, as the real runtime writes it to standard output.
std::string EncodeUtf8(const std::wstring &text);

} // namespace simulated
