// Devices at the platform's limits or answering wrongly: every run ends,
// within its buffers (the sanitizer build watches), with one message per
// failure and no success that did not happen.
#include "tests/device/scenario_run.h"
#include "tests/hostile/hostile_devices.h"

#include "device/outlet.h"
#include "tools/outlet_model/outlet_model.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace simulated;
using device_tests::OpenInterface;
using device_tests::OutletPath;
using device_tests::RunTorvanel;

const std::wstring NO_DEVICE = L"No device found!\n";

using hostile::Padding;

// The outlet with its contents, its descriptor filled up to the kernel's
// limit.
FakeInterface MakeOutletOfKernelLimit(Padding padding) {
  // The reports stay those of the plain outlet, so the filler must leave report IDs and lengths as
  // they were, or the rows that expect a 27-byte write to report 6 would fail.
  FakeInterface outlet = MakeOutletInterface(OutletPath(0));
  outlet.descriptor = hostile::OutletOfKernelLimitDescriptor(padding);
  return outlet;
}

// With `padded` set the descriptor is exactly KERNEL_DESCRIPTOR_LIMIT bytes long, which the
// padding test at the end asserts for both fillers.
FakeInterface MakeEveryReportIdStrip(bool padded, Padding padding) {
  return hostile::MakeStrip(OutletPath(0),
                            hostile::EveryReportIdDescriptor(padded, padding));
}

// A report of one byte is the report ID alone. MakeStrip then stores an empty payload for the ID,
// so the device answers the request, but with no data in the report.
FakeInterface MakeOneByteReportStrip() {
  return hostile::MakeStrip(OutletPath(0), hostile::BareReportsDescriptor());
}

// Every report shorter than the descriptor says: a reply without the data,
// an error, never read as "off".
FakeInterface MakeShortReportOutlet() {
  FakeInterface outlet = MakeOutletInterface(OutletPath(0));
  // Halves the payloads and leaves the descriptor alone; a payload of one byte would end up empty.
  // The switch run still expects a write of the full 27 bytes, not of the shortened length.
  for (auto &report : outlet.featureReports)
    report.second.resize(report.second.size() / 2);
  return outlet;
}

// The value is not the on value 3, so reading expects status 2, off, although the bits of 3 are
// set in it. The dump shows it as the signed number -1.
FakeInterface MakeAllBitsSetOutlet() {
  FakeInterface outlet = hostile::MakeWideSocketOutlet(OutletPath(0), 32);
  for (int socket = 1; socket <= 4; ++socket)
    hostile::SetSocketRawValue(&outlet, socket, 0xFFFFFFFFu);
  return outlet;
}

// Asked for socket 1's report, the strip sends socket 2's, which is on.
FakeInterface MakeWrongReplyOutlet() {
  FakeInterface outlet = MakeOutletInterface(OutletPath(0));
  SetSocketValue(&outlet, 2, 3);
  // The key is the ID asked for, the value the ID sent: sockets 1 to 4 use reports 3, 6, 9 and 12.
  // Had the reply been taken for socket 1's, -g 1 would print status 1; the runs expect error 13
  // and no write instead.
  outlet.repliesWith[3] = 6;
  return outlet;
}

// A report buffer as sent: the report ID, the payload, zeros to `length`.
std::vector<UCHAR> Sent(UCHAR id, std::vector<UCHAR> payload, size_t length) {
  // The ID goes in before the resize, so `length` counts it too: Sent(6, {3}, 27) is 6, 3 and 25
  // zeros. A payload too long for `length` would be cut.
  payload.insert(payload.begin(), id);
  payload.resize(length, 0);
  return payload;
}

struct HostileRun {
  const char *name;
  // A function, so that the device is built when its row runs and no row sees reports that another
  // has written.
  std::function<FakeInterface()> device;
  std::vector<Fault> faults;
  std::vector<std::wstring> arguments;
  std::wstring output;
  // In this table 0 goes with a failure message, 1 with a device found or a socket on, 2 with no
  // device found or a socket off.
  int exitCode;
  // Whole buffers with the report ID in front. Empty means that nothing may reach the device,
  // which is what the failing switch runs check.
  std::vector<std::vector<UCHAR>> written;
};

const HostileRun HOSTILE_RUNS[] = {
    {"descriptor of 0 bytes",
     [] { return hostile::MakeStrip(OutletPath(0), {}); },
     {},
     {L"-c"},
     L"Could not get information about the device's capabilities! Error "
     L"code is 87.\n" +
         NO_DEVICE,
     2,
     {}},
    {"descriptor of the kernel's limit: found",
     [] { return MakeOutletOfKernelLimit(Padding::LongItems); },
     {},
     {L"-c"},
     L"Device found!\n",
     1,
     {}},
    {"descriptor of the kernel's limit: switched",
     [] { return MakeOutletOfKernelLimit(Padding::LongItems); },
     {},
     {L"-o", L"2"},
     L"Socket 2 is now switched on.\n",
     1,
     {Sent(6, {3}, 27)}},
    // The filler the kernel takes: the virtual strip presents this one.
    {"descriptor of the kernel's limit, dataless usages: switched",
     [] { return MakeOutletOfKernelLimit(Padding::DatalessUsages); },
     {},
     {L"-o", L"2"},
     L"Socket 2 is now switched on.\n",
     1,
     {Sent(6, {3}, 27)}},
    {"255 report IDs",
     [] { return MakeEveryReportIdStrip(false, Padding::LongItems); },
     {},
     {L"-c"},
     L"Found some device with right vendor and product ID but with unknown "
     L"capabilities!\nThe device should support 14 feature values but it "
     L"supports 255.\n" +
         NO_DEVICE,
     2,
     {}},
    {"255 report IDs in a descriptor of the kernel's limit",
     [] { return MakeEveryReportIdStrip(true, Padding::LongItems); },
     {},
     {L"-c"},
     L"Found some device with right vendor and product ID but with unknown "
     L"capabilities!\nThe device should support 14 feature values but it "
     L"supports 255.\n" +
         NO_DEVICE,
     2,
     {}},
    {"255 report IDs in a descriptor of the kernel's limit, dataless usages",
     [] { return MakeEveryReportIdStrip(true, Padding::DatalessUsages); },
     {},
     {L"-c"},
     L"Found some device with right vendor and product ID but with unknown "
     L"capabilities!\nThe device should support 14 feature values but it "
     L"supports 255.\n" +
         NO_DEVICE,
     2,
     {}},
    {"FeatureReportByteLength 1: read",
     MakeOneByteReportStrip,
     {},
     {L"-g", L"1"},
     L"The device's feature report 3 has no data but should have!",
     0,
     {}},
    {"FeatureReportByteLength 1: switch",
     MakeOneByteReportStrip,
     {},
     {L"-o", L"4"},
     L"The device's feature report 12 has no data but should have!",
     0,
     {}},
    {"reports shorter than declared: read",
     MakeShortReportOutlet,
     {},
     {L"-g", L"3"},
     L"Could not get the device's feature report 9! Error code is 13.\n",
     0,
     {}},
    {"reports shorter than declared: switch",
     MakeShortReportOutlet,
     {},
     {L"-o", L"3"},
     L"Could not get the device's feature report 9! Error code is 13.\n",
     0,
     {}},
    {"socket report with two data items: read",
     [] {
       return hostile::MakeStrip(OutletPath(0),
                                 hostile::OutletLikeDescriptor(8, 2));
     },
     {},
     {L"-g", L"1"},
     L"Could not get the device's feature report 3 data! Error code is "
     L"122.\n",
     0,
     {}},
    {"socket report with two data items: switch",
     [] {
       return hostile::MakeStrip(OutletPath(0),
                                 hostile::OutletLikeDescriptor(8, 2));
     },
     {},
     {L"-f", L"4"},
     L"Could not get the device's feature report 12 data! Error code is "
     L"122.\n",
     0,
     {}},
    {"raw value with all bits set: read",
     MakeAllBitsSetOutlet,
     {},
     {L"-g", L"1"},
     L"Socket 1 has status 2. (1 = on, 2 = off)\n",
     2,
     {}},
    {"raw value with all bits set: on",
     MakeAllBitsSetOutlet,
     {},
     {L"-o", L"1"},
     L"Socket 1 is now switched on.\n",
     1,
     {Sent(3, {3, 0, 0, 0}, 27)}},
    {"raw value with all bits set: off",
     MakeAllBitsSetOutlet,
     {},
     {L"-f", L"4"},
     L"Socket 4 is now switched off.\n",
     2,
     {Sent(12, {0, 0, 0, 0}, 27)}},
    {"reply carrying another report ID: read",
     MakeWrongReplyOutlet,
     {},
     {L"-g", L"1"},
     L"Could not get the device's feature report 3! Error code is 13.\n",
     0,
     {}},
    {"reply carrying another report ID: switch",
     MakeWrongReplyOutlet,
     {},
     {L"-f", L"1"},
     L"Could not get the device's feature report 3! Error code is 13.\n",
     0,
     {}},
    // A size query that claims 122 but stores no size: the record cannot
    // be smaller than its fixed part, and the detail query says so.
    {"size query without a size",
     [] { return MakeOutletInterface(OutletPath(0)); },
     {{OP_SetupDiGetDeviceInterfaceDetailW, 1, FAULT_FAIL,
       ERROR_INSUFFICIENT_BUFFER}},
     {L"-c"},
     L"Could not retrieve detailed information for device interface 0! "
     L"Error code is 122.\n" +
         NO_DEVICE,
     2,
     {}},
};

// Released exactly once, in reverse order, nothing held, no misuse. The
// one injected fault here (122 from the size query) is no failure, so it
// owes no message.
std::string CheckBalance(const Scenario &scenario) {
  // Problems are joined into one text, so an empty string means balanced and a failed comparison
  // prints what went wrong.
  std::string problems = CheckReleases(scenario) + CheckViolations(scenario);
  for (const HeldResource &held : FindHeldResources(scenario))
    problems += std::string(" ") + ResourceKindName(held.kind) + " held";
  return problems;
}

TEST(HostileDevices, CommandLinesEndWithTheirOneMessageAndTheRightExitCode) {
  for (const HostileRun &run : HOSTILE_RUNS) {
    SCOPED_TRACE(run.name);
    Scenario scenario;
    // The program works on this copy in the scenario, so the reports it writes are read back from
    // interfaces[0], not from the table.
    scenario.interfaces = {run.device()};
    scenario.faults = run.faults;
    EXPECT_EQ(run.exitCode, RunTorvanel(&scenario, run.arguments));
    EXPECT_EQ(EncodeUtf8(run.output), EncodeUtf8(scenario.output));
    EXPECT_EQ(run.written, scenario.interfaces[0].writtenReports);
    EXPECT_EQ("", CheckBalance(scenario));
  }
}

// Opens the first interface itself, because PrintDeviceCapabilities takes an open handle. Open,
// dump and close must lie between BeginScenario and EndScenario, or the ledger that callers check
// afterwards would not balance. The scenario stays with the caller for that check.
std::wstring RunDump(const FakeInterface &device, Scenario *scenario) {
  scenario->interfaces = {device};
  BeginScenario(scenario);
  HANDLE handle = OpenInterface(*scenario, 0);
  PrintDeviceCapabilities(handle);
  CloseHandle(handle);
  EndScenario();
  return scenario->output;
}

// Counts matches that do not overlap, since the search goes on behind the last match: "aa" is in
// "aaa" once. `part` must not be empty, or the position would stay where it is and the loop would
// not end.
size_t CountOf(const std::wstring &text, const std::wstring &part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::wstring::npos;
       at = text.find(part, at + part.size()))
    ++count;
  return count;
}

struct HostileDump {
  const char *name;
  std::function<FakeInterface()> device;
  size_t capabilityBlocks;
  // A count of 0 means that the text must not appear at all.
  std::vector<std::pair<std::wstring, size_t>> parts; // text, times seen
};

// A report answered wrongly must not end the dump: the wrong-reply row still expects 14 blocks,
// with the error line once and no data heading for report 3. RawValue=-1 appears four times, once
// per socket.
const HostileDump HOSTILE_DUMPS[] = {
    {"FeatureReportByteLength 0",
     [] {
       // A foreign interface under the outlet's own IDs, so vendor and product do not tell it from
       // an outlet; its feature report length of 0 does.
       FakeInterface keyboard = MakeForeignInterface(OutletPath(0), 0, 0);
       keyboard.vendorId = outlet_model::VENDOR_ID;
       keyboard.productId = outlet_model::PRODUCT_ID;
       return keyboard;
     },
     0,
     {{L"FeatureReportByteLength = 0\n", 1}}},
    {"many usages over one long array",
     [] {
       // The 8193 bytes expected below are the report ID and 8192 bytes of payload, or 65,536
       // bits.
       return hostile::MakeStrip(OutletPath(0),
                                 hostile::ManyUsagesOverOneArrayDescriptor());
     },
     14,
     {{L"FeatureReportByteLength = 8193\n", 1}, {L"Could not", 0}}},
    {"FeatureReportByteLength 1",
     MakeOneByteReportStrip,
     14,
     {{L"FeatureReportByteLength = 1\n", 1},
      {L"\nGot 0 data items from the device's feature report ", 14}}},
    {"255 report IDs in a descriptor of the kernel's limit",
     [] { return MakeEveryReportIdStrip(true, Padding::LongItems); },
     255,
     {{L"\nGot 1 data items from the device's feature report 255!\n", 1},
      {L"ReportID = 255\n", 1}}},
    {"socket report with two data items",
     [] {
       return hostile::MakeStrip(OutletPath(0),
                                 hostile::OutletLikeDescriptor(8, 2));
     },
     14,
     {{L"\nGot 2 data items from the device's feature report 3!\n", 1}}},
    {"raw values with all bits set",
     MakeAllBitsSetOutlet,
     14,
     {{L";RawValue=-1;On=255)\n", 4}}},
    {"reply carrying another report ID",
     MakeWrongReplyOutlet,
     14,
     {{L"Could not get the device's feature report 3! Error code is 13.\n", 1},
      {L"from the device's feature report 3!\n", 0}}},
};

TEST(HostileDevices, DumpsShowWhatTheDeviceHoldsAndNothingElse) {
  for (const HostileDump &dump : HOSTILE_DUMPS) {
    SCOPED_TRACE(dump.name);
    Scenario scenario;
    const std::wstring output = RunDump(dump.device(), &scenario);
    EXPECT_EQ(dump.capabilityBlocks,
              CountOf(output, L"\n---- Feature Value Caps "));
    for (const auto &part : dump.parts)
      EXPECT_EQ(part.second, CountOf(output, part.first))
          << EncodeUtf8(part.first);
    EXPECT_EQ("", CheckLedger(scenario));
  }
}

// A 4 KiB descriptor cannot make the dump take more memory than its reports
// hold: Windows' count of data items (every usage times every field of one
// array) would ask for a list of about a gigabyte per capability.
TEST(HostileDevices, DumpMemoryFollowsWhatTheReportsHold) {
  Scenario scenario;
  const std::vector<UCHAR> descriptor =
      hostile::ManyUsagesOverOneArrayDescriptor();
  ASSERT_EQ(hostile::KERNEL_DESCRIPTOR_LIMIT, descriptor.size());
  RunDump(hostile::MakeStrip(OutletPath(0), descriptor), &scenario);
  // The largest single block, not the sum: lists that are allocated and freed one after another do
  // not add up. The bound of 1 MiB is about twice the half megabyte estimated below and far under
  // a gigabyte.
  size_t largest = 0;
  for (const LedgerEntry &entry : scenario.ledger)
    if (entry.kind == ENTRY_ACQUIRE && entry.resource == RESOURCE_HEAP_BLOCK &&
        entry.size > largest)
      largest = entry.size;
  // The feature reports hold about 66,000 bits: a list of one item per bit
  // and per capability is about half a megabyte.
  EXPECT_LT(largest, size_t(1) << 20);
  EXPECT_EQ("", CheckLedger(scenario));
}

// A descriptor at the kernel's limit that only pads the outlet's changes
// nothing the dump shows, whatever the filler.
TEST(HostileDevices, PaddingToTheKernelLimitLeavesTheDumpAsItWas) {
  Scenario plain;
  const std::string plainDump =
      EncodeUtf8(RunDump(MakeOutletInterface(OutletPath(0)), &plain));
  for (Padding padding : {Padding::LongItems, Padding::DatalessUsages}) {
    SCOPED_TRACE(padding == Padding::LongItems ? "long items"
                                               : "dataless usages");
    // Without these two checks a descriptor that fell short of the limit would let the comparison
    // here, and the rows named after the limit, pass without reaching it.
    ASSERT_EQ(hostile::KERNEL_DESCRIPTOR_LIMIT,
              MakeOutletOfKernelLimit(padding).descriptor.size());
    ASSERT_EQ(hostile::KERNEL_DESCRIPTOR_LIMIT,
              MakeEveryReportIdStrip(true, padding).descriptor.size());
    Scenario padded;
    EXPECT_EQ(plainDump,
              EncodeUtf8(RunDump(MakeOutletOfKernelLimit(padding), &padded)));
    EXPECT_EQ("", CheckLedger(padded));
  }
}

} // namespace
