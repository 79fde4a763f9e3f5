// Opening and closing interfaces, and the thread's last-error code.
#include "tests/simulated_platform/internal.h"

namespace {

using namespace simulated;

// Windows keeps the code per thread; so does this platform.
thread_local DWORD lastErrorCode = 0;

} // namespace

namespace simulated {

// Sets the code without EnterCall. The platform's own stores therefore do not count as calls of
// SetLastError by the program and leave no ledger entry.
void StoreLastError(DWORD code) { lastErrorCode = code; }

// The handle's number is looked up in the table that CreateFileW fills and CloseHandle empties.
// The result points into the scenario's interfaces, so it holds only while that vector is not
// resized.
FakeInterface *FindOpenInterface(HANDLE handle) {
  Scenario *scenario = CurrentScenario();
  auto found =
      scenario->state.handles.find(reinterpret_cast<uintptr_t>(handle));
  if (found == scenario->state.handles.end())
    return nullptr;
  return &scenario->interfaces[found->second.interfaceIndex];
}

} // namespace simulated

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile) {
  const Fault *fault = EnterCall(OP_CreateFileW);
  // The argument checks record violations without refusing the call. They run before the fault, so
  // a call that is made to fail is checked as well.
  if (dwDesiredAccess != 0)
    RecordViolation("CreateFileW: desired access " +
                    std::to_string(dwDesiredAccess));
  if (dwShareMode != (FILE_SHARE_READ | FILE_SHARE_WRITE))
    RecordViolation("CreateFileW: share mode " + std::to_string(dwShareMode));
  if (lpSecurityAttributes != nullptr || hTemplateFile != nullptr ||
      dwFlagsAndAttributes != 0)
    RecordViolation("CreateFileW: security, flags or template");
  if (dwCreationDisposition != OPEN_EXISTING)
    RecordViolation("CreateFileW: disposition " +
                    std::to_string(dwCreationDisposition));
  if (fault != nullptr && fault->kind == FAULT_FAIL) {
    StoreLastError(fault->lastError);
    return INVALID_HANDLE_VALUE;
  }

  Scenario *scenario = CurrentScenario();
  size_t count = scenario->interfaces.size();
  // The search begins at the interface whose detail was last noted and wraps round, which settles
  // the choice between interfaces with equal paths. With 3 interfaces and a start of 2 the order
  // is 2, 0, 1. An index out of range starts at 0.
  size_t first = scenario->state.lastDetailInterface < count
                     ? scenario->state.lastDetailInterface
                     : 0;
  for (size_t n = 0; n < count; ++n) {
    size_t i = (first + n) % count;
    FakeInterface &candidate = scenario->interfaces[i];
    if (lpFileName == nullptr || candidate.path != lpFileName)
      continue;
    // The first match decides: if it refuses to open, a later interface with the same path is not
    // tried.
    if (!candidate.openable) {
      StoreLastError(candidate.openError);
      return INVALID_HANDLE_VALUE;
    }
    ++candidate.opens;
    // Numbers step by 0x10 from 0x10000, so a counter of 2 gives 0x10020. As the counter moves on,
    // a closed handle's number is not given to the next one, and using a stale handle is noticed.
    uintptr_t id = 0x10000 + 0x10 * scenario->state.nextId++;
    scenario->state.handles[id] = {i};
    RecordAcquire(OP_CreateFileW, RESOURCE_HANDLE, id, 0);
    return reinterpret_cast<HANDLE>(id);
  }
  StoreLastError(ERROR_FILE_NOT_FOUND);
  return INVALID_HANDLE_VALUE;
}

BOOL CloseHandle(HANDLE hObject) {
  const Fault *fault = EnterCall(OP_CloseHandle);
  uintptr_t id = reinterpret_cast<uintptr_t>(hObject);
  // The handle leaves the table before the fault is considered, so it is closed even when the call
  // is made to report failure. A second close is then recorded as not live.
  bool live = CurrentScenario()->state.handles.erase(id) == 1;
  RecordRelease(OP_CloseHandle, RESOURCE_HANDLE, id, live);
  if (!live) {
    StoreLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (fault != nullptr && fault->kind == FAULT_FAIL) {
    StoreLastError(fault->lastError);
    return FALSE;
  }
  return TRUE;
}

DWORD GetLastError(void) {
  // Reading the code leaves a ledger entry, which CheckMessageRightAfter skips, and does not reset
  // the code.
  EnterCall(OP_GetLastError);
  return lastErrorCode;
}

void SetLastError(DWORD dwErrCode) {
  EnterCall(OP_SetLastError);
  lastErrorCode = dwErrCode;
}
