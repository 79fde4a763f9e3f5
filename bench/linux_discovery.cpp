// Discovery on the real Linux backend, over whatever /sys/class/hidraw and
// /dev hold for this process. bench/run.sh runs it in a private mount
// namespace with a make_sysfs_tree tree bound over both, once per size.
//
//   linux_discovery --foreign=N [benchmark flags]
#include "device/outlet.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>

namespace {

void FindDeviceOverSysfs(benchmark::State &state, long foreign) {
  for (auto _ : state) {
    HANDLE device = FindDevice();
    if (device == INVALID_HANDLE_VALUE) {
      state.SkipWithError("discovery did not find the outlet");
      break;
    }
    CloseHandle(device);
  }
  state.counters["foreign"] = static_cast<double>(foreign);
}

} // namespace

int main(int argc, char **argv) {
  long foreign = -1;
  // Takes --foreign=N out of the arguments before the library reads them.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--foreign=", 10) == 0)
      foreign = std::strtol(argv[i] + 10, nullptr, 10);
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  benchmark::RegisterBenchmark("FindDeviceOverSysfs", FindDeviceOverSysfs,
                               foreign)
      ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
