// Every platform call of every command line on every device scenario, made
// to fail once: the run prints the failing call's one message, goes on or
// stops as the rules say, ends with the exit code they give, and releases
// everything exactly once in reverse order.
#include "tests/device/scenario_run.h"
#include "tests/hostile/hostile_devices.h"
#include "tests/sweep/sweep_expectations.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

namespace {

using namespace simulated;
using device_tests::OutletPath;
using device_tests::RunTorvanel;
using sweep::CommandLine;
using sweep::InjectionPoint;

// `n` only makes the path unique; the IDs are the same for each keyboard.
FakeInterface Keyboard(int n) {
  return MakeForeignInterface(
      L"\\\\?\\hid#vid_046d&pid_c31c#" + std::to_wstring(n), 0x046D, 0xC31C);
}

// Takes a single byte per socket, so a larger raw value needs the wide outlet used in the last
// scenario.
FakeInterface Outlet(int n, UCHAR rawValue) {
  FakeInterface outlet = MakeOutletInterface(OutletPath(n));
  for (int socket = 1; socket <= 4; ++socket)
    SetSocketValue(&outlet, socket, rawValue);
  return outlet;
}

struct DeviceScenario {
  const char *name;
  // A function rather than a list, because a run writes counters and reports into its interfaces;
  // each run needs a fresh set.
  std::function<std::vector<FakeInterface>()> interfaces;
  bool outletPresent;
  bool spareOutlet;  // a second outlet after the first
  unsigned rawValue; // of every socket of the outlets
};

const DeviceScenario SCENARIOS[] = {
    {"NoInterface", [] { return std::vector<FakeInterface>(); }, false, false,
     0},
    {"ForeignDevices",
     [] {
       // The outlet's vendor with another product, then a keyboard.
       return std::vector<FakeInterface>{
           MakeForeignInterface(L"\\\\?\\hid#vid_04b4&pid_0001#0", 0x04B4,
                                0x0001),
           Keyboard(1)};
     },
     false, false, 0},
    {"Outlet", [] { return std::vector<FakeInterface>{Outlet(0, 0)}; }, true,
     false, 0},
    {"ForeignThenOutlet",
     [] {
       return std::vector<FakeInterface>{Keyboard(0), Outlet(1, 0)};
     },
     true, false, 0},
    {"ThirteenCapsThenOutlet",
     [] {
       // The first interface does not count as an outlet, so the match is index 1 and no spare
       // follows it.
       return std::vector<FakeInterface>{
           MakeThirteenCapsInterface(OutletPath(0)), Outlet(1, 0)};
     },
     true, false, 0},
    {"TwoOutlets",
     [] {
       return std::vector<FakeInterface>{Outlet(0, 0), Outlet(1, 0)};
     },
     true, true, 0},
    {"OutletRawValue1", [] { return std::vector<FakeInterface>{Outlet(0, 1)}; },
     true, false, 1},
    {"OutletRawValue3", [] { return std::vector<FakeInterface>{Outlet(0, 3)}; },
     true, false, 3},
    {"OutletRawValue259",
     [] {
       // 259 is 256 + 3, so its low byte alone would read as 3. CleanExitCode expects 2 for it and
       // 1 for a true 3, which exposes a value cut to one byte.
       FakeInterface outlet = hostile::MakeWideSocketOutlet(OutletPath(0), 32);
       for (int socket = 1; socket <= 4; ++socket)
         hostile::SetSocketRawValue(&outlet, socket, 259);
       return std::vector<FakeInterface>{outlet};
     },
     true, false, 259},
};

// GoogleTest finds this by name and prints the scenario's name instead of its raw bytes.
void PrintTo(const DeviceScenario &device, std::ostream *out) {
  *out << device.name;
}

// Three switching tasks over four sockets plus the check and the dump give 3 * 4 + 2 = 14 command
// lines.
std::vector<CommandLine> ListCommandLines() {
  std::vector<CommandLine> lines;
  for (const wchar_t *task : {L"-o", L"-f", L"-g"})
    for (int socket = 1; socket <= 4; ++socket)
      lines.push_back(
          {{task, std::to_wstring(socket)}, sweep::TASK_SWITCH, socket});
  lines.push_back({{L"-c"}, sweep::TASK_CHECK, 0});
  lines.push_back({{L"-x"}, sweep::TASK_DUMP, 0});
  return lines;
}

// The exit code of a run without failures, by the task table.
int CleanExitCode(const CommandLine &line, const DeviceScenario &device) {
  // The check alone signals a missing outlet through its exit code; the other tasks return 0.
  if (!device.outletPresent)
    return line.kind == sweep::TASK_CHECK ? 2 : 0;
  if (line.kind != sweep::TASK_SWITCH)
    return 1;
  if (line.arguments[0] == L"-o")
    return 1;
  if (line.arguments[0] == L"-f")
    return 2;
  // Left for -g: a raw value of 3 gives 1, while 0, 1 and 259 give 2.
  return device.rawValue == 3 ? 1 : 2;
}

std::string Describe(const CommandLine &line) {
  std::string text = "Torvanel";
  for (const std::wstring &argument : line.arguments)
    text += " " + EncodeUtf8(argument);
  return text;
}

class FaultSweep : public testing::TestWithParam<DeviceScenario> {};

TEST_P(FaultSweep, EachFailingCallIsReportedOnceAndReleasesEverything) {
  const DeviceScenario &device = GetParam();
  size_t injections = 0;
  const std::vector<CommandLine> lines = ListCommandLines();
  for (const CommandLine &line : lines) {
    SCOPED_TRACE(Describe(line));
    Scenario clean;
    clean.interfaces = device.interfaces();
    const int cleanExit = RunTorvanel(&clean, line.arguments);
    // Fatal, because the expectations below are derived from this run's ledger and exit code; if
    // those are wrong, each comparison after them means nothing.
    ASSERT_EQ(CleanExitCode(line, device), cleanExit);
    ASSERT_EQ("", CheckLedger(clean));

    // Holds a pointer to `clean`, which must stay alive and unchanged while its injection points
    // are worked through.
    const sweep::CleanRun cleanRun = {&clean, cleanExit, device.spareOutlet};
    for (const InjectionPoint &point : sweep::ListInjectionPoints(clean)) {
      SCOPED_TRACE(sweep::DescribeInjection(point));
      const sweep::Expectation expected =
          sweep::ExpectFaultedRun(line, cleanRun, point);
      // A call that no rule covers stops the test instead of going by unchecked.
      ASSERT_TRUE(expected.known);

      Scenario faulted;
      faulted.interfaces = device.interfaces();
      // Exactly one fault per run, so a difference from the clean run can be traced to that call.
      faulted.faults = {point.fault};
      const int exitCode = RunTorvanel(&faulted, line.arguments);
      ++injections;
      // Besides the releases this checks that a message directly follows the failure, which
      // comparing the whole output would not show.
      const std::string ledger = CheckLedger(faulted);
      EXPECT_EQ(EncodeUtf8(expected.output), EncodeUtf8(faulted.output));
      EXPECT_EQ(expected.exitCode, exitCode);
      EXPECT_EQ("", ledger);
      // One mismatch per command line says enough; the rest would repeat it.
      if (expected.output != faulted.output || expected.exitCode != exitCode ||
          !ledger.empty())
        break;
    }
  }
  std::cout << "fault sweep " << device.name << ": " << injections
            << " injection points over " << lines.size() << " command lines\n";
  // Puts the count into the test report, where a sudden drop in coverage can be seen.
  RecordProperty("injection_points", static_cast<int>(injections));
}

// The name becomes part of the test's name, so it has to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweep, testing::ValuesIn(SCENARIOS),
                         [](const testing::TestParamInfo<DeviceScenario> &p) {
                           return std::string(p.param.name);
                         });

} // namespace
