// What a run with one failing platform call must print and return, derived
// from the clean run's ledger and the program's rule for each failure: the
// message that belongs to the failing call, whether the search goes on with
// the next member, the dump with the next capability, or the task ends, and
// the exit code that follows.
#pragma once

#include "tests/simulated_platform/simulated_platform.h"

#include <string>
#include <vector>

namespace sweep {

enum TaskKind { TASK_SWITCH, TASK_CHECK, TASK_DUMP };

struct CommandLine {
  std::vector<std::wstring> arguments;
  TaskKind kind;
  int socket; // TASK_SWITCH only
};

// One call of the clean run, failing in one of the ways its operation can.
struct InjectionPoint {
  size_t position; // the call's entry in the clean ledger
  simulated::Fault fault;
};

// Every call of the clean run that can fail, once per way of failing.
std::vector<InjectionPoint>
ListInjectionPoints(const simulated::Scenario &clean);

struct CleanRun {
  const simulated::Scenario *scenario; // as the run left it
  int exitCode;
  bool spareOutlet; // another outlet follows the first one
};

struct Expectation {
  bool known; // false: no rule covers the call (`output` says which)
  std::wstring output;
  int exitCode;
};

Expectation ExpectFaultedRun(const CommandLine &commandLine,
                             const CleanRun &clean,
                             const InjectionPoint &point);

// "<operation> call <n> <how>", for traces.
std::string DescribeInjection(const InjectionPoint &point);

} // namespace sweep
