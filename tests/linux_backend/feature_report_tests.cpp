// Feature reports: everything that is decided before and after the ioctl.
// The ioctl itself needs a hidraw node of a real kernel; the end-to-end run
// covers it.
#include "tests/linux_backend/backend_test.h"

#include "platform/hid_parser/hid_parser.h"
#include "platform/linux/feature_reports.h"
#include "tests/linux_backend/test_descriptors.h"
#include "tools/outlet_model/outlet_model.h"

#include <dirent.h>
#include <vector>

namespace {

std::vector<uint8_t> OutletDescriptor() {
  size_t length = 0;
  const uint8_t *bytes = outlet_model::ReportDescriptor(&length);
  return std::vector<uint8_t>(bytes, bytes + length);
}

PHIDP_PREPARSED_DATA Parse(const std::vector<uint8_t> &descriptor) {
  PHIDP_PREPARSED_DATA parsed = nullptr;
  EXPECT_EQ(hidparser::ParseReportDescriptor(descriptor.data(),
                                             descriptor.size(), 0, &parsed),
            static_cast<DWORD>(ERROR_SUCCESS));
  return parsed;
}

struct PlanCase {
  const char *name;
  std::vector<uint8_t> descriptor;
  UCHAR byte0;
  ULONG bufferLength;
  DWORD error;
  UCHAR reportId; // expected plan when error is ERROR_SUCCESS
  ULONG length;
};

TEST(PlanFeatureTransferTest, ChecksTheRequestAndSizesTheTransfer) {
  const ULONG outletLength = 27; // FeatureReportByteLength of the strip
  const PlanCase cases[] = {
      {"socket report", OutletDescriptor(), 6, outletLength, ERROR_SUCCESS, 6,
       2},
      {"device ID report", OutletDescriptor(), 1, outletLength, ERROR_SUCCESS,
       1, 5},
      {"longest report", OutletDescriptor(), 4, outletLength, ERROR_SUCCESS, 4,
       27},
      {"larger buffer", OutletDescriptor(), 6, 64, ERROR_SUCCESS, 6, 2},
      {"buffer one short", OutletDescriptor(), 6, outletLength - 1,
       ERROR_INVALID_PARAMETER, 0, 0},
      {"report ID 0", OutletDescriptor(), 0, outletLength,
       ERROR_INVALID_PARAMETER, 0, 0},
      {"report ID of no report", OutletDescriptor(), 15, outletLength,
       ERROR_INVALID_PARAMETER, 0, 0},
      {"unnumbered", UnnumberedDescriptor(), 0, 3, ERROR_SUCCESS, 0, 3},
      {"unnumbered, byte 0 set", UnnumberedDescriptor(), 7, 3, ERROR_SUCCESS, 0,
       3},
      {"unnumbered, short", UnnumberedDescriptor(), 0, 2,
       ERROR_INVALID_PARAMETER, 0, 0},
      {"no feature report", InputOnlyDescriptor(), 1, 1,
       ERROR_INVALID_PARAMETER, 0, 0},
      {"longer than a hidraw ioctl carries", HugeFeatureDescriptor(), 0, 16385,
       ERROR_SUCCESS, 0, 16385},
  };
  for (const PlanCase &c : cases) {
    SCOPED_TRACE(c.name);
    PHIDP_PREPARSED_DATA parsed = Parse(c.descriptor);
    ASSERT_NE(parsed, nullptr);
    std::vector<UCHAR> buffer(c.bufferLength, 0);
    buffer[0] = c.byte0;
    FeatureTransfer plan = {0xEE, 0xEEEE};
    EXPECT_EQ(PlanFeatureTransfer(parsed, buffer.data(), c.bufferLength, &plan),
              c.error);
    if (c.error == ERROR_SUCCESS) {
      EXPECT_EQ(plan.reportId, c.reportId);
      EXPECT_EQ(plan.length, c.length);
    }
    hidparser::FreeParsedDescriptor(parsed);
  }
}

TEST(CompleteFeatureReplyTest, ChecksTheReplysLengthAndZeroFillsTheRest) {
  struct Case {
    const char *name;
    std::vector<UCHAR> reply; // what the kernel left in the transfer bytes
    FeatureTransfer plan;
    DWORD error;
    std::vector<UCHAR> result; // the caller's 5-byte buffer afterwards
  };
  const Case cases[] = {
      {"full reply", {6, 3}, {6, 2}, ERROR_SUCCESS, {6, 3, 0, 0, 0}},
      {"short reply", {1, 9}, {1, 4}, ERROR_SUCCESS, {1, 9, 0, 0, 0}},
      {"ID byte only", {1}, {1, 4}, ERROR_SUCCESS, {1, 0, 0, 0, 0}},
      {"unnumbered", {0, 7, 8}, {0, 3}, ERROR_SUCCESS, {0, 7, 8, 0, 0}},
      // As Windows hands it over: the program judges the ID.
      {"another report", {7, 3}, {6, 2}, ERROR_SUCCESS, {7, 3, 0, 0, 0}},
      {"empty reply", {}, {6, 2}, ERROR_INVALID_DATA, {}},
      {"longer than asked", {6, 3, 1}, {6, 2}, ERROR_INVALID_DATA, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<UCHAR> buffer(5, 0xCC);
    std::copy(c.reply.begin(), c.reply.end(), buffer.begin());
    if (c.reply.empty())
      buffer[0] = c.plan.reportId; // as it was sent
    EXPECT_EQ(CompleteFeatureReply(buffer.data(),
                                   static_cast<ULONG>(buffer.size()),
                                   c.reply.size(), c.plan),
              c.error);
    if (c.error == ERROR_SUCCESS) {
      EXPECT_EQ(buffer, c.result);
    }
  }
}

// A device that answers with nothing `empties` times, then with the report;
// or fails every read.
struct ScriptedDevice {
  int empties;
  DWORD failure;
  int reads;
};

DWORD ReadScripted(void *device, UCHAR *report, ULONG length, size_t *replied) {
  ScriptedDevice *scripted = static_cast<ScriptedDevice *>(device);
  ++scripted->reads;
  if (scripted->failure != ERROR_SUCCESS)
    return scripted->failure;
  *replied = scripted->reads > scripted->empties ? length : 0;
  report[1] = 3;
  return ERROR_SUCCESS;
}

TEST(ReadFeatureReplyTest, AsksAgainAfterEmptyRepliesOnly) {
  struct Case {
    const char *name;
    ScriptedDevice device;
    DWORD error;
    int reads;
  };
  const Case cases[] = {
      {"answers at once", {0, ERROR_SUCCESS, 0}, ERROR_SUCCESS, 1},
      {"answers the third time", {2, ERROR_SUCCESS, 0}, ERROR_SUCCESS, 3},
      {"answers the last time",
       {EMPTY_REPLY_RETRIES, ERROR_SUCCESS, 0},
       ERROR_SUCCESS,
       EMPTY_REPLY_RETRIES + 1},
      {"never answers with anything",
       {1000, ERROR_SUCCESS, 0},
       ERROR_INVALID_DATA,
       EMPTY_REPLY_RETRIES + 1},
      // A stall is an answer: the device refused the request.
      {"stalls", {0, ERROR_GEN_FAILURE, 0}, ERROR_GEN_FAILURE, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDevice device = c.device;
    UCHAR report[2] = {0xEE, 0};
    size_t replied = 99;
    EXPECT_EQ(
        ReadFeatureReply(&ReadScripted, &device, report, {6, 2}, &replied),
        c.error);
    EXPECT_EQ(device.reads, c.reads);
    EXPECT_EQ(report[0], 6); // every read asks for the report again
    if (c.error == ERROR_SUCCESS) {
      EXPECT_EQ(replied, 2u);
    }
  }
}

TEST(CompleteFeatureSendTest, AReportSentInPartIsAnError) {
  EXPECT_EQ(CompleteFeatureSend(2, {6, 2}), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(CompleteFeatureSend(1, {6, 2}),
            static_cast<DWORD>(ERROR_GEN_FAILURE));
  EXPECT_EQ(CompleteFeatureSend(0, {6, 2}),
            static_cast<DWORD>(ERROR_GEN_FAILURE));
}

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
