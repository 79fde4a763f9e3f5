// The capability dump: the outlet's whole output against the golden file,
// every failure row, and the value formatting edge cases.
#include "tests/device/scenario_run.h"

#include "device/outlet.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace {

using namespace simulated;
using device_tests::ListReleasesAfterMessage;
using device_tests::OpenInterface;
using device_tests::OutletPath;
using device_tests::RunTorvanel;

// Binary mode keeps the newline bytes as stored. A file that can't be opened gives an empty string
// and no error, so the golden test asserts a non-empty result before it compares.
std::wstring ReadGoldenDump() {
  std::ifstream file(TORVANEL_GOLDEN_DIR "/outlet_dump.txt", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)),
                    std::istreambuf_iterator<char>());
  // Plain ASCII: each byte is its character.
  return std::wstring(bytes.begin(), bytes.end());
}

// Also used as a search key: the space after the number keeps index 1 from matching the header of
// index 10. The leading newline belongs to the header, so a dump cut at a match still ends with a
// complete line.
std::wstring CapHeader(int index) {
  return L"\n---- Feature Value Caps " + std::to_wstring(index) +
         L" ---- (see HIDP_VALUE_CAPS)\n\n";
}

// The golden dump up to (not including) capability `index`'s block.
std::wstring GoldenBefore(int index) {
  const std::wstring golden = ReadGoldenDump();
  return golden.substr(0, golden.find(CapHeader(index)));
}

// The golden dump with capability `index`'s report section replaced.
std::wstring GoldenWithSection(int index, const std::wstring &section) {
  std::wstring golden = ReadGoldenDump();
  // The search starts at the block's own header, so an earlier section can't match. The newline
  // before "Got" is part of the section: a replacement that starts with plain text follows the
  // member lines without a blank line.
  size_t begin = golden.find(L"\nGot ", golden.find(CapHeader(index)));
  size_t end = golden.find(CapHeader(index + 1), begin);
  // The last capability, 13, has no header after it; npos as the length then makes replace run to
  // the end of the string.
  return golden.replace(begin, end == std::wstring::npos ? end : end - begin,
                        section);
}

// Compares whole messages, so `text` must be exactly what one write produced. Without a match the
// result is the message count, for which ListReleasesAfterMessage returns an empty list.
size_t FindMessage(const Scenario &scenario, const std::wstring &text) {
  const std::vector<std::wstring> messages = ListMessages(scenario);
  return static_cast<size_t>(std::find(messages.begin(), messages.end(), text) -
                             messages.begin());
}

// Runs the dump on interface 0, the last-error code seeded with 4242.
// Returns where the dump's part of the ledger ends.
size_t RunDump(Scenario *scenario) {
  BeginScenario(scenario);
  HANDLE device = OpenInterface(*scenario, 0);
  // Seeded after the open, which could itself change the code. The HidP_ functions report through
  // their return status, so 4242 is what a message shows after one of them fails.
  SetLastError(4242);
  PrintDeviceCapabilities(device);
  // Taken before CloseHandle, so the release of the handle, which belongs to this helper and not
  // to the dump, stays out of the release lists.
  const size_t end = scenario->ledger.size();
  CloseHandle(device);
  EndScenario();
  return end;
}

TEST(PrintDeviceCapabilities, OutletDumpIsTheGoldenFile) {
  Scenario scenario;
  scenario.interfaces = {MakeOutletInterface(OutletPath(0))};
  EXPECT_EQ(1, RunTorvanel(&scenario, {L"-x"}));
  const std::wstring golden = ReadGoldenDump();
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(EncodeUtf8(golden), EncodeUtf8(scenario.output));

  // Every report read once, by its own ID; nothing written.
  std::map<UCHAR, unsigned> everyReportOnce;
  for (UCHAR id = 1; id <= 14; ++id)
    everyReportOnce[id] = 1;
  // Map equality also rules out a read of any ID outside 1 to 14.
  EXPECT_EQ(everyReportOnce, scenario.interfaces[0].featureReads);
  EXPECT_EQ(0u, scenario.calls[OP_HidD_SetFeature]);
  EXPECT_EQ("", CheckLedger(scenario));
}

TEST(PrintDeviceCapabilities, FailuresBeforeTheCapabilitiesEndTheDump) {
  struct Case {
    const char *name;
    Fault fault;
    bool capsBlock; // printed before the message
    std::wstring message;
    // Order counts: the array goes before the preparsed data, the reverse of their acquisition.
    std::vector<ResourceKind> released;
  };
  // The second number of a fault picks the call of that operation, counted from 1.
  // ERROR_GEN_FAILURE becomes the last-error code and prints as 31, while the rows with a
  // HIDP_STATUS leave the seeded 4242 in place.
  const Case cases[] = {
      {"preparsed data not obtained",
       {OP_HidD_GetPreparsedData, 1, FAULT_FAIL, ERROR_GEN_FAILURE},
       false,
       L"Could not get information about the device's capabilities! Error "
       L"code is 31.\n",
       {}},
      {"capabilities not parsed",
       {OP_HidP_GetCaps, 1, FAULT_FAIL, 0, HIDP_STATUS_INVALID_PREPARSED_DATA},
       false,
       L"Could not parse the device's capabilities! Error code is 4242.\n",
       {RESOURCE_PREPARSED_DATA}},
      {"array not allocated",
       {OP_AllocateBlock, 1},
       true,
       L"Got no memory for the device's value capability array!\n",
       {RESOURCE_PREPARSED_DATA}},
      {"value capabilities not obtained",
       {OP_HidP_GetSpecificValueCaps, 1, FAULT_FAIL, 0,
        HIDP_STATUS_BUFFER_TOO_SMALL},
       true,
       L"Could not get the device's value capability array! Error code is "
       L"4242.\n",
       {RESOURCE_HEAP_BLOCK, RESOURCE_PREPARSED_DATA}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Scenario scenario;
    scenario.interfaces = {MakeOutletInterface(OutletPath(0))};
    scenario.faults = {c.fault};
    const size_t end = RunDump(&scenario);
    // The device capabilities are printed before the array is allocated, so the later failures
    // keep them in front of the message.
    EXPECT_EQ((c.capsBlock ? GoldenBefore(0) : L"") + c.message,
              scenario.output);
    EXPECT_EQ(c.released, ListReleasesAfterMessage(
                              scenario, FindMessage(scenario, c.message), end));
    EXPECT_EQ(0u, scenario.calls[OP_HidD_GetFeature]);
    EXPECT_EQ("", CheckLedger(scenario));
  }
}

// Failures of one capability's report section, at capability 2 (report 3):
// the message takes the section's place and the dump goes on.
TEST(PrintDeviceCapabilities, FailuresOfOneReportSectionLetTheDumpGoOn) {
  struct Case {
    const char *name;
    Fault fault;
    std::wstring message;
    // Just this capability's blocks: its buffer, and its list if there was one. The array and the
    // preparsed data stay held for the capabilities that follow.
    std::vector<ResourceKind> released;
    // Counts attempts, so a failing read is included and 14 capabilities give 14. Without a
    // buffer, report 3 is not tried, which leaves 13.
    unsigned reads; // feature reads in all
  };
  // Allocations: the array, then per capability its buffer and its list.
  const Case cases[] = {
      {"report buffer not allocated",
       {OP_AllocateBlock, 6},
       L"Got no memory for the device's feature report!\n",
       {},
       13},
      {"feature read fails",
       {OP_HidD_GetFeature, 3, FAULT_FAIL, ERROR_DEVICE_NOT_CONNECTED},
       L"Could not get the device's feature report 3! Error code is 1167.\n",
       {RESOURCE_HEAP_BLOCK},
       14},
      {"no data list maximum",
       {OP_HidP_MaxDataListLength, 3},
       L"Could not determine the data list maximum of the feature report! "
       L"Error code is 4242.\n",
       {RESOURCE_HEAP_BLOCK},
       14},
      {"data list not allocated",
       {OP_AllocateBlock, 7},
       L"Got no memory for the device's feature report 3 data!\n",
       {RESOURCE_HEAP_BLOCK},
       14},
      {"extraction fails",
       {OP_HidP_GetData, 3, FAULT_FAIL, 0, HIDP_STATUS_INVALID_REPORT_LENGTH},
       L"Could not get the device's feature report 3 data! Error code is "
       L"4242.\n",
       {RESOURCE_HEAP_BLOCK, RESOURCE_HEAP_BLOCK},
       14},
      {"extraction yields no item",
       {OP_HidP_GetData, 3, FAULT_EMPTY_DATA},
       L"\nGot 0 data items from the device's feature report 3!\n",
       {RESOURCE_HEAP_BLOCK, RESOURCE_HEAP_BLOCK},
       14},
  };
  // How the fault numbers reach capability 2: allocation 1 is the array, 2 and 3 serve capability
  // 0, 4 and 5 capability 1, so 6 is the buffer and 7 the list. The read, length and extraction
  // calls come once per capability, hence call 3.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Scenario scenario;
    scenario.interfaces = {MakeOutletInterface(OutletPath(0))};
    scenario.faults = {c.fault};
    const size_t end = RunDump(&scenario);
    EXPECT_EQ(GoldenWithSection(2, c.message), scenario.output);
    EXPECT_EQ(c.released, ListReleasesAfterMessage(
                              scenario, FindMessage(scenario, c.message), end));
    EXPECT_EQ(c.reads, scenario.calls[OP_HidD_GetFeature]);
    EXPECT_EQ("", CheckLedger(scenario));
  }
}

// The number of blocks follows the count that the platform returned, not the one it announced: the
// outlet announces 14, yet three returned entries give three blocks.
TEST(PrintDeviceCapabilities, CapabilityCountBoundsTheBlocks) {
  struct Case {
    const char *name;
    FakeInterface device;
    std::vector<Fault> faults;
    int blocks;
    // One array, plus a buffer and a list per block: three blocks make 1 + 3 * 2 = 7. With nothing
    // announced, not even the array is allocated.
    unsigned allocations;
  };
  FakeInterface keyboard = MakeForeignInterface(OutletPath(0), 0x04B4, 0xFD11);
  const Case cases[] = {
      {"no feature value capabilities", keyboard, {}, 0, 0},
      {"none returned",
       MakeOutletInterface(OutletPath(0)),
       {{OP_HidP_GetSpecificValueCaps, 1, FAULT_FEWER_CAPS, 0, 0, 0}},
       0,
       1},
      {"three returned",
       MakeOutletInterface(OutletPath(0)),
       {{OP_HidP_GetSpecificValueCaps, 1, FAULT_FEWER_CAPS, 0, 0, 3}},
       3,
       7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Scenario scenario;
    scenario.interfaces = {c.device};
    scenario.faults = c.faults;
    RunDump(&scenario);
    if (c.device.descriptor == keyboard.descriptor) {
      // The keyboard's own capabilities; the block ends the output.
      EXPECT_EQ(0u, scenario.output.find(
                        L"\n---- Device Capabilities ---- (see HIDP_CAPS)\n\n"
                        L"FeatureReportByteLength = 0\n"));
      // 14 is the length of "UsagePage = 1" with its newline, so the last match has to sit at the
      // very end.
      EXPECT_EQ(scenario.output.size() - 14,
                scenario.output.rfind(L"UsagePage = 1\n"));
      EXPECT_EQ(16u, ListMessages(scenario).size());
    } else {
      EXPECT_EQ(GoldenBefore(c.blocks), scenario.output);
    }
    EXPECT_EQ(c.allocations, scenario.calls[OP_AllocateBlock]);
    EXPECT_EQ(static_cast<unsigned>(c.blocks),
              scenario.calls[OP_HidD_GetFeature]);
    EXPECT_EQ("", CheckLedger(scenario));
  }
}

// The golden dump as a platform prints it that writes only the NotRange
// member of each view (Wine): the upper Range members read 0, and so does
// the union's upper half.
std::wstring GoldenWithNotRangeOnly() {
  std::wistringstream golden(ReadGoldenDump());
  std::wstring expected;
  std::wstring line;
  std::wstring usage;
  // NotRange.Usage follows the "NotRange = " line: print that line once the
  // block's usage is known.
  size_t unionLine = std::wstring::npos;
  while (std::getline(golden, line)) {
    // A line without " = ", such as a header or an empty line, becomes its own name in full and is
    // copied unchanged.
    const std::wstring name = line.substr(0, line.find(L" = "));
    if (name == L"NotRange") {
      unionLine = expected.size();
    } else if (name == L"NotRange.Usage") {
      // The Range line below reuses this value, so each golden block must list NotRange,
      // NotRange.Usage and Range in that order; otherwise the preceding block's usage would be
      // taken.
      usage = line.substr(name.size() + 3);
      // The union reads as lower half + 65536 * upper half: 1 in both gives 65537, and with the
      // upper half 0 only the usage, 1, is left.
      expected.insert(unionLine, L"NotRange = " + usage + L"\n");
    }
    if (name == L"Range")
      line = L"Range = " + usage;
    else if (name == L"Range.UsageMax" || name == L"Range.DataIndexMax")
      line = name + L" = 0";
    if (name != L"NotRange")
      expected += line + L"\n";
  }
  return expected;
}

TEST(PrintDeviceCapabilities, MembersThePlatformLeavesUnwrittenPrintAsZero) {
  Scenario scenario;
  scenario.interfaces = {MakeOutletInterface(OutletPath(0))};
  // The zeros can only come from memory cleared before the call, since the platform doesn't touch
  // these members.
  scenario.faults = {{OP_HidP_GetSpecificValueCaps, 1, FAULT_PARTIAL_WRITE}};
  RunDump(&scenario);
  EXPECT_EQ(EncodeUtf8(GoldenWithNotRangeOnly()), EncodeUtf8(scenario.output));
  EXPECT_EQ("", CheckLedger(scenario));
}

// One report, two value capabilities: a 16-bit value holding 259 and a
// 32-bit one with every bit set, LogicalMin -1 and Units, UnitsExp of 2^31
// or more.
TEST(PrintDeviceCapabilities, ValuesPrintAsSignedThirtyTwoBitNumbers) {
  Scenario scenario;
  FakeInterface device;
  device.path = OutletPath(0);
  device.vendorId = 0x04B4;
  device.productId = 0xFD11;
  device.descriptor = {
      0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01,       //
      0x75, 0x10, 0x95, 0x01, 0x15, 0x00, 0x27, 0xFF, 0xFF, 0x00, //
      0x00, 0x09, 0x01, 0xB1, 0x02,                               // usage 1
      0x75, 0x20, 0x15, 0xFF, 0x25, 0x7F, 0x67, 0x01, 0x00, 0x00, //
      0x80, 0x57, 0x00, 0x00, 0x00, 0x80, 0x09, 0x02, 0xB1, 0x02, // usage 2
      0xC0};
  device.featureReports[1] = {0x03, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
  scenario.interfaces = {device};
  RunDump(&scenario);

  // 259 is 0x0103. On shares the first byte of a union with RawValue, so it shows 3 there, and 255
  // where every bit is set and RawValue is -1.
  const std::wstring section =
      L"\nGot 2 data items from the device's feature report 1!\n"
      L"devData[0]=(DataIndex=0;RawValue=259;On=3)\n"
      L"devData[1]=(DataIndex=1;RawValue=-1;On=255)\n";
  const std::wstring &output = scenario.output;
  const size_t second = output.find(CapHeader(1));
  ASSERT_NE(std::wstring::npos, second) << EncodeUtf8(output);
  const std::wstring first = output.substr(0, second);
  const std::wstring last = output.substr(second);
  // Each capability reads the shared report anew and lists all its items.
  EXPECT_EQ(section, first.substr(first.size() - section.size()));
  EXPECT_EQ(section, last.substr(last.size() - section.size()));
  EXPECT_EQ(2u, scenario.interfaces[0].featureReads.at(1));

  EXPECT_NE(std::wstring::npos, first.find(L"\nLogicalMin = 0\n"));
  EXPECT_NE(std::wstring::npos, first.find(L"\nUnits = 0\n"));
  EXPECT_NE(std::wstring::npos, last.find(L"\nLogicalMin = -1\n"));
  // 2^31 + 1 = 2147483649 exceeds the signed range and wraps to 2147483649 - 2^32 = -2147483647.
  // UnitsExp holds exactly 2^31, which wraps to the lowest signed value.
  EXPECT_NE(std::wstring::npos, last.find(L"\nUnits = -2147483647\n"));
  EXPECT_NE(std::wstring::npos, last.find(L"\nUnitsExp = -2147483648\n"));
  EXPECT_NE(std::wstring::npos, last.find(L"\nBitSize = 32\n"));
  EXPECT_EQ("", CheckLedger(scenario));
}

} // namespace
