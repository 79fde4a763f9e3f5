// Both transports end to end in the process: the published functions over
// the sysfs tree, with the kernel's answers on the nodes faked from the
// virtual strip's models.
#include "tests/linux_backend/backend_test.h"

#include "platform/linux/device_info_set.h"
#include "platform/linux/hid_handle.h"
#include "tests/linux_backend/fake_kernel.h"
#include "tests/linux_backend/test_descriptors.h"
#include "tools/outlet_model/outlet_model.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

using WireSetup = usb_wire::Setup;

const ULONG OUTLET_BUFFER = 27; // FeatureReportByteLength of the strip
const UCHAR SOCKET_3 = 9;       // report ID of socket 3

class TransportTest : public LinuxBackendTest,
                      public ::testing::WithParamInterface<InterfaceKind> {
protected:
  void SetUp() override {
    LinuxBackendTest::SetUp();
    InitializeFakeKernel(&fake);
    usb.interfaceNumber = fake.interfaceNumber;
    usb.reportLength =
        static_cast<uint16_t>(fake.strip.reportDescriptor.size());
    TestNode node = OutletNode();
    node.descriptor = fake.strip.reportDescriptor;
    if (GetParam() == InterfaceKind::Usbfs)
      AddUsbDevice(tree, usb);
    else
      AddNode(tree, 3, node);
  }
  void TearDown() override {
    if (handle != INVALID_HANDLE_VALUE)
      CloseHandle(handle);
    LinuxBackendTest::TearDown();
  }
  std::wstring Path() const {
    return GetParam() == InterfaceKind::Usbfs ? UsbfsPathOf(usb)
                                              : InterfacePathOf(3);
  }
  HANDLE OpenFake() {
    SystemPaths paths = tree.Paths(&fake.calls);
    handle = OpenHidInterface(paths, Path().c_str(), 0, OPEN_EXISTING);
    return handle;
  }
  // What HidD_GetPreparsedData says, the data freed again.
  DWORD PrepareParsed() {
    PHIDP_PREPARSED_DATA parsed = nullptr;
    SetLastError(0);
    if (!HidD_GetPreparsedData(handle, &parsed))
      return GetLastError();
    HidD_FreePreparsedData(parsed);
    return ERROR_SUCCESS;
  }
  DWORD Get(UCHAR reportId, UCHAR *buffer) {
    buffer[0] = reportId;
    SetLastError(0);
    return HidD_GetFeature(handle, buffer, OUTLET_BUFFER) ? ERROR_SUCCESS
                                                          : GetLastError();
  }

  FakeKernel fake;
  TestUsbDevice usb;
  HANDLE handle = INVALID_HANDLE_VALUE;
};

INSTANTIATE_TEST_SUITE_P(BothTransports, TransportTest,
                         ::testing::Values(InterfaceKind::Hidraw,
                                           InterfaceKind::Usbfs),
                         [](const ::testing::TestParamInfo<InterfaceKind> &p) {
                           return p.param == InterfaceKind::Usbfs
                                      ? std::string("usbfs")
                                      : std::string("hidraw");
                         });

// What only usbfs has: control transfers, the claim and the lock.
class UsbfsTest : public TransportTest {};

INSTANTIATE_TEST_SUITE_P(Usbfs, UsbfsTest,
                         ::testing::Values(InterfaceKind::Usbfs));

// A socket read and switched as the program does it: the strip sees one GET
// and one SET of that socket's report and nothing else, and the bytes are
// the model's.
TEST_P(TransportTest, ReadsAndSwitchesASocket) {
  fake.state.payload[SOCKET_3][0] = 0x11;
  ASSERT_NE(OpenFake(), INVALID_HANDLE_VALUE);
  ASSERT_EQ(PrepareParsed(), static_cast<DWORD>(ERROR_SUCCESS));
  UCHAR buffer[OUTLET_BUFFER];
  std::memset(buffer, 0xCC, sizeof(buffer));
  ASSERT_EQ(Get(SOCKET_3, buffer), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(buffer[0], SOCKET_3);
  EXPECT_EQ(buffer[1], 0x11);
  for (ULONG i = 2; i < OUTLET_BUFFER; ++i)
    EXPECT_EQ(buffer[i], 0) << "byte " << i;
  UCHAR report[OUTLET_BUFFER] = {SOCKET_3, 0x03};
  ASSERT_TRUE(HidD_SetFeature(handle, report, OUTLET_BUFFER));
  EXPECT_EQ(fake.state.payload[SOCKET_3][0], 0x03);
  EXPECT_EQ(fake.state.getCounts[SOCKET_3], 1u);
  EXPECT_EQ(fake.state.setCounts[SOCKET_3], 1u);
  for (int id = 0; id < 256; ++id)
    if (id != SOCKET_3) {
      EXPECT_EQ(fake.state.getCounts[id] + fake.state.setCounts[id], 0u)
          << "report " << id;
    }
}

// The control transfers themselves, field by field.
TEST_P(UsbfsTest, SendsTheHidClassRequestsOnTheStripsInterface) {
  ASSERT_NE(OpenFake(), INVALID_HANDLE_VALUE);
  UCHAR buffer[OUTLET_BUFFER];
  ASSERT_EQ(Get(SOCKET_3, buffer), static_cast<DWORD>(ERROR_SUCCESS));
  UCHAR report[OUTLET_BUFFER] = {SOCKET_3, 0x03};
  ASSERT_TRUE(HidD_SetFeature(handle, report, OUTLET_BUFFER));
  const uint16_t index = static_cast<uint16_t>(fake.interfaceNumber);
  const uint16_t descriptorLength =
      static_cast<uint16_t>(fake.strip.reportDescriptor.size());
  const WireSetup expected[] = {
      {0x81, 0x06, 0x2200, index, descriptorLength},
      {0xA1, 0x01, 0x0300 | SOCKET_3, index, 2},
      {0x21, 0x09, 0x0300 | SOCKET_3, index, 2},
  };
  ASSERT_EQ(fake.requests.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(fake.requests[i].requestType, expected[i].requestType);
    EXPECT_EQ(fake.requests[i].request, expected[i].request);
    EXPECT_EQ(fake.requests[i].value, expected[i].value);
    EXPECT_EQ(fake.requests[i].index, expected[i].index);
    EXPECT_EQ(fake.requests[i].length, expected[i].length);
  }
}

// An unnumbered report travels without its ID byte over USB and comes back
// with the 0 in front, as over hidraw.
TEST_P(UsbfsTest, UnnumberedReportsGoWithoutTheirIdByte) {
  std::vector<uint8_t> descriptor = UnnumberedDescriptor();
  fake.unnumbered = true;
  fake.unnumberedReport = {0x41, 0x42};
  usb.reportLength = static_cast<uint16_t>(descriptor.size());
  fake.strip.reportDescriptor = descriptor;
  AddUsbDevice(tree, usb);
  ASSERT_NE(OpenFake(), INVALID_HANDLE_VALUE);
  UCHAR buffer[3] = {0x77, 0, 0};
  SetLastError(0);
  ASSERT_TRUE(HidD_GetFeature(handle, buffer, 3)) << GetLastError();
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], 0x41);
  EXPECT_EQ(buffer[2], 0x42);
  UCHAR report[3] = {0x77, 0x51, 0x52};
  ASSERT_TRUE(HidD_SetFeature(handle, report, 3)) << GetLastError();
  EXPECT_EQ(fake.unnumberedReport, (std::vector<uint8_t>{0x51, 0x52}));
  EXPECT_EQ(report[0], 0x77); // the caller's buffer as it was
}

// A reply that lacks the data is asked again, then refused: never "off".
TEST_P(TransportTest, AReplyWithoutTheDataIsAskedAgainThenAnError) {
  struct Case {
    const char *name;
    int idOnly;
    DWORD error;
    int gets;
  };
  const Case cases[] = {
      {"whole at once", 0, ERROR_SUCCESS, 1},
      {"whole the last time", 3, ERROR_SUCCESS, 4},
      {"never whole", 100, ERROR_INVALID_DATA, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    InitializeFakeKernel(&fake);
    fake.state.payload[SOCKET_3][0] = 1;
    fake.idOnlyReplies = c.idOnly;
    ASSERT_NE(OpenFake(), INVALID_HANDLE_VALUE);
    UCHAR buffer[OUTLET_BUFFER];
    EXPECT_EQ(Get(SOCKET_3, buffer), c.error);
    EXPECT_EQ(fake.state.getCounts[SOCKET_3], static_cast<uint32_t>(c.gets));
    if (c.error == ERROR_SUCCESS) {
      EXPECT_EQ(buffer[1], 1);
    }
    CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }
}

// A descriptor read that stalls, times out or comes back short is tried
// again, four reads in all, as usbhid does.
TEST_P(UsbfsTest, RetriesATransientDescriptorRead) {
  struct Case {
    const char *name;
    int stalls, timeouts, shorts;
    DWORD error;
    size_t reads;
  };
  const Case cases[] = {
      {"reads at once", 0, 0, 0, ERROR_SUCCESS, 1},
      {"stalls three times", 3, 0, 0, ERROR_SUCCESS, 4},
      {"times out, then short", 0, 1, 1, ERROR_SUCCESS, 3},
      {"stalls every time", 9, 0, 0, ERROR_GEN_FAILURE, 4},
      {"times out every time", 0, 9, 0, ERROR_SEM_TIMEOUT, 4},
      {"short every time", 0, 0, 9, ERROR_INVALID_DATA, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    InitializeFakeKernel(&fake);
    fake.descriptorStalls = c.stalls;
    fake.descriptorTimeouts = c.timeouts;
    fake.descriptorShorts = c.shorts;
    ASSERT_NE(OpenFake(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(PrepareParsed(), c.error);
    EXPECT_EQ(fake.requests.size(), c.reads);
    CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    EXPECT_EQ(fake.claims, 1);
    EXPECT_EQ(fake.releases, 1);
  }
}

// The lock and the claim are taken once, at the first request, and let go
// once, at CloseHandle; the node is free for the next run then.
TEST_P(UsbfsTest, ClaimsOnceAndReleasesOnceAtClose) {
  ASSERT_NE(OpenFake(), INVALID_HANDLE_VALUE);
  UCHAR buffer[OUTLET_BUFFER];
  ASSERT_EQ(Get(SOCKET_3, buffer), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(Get(SOCKET_3, buffer), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(fake.claims, 1);
  EXPECT_EQ(fake.releases, 0);
  std::string node = UsbDevNode(tree, usb);
  int other = open(node.c_str(), O_RDWR);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  ASSERT_TRUE(CloseHandle(handle));
  handle = INVALID_HANDLE_VALUE;
  EXPECT_EQ(fake.releases, 1);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
}

// Another run holds the strip: this one waits for it, however long within
// the bound, and is served; a holder past the bound makes it busy.
TEST_P(UsbfsTest, WaitsForAHeldLockWithinTheBound) {
  std::string node = UsbDevNode(tree, usb);
  int holder = open(node.c_str(), O_RDWR);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  // A caller's own SIGALRM setting, ignored and blocked, is left as it was,
  // with no tick of the wait's timer left pending.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction before = {};
  sigaction(SIGALRM, &ignore, &before);
  sigset_t alarm, maskBefore;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, &maskBefore);
  std::thread release([holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    flock(holder, LOCK_UN);
  });
  ASSERT_NE(OpenFake(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(PrepareParsed(), static_cast<DWORD>(ERROR_SUCCESS));
  release.join();
  struct sigaction after = {};
  sigaction(SIGALRM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  sigset_t maskAfter, pending;
  pthread_sigmask(SIG_BLOCK, nullptr, &maskAfter);
  EXPECT_TRUE(sigismember(&maskAfter, SIGALRM));
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGALRM));
  pthread_sigmask(SIG_SETMASK, &maskBefore, nullptr);
  sigaction(SIGALRM, &before, nullptr);
  CloseHandle(handle);
  handle = INVALID_HANDLE_VALUE;

  // Held past the bound.
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  InitializeFakeKernel(&fake, 200);
  ASSERT_NE(OpenFake(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(PrepareParsed(), static_cast<DWORD>(ERROR_BUSY));
  EXPECT_EQ(fake.requests.size(), 0u);
  close(holder);
}

// Without a timer (the pending-signal limit used up) a held lock is still
// waited for, not taken for a failure that would pass the strip over.
TEST_P(UsbfsTest, WaitsForAHeldLockWithoutATimer) {
  std::string node = UsbDevNode(tree, usb);
  int holder = open(node.c_str(), O_RDWR);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  rlimit limit = {}, none = {0, 0};
  getrlimit(RLIMIT_SIGPENDING, &limit);
  none.rlim_max = limit.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_SIGPENDING, &none), 0);
  std::thread release([holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    flock(holder, LOCK_UN);
  });
  ASSERT_NE(OpenFake(), INVALID_HANDLE_VALUE);
  DWORD result = PrepareParsed();
  release.join();
  setrlimit(RLIMIT_SIGPENDING, &limit);
  close(holder);
  EXPECT_EQ(result, static_cast<DWORD>(ERROR_SUCCESS));
}

// A process that claims the interface without the lock is waited for too.
TEST_P(UsbfsTest, WaitsForAProcessThatHoldsTheClaim) {
  fake.claimsBusy = 5;
  ASSERT_NE(OpenFake(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(PrepareParsed(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(fake.claims, 1);
}

// Two strips, the first held past the bound: enumeration ends after it, so
// that a run never switches the second one in its place.
TEST_P(UsbfsTest, ABusyStripEndsTheEnumeration) {
  TestUsbDevice second = usb;
  second.ports = "5";
  second.devnum = 9;
  AddUsbDevice(tree, second);
  InitializeFakeKernel(&fake, 100);
  SystemPaths paths = tree.Paths(&fake.calls);
  GUID guid = HidGuid();
  HDEVINFO set = BuildDeviceInfoSet(paths, &guid, nullptr,
                                    DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  SP_DEVICE_INTERFACE_DATA data;
  data.cbSize = sizeof(data);
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 0, &data));
  std::string node = UsbDevNode(tree, usb);
  int holder = open(node.c_str(), O_RDWR);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  ASSERT_NE(OpenFake(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(PrepareParsed(), static_cast<DWORD>(ERROR_BUSY));
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 1, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  SetupDiDestroyDeviceInfoList(set);
  close(holder);
}

} // namespace
