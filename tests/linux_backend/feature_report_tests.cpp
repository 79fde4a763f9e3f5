// Feature reports: the checks before the node is opened, and what a node
// that takes no hidraw ioctl ends in. The transfers themselves are in
// transport_tests.cpp.
#include "tests/linux_backend/backend_test.h"

#include "platform/hid_parser/hid_parser.h"
#include "tests/linux_backend/test_descriptors.h"
#include "tools/outlet_model/outlet_model.h"

#include <dirent.h>
#include <vector>

namespace {

size_t CountOpenDescriptors() {
  size_t count = 0;
  DIR *dir = opendir("/proc/self/fd");
  while (dir != nullptr && readdir(dir) != nullptr)
    ++count;
  if (dir != nullptr)
    closedir(dir);
  return count;
}

class FeatureReportTest : public LinuxBackendTest {
protected:
  void SetUp() override {
    LinuxBackendTest::SetUp();
    AddNode(tree, 3, OutletNode());
    handle = Open(InterfacePathOf(3));
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    CloseHandle(handle);
    LinuxBackendTest::TearDown();
  }
  HANDLE handle = INVALID_HANDLE_VALUE;
};

using FeatureCall = BOOLEAN (*)(HANDLE, PVOID, ULONG);

// Argument, length and ID checks come before the node is opened: they hold
// with the node gone. A request that passes them then meets the missing node.
TEST_F(FeatureReportTest, ChecksArgumentsBeforeTouchingTheNode) {
  RemoveDevNode(tree, 3);
  struct Case {
    const char *name;
    bool withBuffer;
    UCHAR reportId;
    ULONG length;
    DWORD error;
  };
  const Case cases[] = {
      {"length 0", true, 6, 0, ERROR_INVALID_USER_BUFFER},
      {"no buffer", false, 6, 27, ERROR_INVALID_USER_BUFFER},
      {"one byte short", true, 6, 26, ERROR_INVALID_PARAMETER},
      {"report ID 0", true, 0, 27, ERROR_INVALID_PARAMETER},
      {"report ID 15", true, 15, 27, ERROR_INVALID_PARAMETER},
      // Gone since the handle was opened: unplugged.
      {"valid request, node gone", true, 6, 27, ERROR_DEVICE_NOT_CONNECTED},
  };
  for (FeatureCall call : {&HidD_GetFeature, &HidD_SetFeature}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      UCHAR report[27] = {c.reportId};
      SetLastError(0);
      EXPECT_FALSE(call(handle, c.withBuffer ? report : nullptr, c.length));
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
}

// A plain file takes no hidraw ioctl (ENOTTY, the request a device does not
// know, which Windows calls ERROR_INVALID_FUNCTION): the failure is reported
// and the node that was opened for it stays with the handle until it is closed.
TEST_F(FeatureReportTest, IoctlFailureIsReportedAndNothingLeaks) {
  size_t before = CountOpenDescriptors();
  for (FeatureCall call : {&HidD_GetFeature, &HidD_SetFeature}) {
    UCHAR report[27] = {6};
    SetLastError(0);
    EXPECT_FALSE(call(handle, report, sizeof(report)));
    EXPECT_EQ(GetLastError(), PlainNodeIoctlCode());
  }
  EXPECT_EQ(CountOpenDescriptors(), before + 1);
  CloseHandle(handle);
  handle = INVALID_HANDLE_VALUE;
  EXPECT_EQ(CountOpenDescriptors(), before);
}

// Each collection takes only its own report IDs.
TEST_F(LinuxBackendTest, FeatureReportIdsAreThoseOfTheHandlesCollection) {
  TestNode twoCollections = OutletNode();
  twoCollections.descriptor = TwoCollectionsDescriptor();
  AddNode(tree, 1, twoCollections);
  struct Case {
    const char *suffix;
    UCHAR reportId;
    DWORD error; // ERROR_SUCCESS: passed the checks, met the plain file
  };
  const Case cases[] = {
      {"&col01", 1, ERROR_SUCCESS},
      {"&col01", 2, ERROR_INVALID_PARAMETER},
      {"&col02", 2, ERROR_SUCCESS},
      {"&col02", 1, ERROR_INVALID_PARAMETER},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.suffix) + " report " +
                 std::to_string(c.reportId));
    HANDLE handle = Open(InterfacePathOf(1, c.suffix));
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    UCHAR report[2] = {c.reportId, 0};
    SetLastError(0);
    EXPECT_FALSE(HidD_GetFeature(handle, report, sizeof(report)));
    EXPECT_EQ(GetLastError(),
              c.error == ERROR_SUCCESS ? PlainNodeIoctlCode() : c.error);
    CloseHandle(handle);
  }
}

// hidraw's ioctl numbers carry at most 16383 bytes; the request is refused
// before the node is looked at.
TEST_F(LinuxBackendTest, FeatureReportsRefuseWhatAHidrawIoctlCannotCarry) {
  TestNode huge = OutletNode();
  huge.descriptor = HugeFeatureDescriptor();
  AddNode(tree, 1, huge);
  HANDLE handle = Open(InterfacePathOf(1));
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  RemoveDevNode(tree, 1);
  std::vector<UCHAR> report(16385, 0);
  for (FeatureCall call : {&HidD_GetFeature, &HidD_SetFeature}) {
    SetLastError(0);
    EXPECT_FALSE(
        call(handle, report.data(), static_cast<ULONG>(report.size())));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  CloseHandle(handle);
}

TEST_F(LinuxBackendTest, FeatureReportsFailWithAnUnusableDescriptor) {
  TestNode unclosed = OutletNode();
  unclosed.descriptor = UnclosedDescriptor();
  AddNode(tree, 1, unclosed);
  HANDLE handle = Open(InterfacePathOf(1));
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  UCHAR report[27] = {6};
  SetLastError(0);
  EXPECT_FALSE(HidD_GetFeature(handle, report, sizeof(report)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  CloseHandle(handle);
}

} // namespace
