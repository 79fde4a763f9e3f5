// The simulated platform behaves as Windows does where the program can tell,
// injects the faults it is asked for, and its ledger checks catch what they
// are there to catch.
#include "tests/simulated_platform/simulated_platform.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

using namespace simulated;

// An array, not a pointer, so that `sizeof` gives the bytes of the text with its terminator, as
// the size check below needs.
const wchar_t OUTLET_PATH[] = L"\\\\?\\hid#vid_04b4&pid_fd11#outlet";

// Installs a scenario for one test and uninstalls it at the end.
struct ScenarioTest : ::testing::Test {
  Scenario scenario;
  void SetUp() override {
    // The outlet is index 0 in each test; interfaces a test adds come after it.
    scenario.interfaces.push_back(MakeOutletInterface(OUTLET_PATH));
  }
  // Kept apart from SetUp so that a test can add interfaces and faults before the platform starts
  // using the scenario.
  void Begin() { BeginScenario(&scenario); }
  // Runs even when an ASSERT leaves the test early, so the platform does not keep a pointer to a
  // destroyed scenario.
  void TearDown() override { EndScenario(); }
};

// No access rights and full sharing; the misuse test at the end opens with other arguments to
// provoke violations.
HANDLE OpenPath(const wchar_t *path) {
  return CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

HDEVINFO OpenHidSet() {
  GUID hid;
  HidD_GetHidGuid(&hid);
  return SetupDiGetClassDevsW(&hid, nullptr, nullptr,
                              DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
}

TEST_F(ScenarioTest, EnumeratesMembersAndTheirPathsAsWindowsDoes) {
  // Two members make 0 and 1 the valid indexes and 2 the first one past the end.
  scenario.interfaces.push_back(MakeForeignInterface(L"second", 1, 2));
  Begin();
  HDEVINFO set = OpenHidSet();
  ASSERT_NE(INVALID_HANDLE_VALUE, set);
  GUID hid;
  HidD_GetHidGuid(&hid);
  SP_DEVICE_INTERFACE_DATA member;
  // The caller states the record's size; the last enumeration below shows the call refusing a
  // record whose cbSize is 0.
  member.cbSize = sizeof member;
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &hid, 0, &member));

  // A null buffer of length 0 asks for the size: the call returns FALSE, yet `required` is filled.
  DWORD required = 0;
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &member, nullptr, 0,
                                                &required, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  const size_t pathOffset =
      offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
  EXPECT_EQ(pathOffset + sizeof OUTLET_PATH, required);

  std::vector<unsigned char> block(required);
  auto *detail =
      reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W *>(block.data());
  detail->cbSize = required; // the block's length is not the record's size
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &member, detail, required,
                                                nullptr, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_USER_BUFFER), GetLastError());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  // One byte less than `required` must fail, and exactly `required` must succeed, which pins the
  // limit from both sides.
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(
      set, &member, detail, required - 1, nullptr, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &member, detail, required,
                                               nullptr, nullptr));
  EXPECT_STREQ(OUTLET_PATH, detail->DevicePath);

  EXPECT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &hid, 1, &member));
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &hid, 2, &member));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_ITEMS), GetLastError());
  // Index 0 is valid, so the error can only come from the record's size.
  member.cbSize = 0;
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &hid, 0, &member));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_USER_BUFFER), GetLastError());
  SetupDiDestroyDeviceInfoList(set);
  EXPECT_EQ("", CheckLedger(scenario));
}

TEST_F(ScenarioTest, OpensOnlyOpenableInterfaces) {
  scenario.interfaces.push_back(MakeForeignInterface(L"locked", 1, 2));
  scenario.interfaces.back().openable = false;
  // Differs from the default ERROR_ACCESS_DENIED, so the check below proves that the code comes
  // from the interface's own field.
  scenario.interfaces.back().openError = ERROR_SHARING_VIOLATION;
  Begin();
  EXPECT_EQ(INVALID_HANDLE_VALUE, OpenPath(L"locked"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
  // A path that no interface has is reported as a missing file, not as a refused open.
  EXPECT_EQ(INVALID_HANDLE_VALUE, OpenPath(L"absent"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());

  HANDLE outlet = OpenPath(OUTLET_PATH);
  ASSERT_NE(INVALID_HANDLE_VALUE, outlet);
  HIDD_ATTRIBUTES attributes;
  attributes.Size = sizeof attributes;
  ASSERT_TRUE(HidD_GetAttributes(outlet, &attributes));
  EXPECT_EQ(0x04B4, attributes.VendorID);
  EXPECT_EQ(0xFD11, attributes.ProductID);
  EXPECT_TRUE(CloseHandle(outlet));
  // The same call that worked before CloseHandle has to fail after it: the closed handle is no
  // longer known.
  EXPECT_FALSE(HidD_GetAttributes(outlet, &attributes));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
  // Counts successful opens of the outlet; the two failed opens went to other paths.
  EXPECT_EQ(1u, scenario.interfaces[0].opens);
}

TEST_F(ScenarioTest, FeatureReportsAreReadAndWrittenWhole) {
  Begin();
  HANDLE outlet = OpenPath(OUTLET_PATH);
  PHIDP_PREPARSED_DATA preparsed;
  ASSERT_TRUE(HidD_GetPreparsedData(outlet, &preparsed));
  HIDP_CAPS caps;
  ASSERT_EQ(HIDP_STATUS_SUCCESS, HidP_GetCaps(preparsed, &caps));
  const ULONG length = caps.FeatureReportByteLength;
  // The length includes the report ID in byte 0. The write below needs byte 1 as well.
  ASSERT_GT(length, 2u);

  // The filler shows which bytes the read touches. Byte 0 keeps the ID, bytes 1 to 4 get the
  // payload, and the expected zeros after them prove that the rest of the buffer is cleared.
  std::vector<UCHAR> report(length, 0xEE);
  report[0] = 1; // the device ID, four bytes
  ASSERT_TRUE(HidD_GetFeature(outlet, report.data(), length));
  std::vector<UCHAR> expected(length, 0);
  expected[0] = 1;
  std::memcpy(&expected[1], scenario.interfaces[0].featureReports[1].data(), 4);
  EXPECT_EQ(expected, report);

  report.assign(length, 0);
  report[0] = 6;
  report[1] = 3;
  ASSERT_TRUE(HidD_SetFeature(outlet, report.data(), length));
  // Report 6 holds one payload byte, so only the 3 is stored, while writtenReports keeps the
  // buffer at its full length.
  EXPECT_EQ(std::vector<UCHAR>{3}, scenario.interfaces[0].featureReports[6]);
  ASSERT_EQ(1u, scenario.interfaces[0].writtenReports.size());
  EXPECT_EQ(report, scenario.interfaces[0].writtenReports[0]);

  report[0] = 15; // no such report
  EXPECT_FALSE(HidD_GetFeature(outlet, report.data(), length));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  report[0] = 6;
  // A buffer one byte short is refused although report 6 itself would fit; a length of 0 gets a
  // different code, ERROR_INVALID_USER_BUFFER.
  EXPECT_FALSE(HidD_GetFeature(outlet, report.data(), length - 1));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  EXPECT_FALSE(HidD_GetFeature(outlet, report.data(), 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_USER_BUFFER), GetLastError());

  EXPECT_EQ(1u, scenario.interfaces[0].featureReads[1]);
  // Both reads of report 6 were refused, and refused transfers are not counted.
  EXPECT_EQ(0u, scenario.interfaces[0].featureReads[6]);
  EXPECT_EQ(1u, scenario.interfaces[0].featureWrites[6]);
  HidD_FreePreparsedData(preparsed);
  CloseHandle(outlet);
  EXPECT_EQ("", CheckLedger(scenario));
}

TEST_F(ScenarioTest, FaultsHitTheirCallOnly) {
  // The fields are operation, call number, kind, last-error code, status and count. Entries that
  // stop after the call number take the defaults, FAULT_FAIL with ERROR_GEN_FAILURE.
  scenario.faults = {
      {OP_CreateFileW, 2, FAULT_FAIL, ERROR_ACCESS_DENIED},
      {OP_HidP_GetCaps, 1, FAULT_FAIL, 0, HIDP_STATUS_INVALID_REPORT_TYPE},
      {OP_HidP_GetSpecificValueCaps, 1, FAULT_FEWER_CAPS, 0, 0, 3},
      {OP_HidP_GetData, 1, FAULT_EMPTY_DATA},
      {OP_HidP_MaxDataListLength, 1},
      {OP_AllocateBlock, 2},
      {OP_ReleaseBlock, 1}, // cannot fail: ignored
  };
  Begin();
  HANDLE first = OpenPath(OUTLET_PATH);
  EXPECT_NE(INVALID_HANDLE_VALUE, first);
  // A marker code: the failing open must replace it, whereas the failing HidP_GetCaps further down
  // must leave it standing.
  SetLastError(4242);
  EXPECT_EQ(INVALID_HANDLE_VALUE, OpenPath(OUTLET_PATH));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());

  PHIDP_PREPARSED_DATA preparsed;
  ASSERT_TRUE(HidD_GetPreparsedData(first, &preparsed));
  SetLastError(4242);
  HIDP_CAPS caps;
  EXPECT_EQ(HIDP_STATUS_INVALID_REPORT_TYPE, HidP_GetCaps(preparsed, &caps));
  EXPECT_EQ(4242u, GetLastError()) << "HidP_ leaves the last-error code";
  // The second call has no fault and fills `caps`, which the report buffer below is sized from.
  ASSERT_EQ(HIDP_STATUS_SUCCESS, HidP_GetCaps(preparsed, &caps));
  EXPECT_EQ(14, caps.NumberFeatureValueCaps);

  std::vector<HIDP_VALUE_CAPS> valueCaps(14);
  // Goes in as the room for 14 records and comes back as 3, the fault's limit, with the status
  // still success.
  USHORT count = 14;
  EXPECT_EQ(HIDP_STATUS_SUCCESS,
            HidP_GetSpecificValueCaps(HidP_Feature, 0, 0, 0, valueCaps.data(),
                                      &count, preparsed));
  EXPECT_EQ(3, count);

  std::vector<UCHAR> report(caps.FeatureReportByteLength, 0);
  // A real report is read first, so that the second HidP_GetData has an item to find and the empty
  // result can only stem from the fault.
  report[0] = 3;
  ASSERT_TRUE(HidD_GetFeature(first, report.data(), report.size()));
  HIDP_DATA item;
  ULONG items = 1;
  EXPECT_EQ(HIDP_STATUS_SUCCESS,
            HidP_GetData(HidP_Feature, &item, &items, preparsed,
                         reinterpret_cast<PCHAR>(report.data()),
                         report.size()));
  EXPECT_EQ(0u, items);
  // The faulted call set this to 0, so the capacity has to be given again.
  items = 1;
  EXPECT_EQ(HIDP_STATUS_SUCCESS,
            HidP_GetData(HidP_Feature, &item, &items, preparsed,
                         reinterpret_cast<PCHAR>(report.data()),
                         report.size()));
  EXPECT_EQ(1u, items);

  // This operation reports failure as a length of 0.
  EXPECT_EQ(0u, HidP_MaxDataListLength(HidP_Feature, preparsed));
  EXPECT_NE(0u, HidP_MaxDataListLength(HidP_Feature, preparsed));

  void *block = AllocateBlock(8);
  EXPECT_NE(nullptr, block);
  EXPECT_EQ(nullptr, AllocateBlock(8));
  // Releases run in reverse order of acquiring (block, preparsed data, handle), as CheckReleases
  // demands.
  ReleaseBlock(block);
  HidD_FreePreparsedData(preparsed);
  CloseHandle(first);

  // CheckLedger would object here, since it also wants a message after each reported fault and
  // this test writes none.
  EXPECT_EQ("", CheckReleases(scenario));
  EXPECT_TRUE(FindHeldResources(scenario).empty());
  // Calls that were made to fail count as calls too.
  EXPECT_EQ(2u, scenario.calls[OP_CreateFileW]);
  EXPECT_EQ(2u, scenario.calls[OP_AllocateBlock]);
  EXPECT_EQ(2u, scenario.calls[OP_HidP_GetData]);
}

TEST_F(ScenarioTest, WrittenMessagesAreFormattedAndRecorded) {
  Begin();
  // Long enough to show that the formatted text is not cut to a small fixed buffer.
  const std::wstring longArgument(1000, L'\u00fc');
  WriteMessage(L"Unknown command %ls! %d%%\n", longArgument.c_str(), -7);
  WriteMessage(L"no line end");
  const std::wstring first = L"Unknown command " + longArgument + L"! -7%\n";
  // The output joins the messages without a separator; the ledger keeps them apart, even one
  // without a line end.
  EXPECT_EQ(first + L"no line end", scenario.output);
  EXPECT_EQ((std::vector<std::wstring>{first, L"no line end"}),
            ListMessages(scenario));
  // U+00FC becomes the two bytes C3 BC, while the lone surrogate U+DC80 comes out as the single
  // byte 80.
  EXPECT_EQ("\xc3\xbc-\x80", EncodeUtf8(L"\u00fc-\xdc80"));
}

// The checks are the tests' eyes: each must see the fault it is for.
TEST_F(ScenarioTest, LedgerChecksCatchMisuse) {
  Begin();
  void *outer = AllocateBlock(4);
  void *inner = AllocateBlock(4);
  ReleaseBlock(outer); // before the block acquired after it
  ReleaseBlock(outer); // twice
  int local = 0;
  ReleaseBlock(&local); // never acquired
  // One string has to name both kinds of problem: the release out of order and the releases of
  // something not held.
  const std::string problems = CheckReleases(scenario);
  EXPECT_NE(std::string::npos, problems.find("acquired after it is still held"))
      << problems;
  EXPECT_NE(std::string::npos, problems.find("it was not held")) << problems;
  ASSERT_EQ(1u, FindHeldResources(scenario).size());
  // A heap block's identity in the ledger is its address.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(inner),
            FindHeldResources(scenario)[0].id);
  EXPECT_NE("", CheckLedger(scenario));
}

TEST_F(ScenarioTest, FaultWithoutMessageIsCaught) {
  scenario.faults = {{OP_AllocateBlock, 1}};
  Begin();
  EXPECT_EQ(nullptr, AllocateBlock(4));
  // Another call follows the failed one with no message between them, which is what the check must
  // notice.
  void *block = AllocateBlock(4);
  ReleaseBlock(block);
  EXPECT_NE("", CheckFaultsReported(scenario));
}

TEST_F(ScenarioTest, ReturnedHandleMayOutliveTheSearch) {
  Begin();
  HDEVINFO set = OpenHidSet();
  void *detail = AllocateBlock(16);
  HANDLE outlet = OpenPath(OUTLET_PATH);
  // The handle was acquired after this block and is still held. It is exempt from the order
  // because it stays open past the destruction of the set.
  ReleaseBlock(detail);
  SetupDiDestroyDeviceInfoList(set);
  EXPECT_EQ("", CheckReleases(scenario));
  ASSERT_EQ(1u, FindHeldResources(scenario).size());
  EXPECT_EQ(RESOURCE_HANDLE, FindHeldResources(scenario)[0].kind);
  // The exemption covers only the order: CheckLedger wants nothing held at the end, so the handle
  // has to be closed first.
  CloseHandle(outlet);
  EXPECT_EQ("", CheckLedger(scenario));
}

TEST_F(ScenarioTest, ProgramMisuseIsRecordedAsViolation) {
  Begin();
  HANDLE outlet = CreateFileW(OUTLET_PATH, GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  PHIDP_PREPARSED_DATA preparsed;
  ASSERT_TRUE(HidD_GetPreparsedData(outlet, &preparsed));
  HidD_FreePreparsedData(preparsed);
  HIDP_CAPS caps;
  EXPECT_EQ(HIDP_STATUS_INVALID_PREPARSED_DATA, HidP_GetCaps(preparsed, &caps));
  CloseHandle(outlet);
  // The misuse consists of an open with read access and no sharing, and a query on preparsed data
  // already freed.
  EXPECT_EQ(3u, scenario.violations.size()) << CheckViolations(scenario);
}

} // namespace
