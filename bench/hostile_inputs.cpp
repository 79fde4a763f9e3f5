// The worst inputs that a report descriptor of the kernel's 4 KiB limit can
// be: what they cost the parser and the tasks. Prints markdown rows for
// bench/results.md.
//   - -x on a strip whose descriptor puts ~2000 usages over one array of
//     65535 one-bit fields (the simulated platform, its ledger included);
//   - HidP_GetData on that array's report, every field naming a usage;
//   - every top-level collection of a descriptor of many, one parse per
//     collection against one walk for all.
#include "device/outlet.h"
#include "platform/hid_parser/hid_parser.h"
#include "tests/hostile/hostile_devices.h"
#include "tests/simulated_platform/simulated_platform.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start)
      .count();
}

// The median of `runs` timings of `work`, in ms.
template <typename Work> double Median(int runs, Work work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    Clock::time_point start = Clock::now();
    work();
    times.push_back(MillisecondsSince(start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void MeasureDump() {
  const std::vector<UCHAR> descriptor =
      hostile::ManyUsagesOverOneArrayDescriptor();
  size_t largest = 0;
  double ms = Median(5, [&] {
    simulated::Scenario scenario;
    scenario.interfaces = {hostile::MakeStrip(
        L"\\\\?\\hid#vid_04b4&pid_fd11#hostile", descriptor)};
    simulated::BeginScenario(&scenario);
    HANDLE handle = CreateFileW(scenario.interfaces[0].path.c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    PrintDeviceCapabilities(handle);
    CloseHandle(handle);
    simulated::EndScenario();
    for (const simulated::LedgerEntry &entry : scenario.ledger)
      if (entry.kind == simulated::ENTRY_ACQUIRE && entry.size > largest)
        largest = entry.size;
  });
  std::printf("| `-x`, %zu-byte descriptor, ~2000 usages over one array of "
              "65535 1-bit fields | %.1f ms | largest heap block %zu bytes |\n",
              descriptor.size(), ms, largest);
}

void MeasureGetData() {
  const std::vector<UCHAR> descriptor =
      hostile::ManyUsagesOverOneArrayDescriptor();
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  hidparser::ParseReportDescriptor(descriptor.data(), descriptor.size(), 0,
                                   &preparsed);
  HIDP_CAPS caps;
  hidparser::GetCaps(preparsed, &caps);
  // Every one-bit field set: each names the usage that value 1 selects.
  std::vector<char> report(caps.FeatureReportByteLength, '\xFF');
  report[0] = static_cast<char>(hostile::MANY_USAGES_REPORT_ID);
  ULONG most = hidparser::MaxDataListLength(HidP_Feature, preparsed);
  std::vector<HIDP_DATA> list(most);
  ULONG count = 0;
  double ms = Median(5, [&] {
    count = most;
    hidparser::GetData(HidP_Feature, list.data(), &count, preparsed,
                       report.data(), static_cast<ULONG>(report.size()));
  });
  std::printf("| `HidP_GetData` on that report, every field set | %.1f ms | "
              "list maximum %lu, %lu items |\n",
              ms, static_cast<unsigned long>(most),
              static_cast<unsigned long>(count));
  hidparser::FreeParsedDescriptor(preparsed);
}

void MeasureCollections(unsigned count) {
  const std::vector<uint8_t> descriptor =
      hostile::ManyCollectionsDescriptor(count);
  double oneByOne = Median(5, [&] {
    ULONG found = hidparser::CountTopLevelCollections(descriptor.data(),
                                                      descriptor.size());
    for (ULONG c = 0; c < found; ++c) {
      PHIDP_PREPARSED_DATA preparsed = nullptr;
      hidparser::ParseReportDescriptor(descriptor.data(), descriptor.size(), c,
                                       &preparsed);
      hidparser::FreeParsedDescriptor(preparsed);
    }
  });
  double together = Median(5, [&] {
    PHIDP_PREPARSED_DATA *every = nullptr;
    ULONG found = 0;
    hidparser::ParseEveryCollection(descriptor.data(), descriptor.size(),
                                    &every, &found);
    hidparser::FreeParsedCollections(every, found);
  });
  std::printf("| %u top-level collections (%zu bytes): one parse each / one "
              "walk for all | %.2f ms / %.2f ms | |\n",
              count, descriptor.size(), oneByOne, together);
}

} // namespace

int main() {
  std::printf(
      "| input | time (median of 5) | memory, items |\n|---|---|---|\n");
  MeasureDump();
  MeasureGetData();
  for (unsigned count : {100u, 400u, 1365u})
    MeasureCollections(count);
  return 0;
}
