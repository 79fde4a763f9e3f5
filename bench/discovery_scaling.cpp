// How discovery grows with the HID interfaces listed before the strip: N
// keyboards with other IDs, then the outlet, on the simulated platform (its
// ledger included in the cost). `--calls` prints instead what each foreign
// interface costs in platform calls, from the platform's call counters.
#include "device/outlet.h"
#include "tests/simulated_platform/simulated_platform.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

simulated::Scenario MakeDiscoveryScenario(int foreign) {
  simulated::Scenario scenario;
  for (int i = 0; i < foreign; ++i)
    scenario.interfaces.push_back(simulated::MakeForeignInterface(
        L"\\\\?\\hid#vid_046d&pid_c31c#" + std::to_wstring(i), 0x046D, 0xC31C));
  scenario.interfaces.push_back(
      simulated::MakeOutletInterface(L"\\\\?\\hid#vid_04b4&pid_fd11#outlet"));
  return scenario;
}

// Runs discovery once in `scenario`; false unless it returned the outlet.
bool FindOutletIn(simulated::Scenario *scenario) {
  simulated::BeginScenario(scenario);
  HANDLE device = FindDevice();
  bool found = device != INVALID_HANDLE_VALUE;
  if (found)
    CloseHandle(device);
  simulated::EndScenario();
  return found;
}

void FindDeviceBehindForeignInterfaces(benchmark::State &state) {
  const int foreign = static_cast<int>(state.range(0));
  const simulated::Scenario prototype = MakeDiscoveryScenario(foreign);
  simulated::Scenario scenario;
  for (auto _ : state) {
    state.PauseTiming();
    scenario = prototype;
    simulated::BeginScenario(&scenario);
    state.ResumeTiming();
    HANDLE device = FindDevice();
    state.PauseTiming();
    bool found = device != INVALID_HANDLE_VALUE;
    if (found)
      CloseHandle(device);
    simulated::EndScenario();
    state.ResumeTiming();
    if (!found) {
      state.SkipWithError("discovery did not find the outlet");
      break;
    }
  }
  state.counters["foreign"] = foreign;
}
BENCHMARK(FindDeviceBehindForeignInterfaces)
    ->Arg(0)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond);

// Calls per foreign interface: the difference between 1000 foreign
// interfaces and none, divided by 1000, so the strip's own calls cancel.
int PrintCallsPerForeignInterface() {
  const int foreign = 1000;
  simulated::Scenario none = MakeDiscoveryScenario(0);
  simulated::Scenario many = MakeDiscoveryScenario(foreign);
  if (!FindOutletIn(&none) || !FindOutletIn(&many)) {
    std::fprintf(stderr, "discovery did not find the outlet\n");
    return 1;
  }
  std::printf("| platform call | outlet alone | per foreign interface |\n");
  std::printf("|---|---|---|\n");
  for (int op = 0; op < simulated::OPERATION_COUNT; ++op) {
    unsigned base = none.calls[op];
    unsigned extra = many.calls[op] - base;
    if (base == 0 && extra == 0)
      continue;
    std::printf("| `%s` | %u | %g |\n",
                simulated::OperationName(static_cast<simulated::Operation>(op)),
                base, static_cast<double>(extra) / foreign);
  }
  unsigned opens = 0;
  for (size_t i = 0; i + 1 < many.interfaces.size(); ++i)
    opens += many.interfaces[i].opens;
  std::printf("\nForeign interfaces opened: %u of %d (each once); feature "
              "transfers on them: %zu.\n",
              opens, foreign,
              static_cast<size_t>(many.calls[simulated::OP_HidD_GetFeature] -
                                  none.calls[simulated::OP_HidD_GetFeature]));
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::strcmp(argv[1], "--calls") == 0)
    return PrintCallsPerForeignInterface();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
