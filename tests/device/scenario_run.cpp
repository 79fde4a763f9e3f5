/*
 * Runs the program or opens a fake interface under a simulated scenario, then reads back what the
 * run recorded. RunTorvanel installs and removes the scenario itself, while OpenInterface relies
 * on the caller having begun one. The two readers look only at the call counters and the ledger,
 * so they work during a run as well as after it.
 */
#include "tests/device/scenario_run.h"

#include "app/command_line.h"

namespace device_tests {

using namespace simulated;

int RunTorvanel(Scenario *scenario,
                const std::vector<std::wstring> &arguments) {
  std::vector<std::wstring> texts = {L"Torvanel"};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  // Holds pointers into `texts`, which must be complete by now and outlive the call; growing it
  // later could move the strings.
  std::vector<wchar_t *> argv;
  for (std::wstring &text : texts)
    argv.push_back(&text[0]);
  argv.push_back(nullptr);
  BeginScenario(scenario);
  int exitCode = RunCommandLine(static_cast<int>(texts.size()), argv.data());
  EndScenario();
  return exitCode;
}

HANDLE OpenInterface(const Scenario &scenario, size_t index) {
  return CreateFileW(scenario.interfaces[index].path.c_str(), 0,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     0, nullptr);
}

unsigned CountPlatformCalls(const Scenario &scenario) {
  unsigned total = 0;
  for (int op = 0; op < OPERATION_COUNT; ++op)
    if (op != OP_WriteMessage)
      total += scenario.calls[op];
  return total;
}

std::vector<ResourceKind> ListReleasesAfterMessage(const Scenario &scenario,
                                                   size_t message, size_t end) {
  std::vector<ResourceKind> released;
  size_t seen = 0;
  size_t i = 0;
  for (; i < scenario.ledger.size(); ++i) {
    if (scenario.ledger[i].kind == ENTRY_MESSAGE && seen++ == message)
      break;
  }
  // Steps past the message itself. If it was not found, i is already at the end and the list stays
  // empty.
  for (++i; i < scenario.ledger.size() && i < end; ++i) {
    const LedgerEntry &entry = scenario.ledger[i];
    if (entry.kind == ENTRY_ACQUIRE || entry.kind == ENTRY_MESSAGE ||
        (entry.kind == ENTRY_CALL &&
         entry.operation == OP_SetupDiEnumDeviceInterfaces))
      break;
    if (entry.kind == ENTRY_RELEASE)
      released.push_back(entry.resource);
  }
  return released;
}

std::wstring OutletPath(int n) {
  return L"\\\\?\\hid#vid_04b4&pid_fd11#" + std::to_wstring(n) +
         L"#{4d1e55b2-f16f-11cf-88cb-001111000030}";
}

} // namespace device_tests
