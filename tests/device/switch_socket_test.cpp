// Socket state and switching: raw values under each switch command, the
// report written back, and every failure.
#include "tests/device/scenario_run.h"

#include "device/outlet.h"
#include "tools/outlet_model/outlet_model.h"

#include <gtest/gtest.h>

namespace {

using namespace simulated;
using device_tests::ListReleasesAfterMessage;
using device_tests::OpenInterface;
using device_tests::OutletPath;

const UCHAR PADDING = 0x5A;

// The outlet with 16-bit socket values followed by a constant byte, so that
// raw values above 255 exist and the write can be seen to change only the
// one item: socket report = ID, value (little-endian), padding.
FakeInterface MakeWideSocketOutlet() {
  FakeInterface outlet = MakeOutletInterface(OutletPath(0));
  outlet.descriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00};
  for (int id = 1; id <= outlet_model::REPORT_COUNT; ++id) {
    const UCHAR r = static_cast<UCHAR>(id);
    // Socket n is held in report 3 * n, so IDs 3, 6, 9 and 12 serve sockets 1 to 4 and get the
    // wide layout.
    if (id % 3 == 0 && id <= 12) {
      outlet.descriptor.insert(outlet.descriptor.end(),
                               {0x85, r,    0x27, 0xFF, 0xFF, 0x00, 0x00,
                                0x75, 0x10, 0x95, 0x01, 0x09, r,    0xB1,
                                0x02, 0x75, 0x08, 0x95, 0x01, 0xB1, 0x03});
      // The stored payload leaves out the ID byte, so index 0 is the low byte of the value.
      outlet.featureReports[r] = {0, 0, PADDING};
    } else {
      // The other payloads are kept from MakeOutletInterface, so the lengths declared here have to
      // equal theirs.
      const UCHAR count =
          static_cast<UCHAR>(outlet_model::ReportPayloadLength(id));
      outlet.descriptor.insert(outlet.descriptor.end(),
                               {0x85, r, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95,
                                count, 0x09, r, 0xB1, 0x02});
    }
  }
  outlet.descriptor.push_back(0xC0);
  return outlet;
}

// Low byte first: 259 is stored as 3, 1. Bits above the sixteenth are dropped.
void SetWideValue(FakeInterface *outlet, int socket, unsigned value) {
  std::vector<UCHAR> &report =
      outlet->featureReports[static_cast<UCHAR>(3 * socket)];
  report[0] = static_cast<UCHAR>(value);
  report[1] = static_cast<UCHAR>(value >> 8);
}

struct RawValueCase {
  unsigned raw;
  USHORT command;
  // The state after the command: 1 for on, 2 for off. The failure rows further down expect 0
  // instead.
  USHORT state;
  bool written;
  // Looked at only when `written` is true; the 0 in the other rows is a filler.
  unsigned value; // the value written
};

// Only raw 3 reads as on. ON writes 3 unless the value is already 3, and OFF writes 0 unless it is
// already 0, so raw 1 is reported as off and yet gets a write from OFF.
const RawValueCase RAW_VALUE_CASES[] = {
    {0, SWITCH_COMMAND_READ, 2, false, 0},
    {0, SWITCH_COMMAND_ON, 1, true, 3},
    {0, SWITCH_COMMAND_OFF, 2, false, 0},
    {1, SWITCH_COMMAND_READ, 2, false, 0},
    {1, SWITCH_COMMAND_ON, 1, true, 3},
    {1, SWITCH_COMMAND_OFF, 2, true, 0},
    {3, SWITCH_COMMAND_READ, 1, false, 0},
    {3, SWITCH_COMMAND_ON, 1, false, 0},
    {3, SWITCH_COMMAND_OFF, 2, true, 0},
    // Low byte 3, yet not the on value: the whole 32 bits are compared.
    {259, SWITCH_COMMAND_READ, 2, false, 0},
    {259, SWITCH_COMMAND_ON, 1, true, 3},
    {259, SWITCH_COMMAND_OFF, 2, true, 0},
};

TEST(SwitchSocket, RawValueDecidesTheStateAndWhetherToWrite) {
  for (int socket = 1; socket <= 4; ++socket) {
    for (const RawValueCase &c : RAW_VALUE_CASES) {
      SCOPED_TRACE("socket " + std::to_string(socket) + ", raw " +
                   std::to_string(c.raw) + ", command " +
                   std::to_string(c.command));
      Scenario scenario;
      scenario.interfaces = {MakeWideSocketOutlet()};
      SetWideValue(&scenario.interfaces[0], socket, c.raw);
      BeginScenario(&scenario);
      HANDLE device = OpenInterface(scenario, 0);
      EXPECT_EQ(c.state,
                SwitchSocket(static_cast<USHORT>(socket), device, c.command));
      CloseHandle(device);
      EndScenario();

      const FakeInterface &outlet = scenario.interfaces[0];
      const UCHAR id = static_cast<UCHAR>(3 * socket);
      EXPECT_EQ(L"", scenario.output);
      // One read of the socket's own report and none of another: the state returned after a write
      // is not read back from the device.
      EXPECT_EQ((std::map<UCHAR, unsigned>{{id, 1}}), outlet.featureReads);
      if (c.written) {
        // The report as read, the one item changed, sent whole.
        std::vector<UCHAR> sent(27, 0);
        sent[0] = id;
        sent[1] = static_cast<UCHAR>(c.value);
        // The whole 16-bit item is replaced: with raw 259, ON turns the bytes 3, 1 into 3, 0.
        // Storing the low byte alone would leave the 1.
        sent[2] = 0;
        sent[3] = PADDING;
        // Comes from the read, so it shows that the neighbouring byte is passed on. The report
        // ends here; the rest of the 27 bytes stay zero.
        EXPECT_EQ(std::vector<std::vector<UCHAR>>{sent}, outlet.writtenReports);
      } else {
        // Without a write due, not even the buffer is changed.
        EXPECT_EQ(0u, scenario.calls[OP_HidP_SetData]);
        EXPECT_EQ(0u, scenario.calls[OP_HidD_SetFeature]);
      }
      EXPECT_EQ("", CheckLedger(scenario));
    }
  }
}

struct FailureCase {
  const char *name;
  USHORT socket;
  USHORT command;
  // Empty for the rows with bad arguments, which is how the test knows to demand that no platform
  // call was made.
  std::vector<Fault> faults;
  std::wstring message;
  std::vector<ResourceKind> released;
  // Counts reads that the device completed: 0 when the read itself fails, 1 when a later step
  // does.
  unsigned reads;
};

// The last-error code is seeded with 4242 before each call: the HidP_ rows
// print it, not the status that the operation returned.
const FailureCase FAILURE_CASES[] = {
    {"socket 0", 0, 1, {}, L"Device has no socket 0.\n", {}, 0},
    {"socket 5 and command 7", 5, 7, {}, L"Device has no socket 5.\n", {}, 0},
    {"socket 65535", 65535, 0, {}, L"Device has no socket 65535.\n", {}, 0},
    {"command 3", 1, 3, {}, L"Socket switch command 3 is not valid.\n", {}, 0},
    {"command 65535",
     4,
     65535,
     {},
     L"Socket switch command 65535 is not valid.\n",
     {},
     0},
    {"preparsed data not obtained",
     1,
     1,
     {{OP_HidD_GetPreparsedData, 1, FAULT_FAIL, ERROR_GEN_FAILURE}},
     L"Could not get information about the device's capabilities! Error code "
     L"is 31.\n",
     {},
     0},
    {"capabilities not parsed",
     1,
     1,
     {{OP_HidP_GetCaps, 1, FAULT_FAIL, 0, HIDP_STATUS_INVALID_PREPARSED_DATA}},
     L"Could not parse the device's capabilities! Error code is 4242.\n",
     {RESOURCE_PREPARSED_DATA},
     0},
    {"report buffer not allocated",
     2,
     0,
     {{OP_AllocateBlock, 1}},
     L"Got no memory for the device's feature report!\n",
     {RESOURCE_PREPARSED_DATA},
     0},
    {"feature read fails on socket 4",
     4,
     2,
     {{OP_HidD_GetFeature, 1, FAULT_FAIL, ERROR_DEVICE_NOT_CONNECTED}},
     L"Could not get the device's feature report 12! Error code is 1167.\n",
     {RESOURCE_HEAP_BLOCK, RESOURCE_PREPARSED_DATA},
     0},
    {"extraction fails",
     1,
     0,
     {{OP_HidP_GetData, 1, FAULT_FAIL, 0, HIDP_STATUS_INCOMPATIBLE_REPORT_ID}},
     L"Could not get the device's feature report 3 data! Error code is 4242.\n",
     {RESOURCE_HEAP_BLOCK, RESOURCE_PREPARSED_DATA},
     1},
    {"extraction yields no item",
     2,
     1,
     {{OP_HidP_GetData, 1, FAULT_EMPTY_DATA}},
     L"The device's feature report 6 has no data but should have!",
     {RESOURCE_HEAP_BLOCK, RESOURCE_PREPARSED_DATA},
     1},
    {"store fails",
     3,
     1,
     {{OP_HidP_SetData, 1, FAULT_FAIL, 0, HIDP_STATUS_DATA_INDEX_NOT_FOUND}},
     L"Could not set data to switch socket! Error code is 4242.\n",
     {RESOURCE_HEAP_BLOCK, RESOURCE_PREPARSED_DATA},
     1},
    {"write fails",
     4,
     1,
     {{OP_HidD_SetFeature, 1, FAULT_FAIL, ERROR_GEN_FAILURE}},
     L"Could not set feature report to switch socket! Error code is 31.\n",
     {RESOURCE_HEAP_BLOCK, RESOURCE_PREPARSED_DATA},
     1},
};

// Each row stops SwitchSocket at one step, from the argument checks through the read to the write.
// Socket 5 with command 7 is wrong twice and fixes the order: the socket is tested first, and only
// its message appears.
TEST(SwitchSocket, EachFailurePrintsOneMessageAndReturnsZero) {
  for (const FailureCase &c : FAILURE_CASES) {
    SCOPED_TRACE(c.name);
    Scenario scenario;
    scenario.interfaces = {MakeOutletInterface(OutletPath(0))};
    scenario.faults = c.faults;
    BeginScenario(&scenario);
    HANDLE device = OpenInterface(scenario, 0);
    SetLastError(4242);
    // The open above is already counted, so the difference is what SwitchSocket alone caused.
    const unsigned callsBefore = device_tests::CountPlatformCalls(scenario);
    EXPECT_EQ(0, SwitchSocket(c.socket, device, c.command));
    const unsigned calls =
        device_tests::CountPlatformCalls(scenario) - callsBefore;
    // Taken before CloseHandle, so the ledger still ends with SwitchSocket's own releases and no
    // end position is needed. Message 0 is the failure message, as nothing is printed before it.
    const std::vector<ResourceKind> released =
        ListReleasesAfterMessage(scenario, 0);
    CloseHandle(device);
    EndScenario();

    EXPECT_EQ(c.message, scenario.output);
    // Equal text alone would also pass if it had come in several writes.
    EXPECT_EQ(1u, ListMessages(scenario).size());
    EXPECT_EQ(c.released, released);
    if (c.faults.empty()) {
      EXPECT_EQ(0u, calls) << "arguments are tested before any platform call";
    }
    // One read at most, never a second one; the device is left unchanged.
    const FakeInterface &outlet = scenario.interfaces[0];
    unsigned reads = 0;
    for (const auto &report : outlet.featureReads)
      reads += report.second;
    EXPECT_EQ(c.reads, reads);
    EXPECT_TRUE(outlet.featureWrites.empty());
    // Checks the stored values besides the write log: each socket still holds its initial 0, even
    // in the rows that fail at the store or the write.
    for (int socket = 1; socket <= 4; ++socket)
      EXPECT_EQ(std::vector<UCHAR>{0},
                outlet.featureReports.at(static_cast<UCHAR>(3 * socket)));
    EXPECT_EQ("", CheckLedger(scenario));
  }
}

} // namespace

// A device that replies with fewer bytes than the buffer holds, on a
// platform that leaves the rest of the buffer alone: the report goes back
// with zeros there, never with bytes of the heap.
TEST(SwitchSocket, ReportBufferIsClearedBeforeTheRead) {
  Scenario scenario;
  scenario.interfaces = {MakeOutletInterface(OutletPath(0))};
  scenario.faults = {{OP_HidD_GetFeature, 1, FAULT_PARTIAL_WRITE}};
  BeginScenario(&scenario);
  HANDLE device = OpenInterface(scenario, 0);
  // The value reads as 0, not 3, so ON has to write and the buffer's contents become visible.
  // Socket 2 uses report 6.
  EXPECT_EQ(SOCKET_STATE_ON, SwitchSocket(2, device, SWITCH_COMMAND_ON));
  CloseHandle(device);
  EndScenario();

  // Only the ID and the value are non-zero; a leftover byte anywhere in the other 25 would break
  // the equality.
  std::vector<UCHAR> sent(27, 0);
  sent[0] = 6;
  sent[1] = 3;
  EXPECT_EQ(std::vector<std::vector<UCHAR>>{sent},
            scenario.interfaces[0].writtenReports);
  EXPECT_EQ("", CheckLedger(scenario));
}
