// What the operations of the simulated platform share.
#pragma once

#include "tests/simulated_platform/simulated_platform.h"

namespace simulated {

// The installed scenario; aborts when a platform operation runs outside one.
Scenario *CurrentScenario();

// Counts a call of `operation`, records it in the ledger and returns the
// fault that applies to it, if any (FAULT_FAIL also marks the entry).
const Fault *EnterCall(Operation operation);

// Ledger records; the operations keep their own tables of what is held.
void RecordAcquire(Operation operation, ResourceKind kind, uintptr_t id,
                   size_t size);
// `live`: the resource was held until now (false: double or unknown).
void RecordRelease(Operation operation, ResourceKind kind, uintptr_t id,
                   bool live);
void RecordViolation(const std::string &what);

// Last-error code of the calling thread, as Windows keeps it.
void StoreLastError(DWORD code);

// The interface an open handle refers to; null for any other handle.
FakeInterface *FindOpenInterface(HANDLE handle);

} // namespace simulated
