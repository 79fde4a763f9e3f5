// Running the program's pieces inside a simulated scenario, and reading
// what the ledger says about one failure.
#pragma once

#include "tests/simulated_platform/simulated_platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace device_tests {

// RunCommandLine with "Torvanel" as argument 0 and `arguments` after it.
int RunTorvanel(simulated::Scenario *scenario,
                const std::vector<std::wstring> &arguments);

// Opens the scenario's interface `index` the way discovery does (within an
// installed scenario).
HANDLE OpenInterface(const simulated::Scenario &scenario, size_t index);

// Platform calls of every kind but the messages.
unsigned CountPlatformCalls(const simulated::Scenario &scenario);

// What was released after message `message` (0-based) up to the next
// acquisition, message or enumeration step, in order; only ledger entries
// before `end` count.
std::vector<simulated::ResourceKind>
ListReleasesAfterMessage(const simulated::Scenario &scenario, size_t message,
                         size_t end = SIZE_MAX);

// The outlet's usual path at member index n.
std::wstring OutletPath(int n);

} // namespace device_tests
