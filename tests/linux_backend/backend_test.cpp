/*
 * Runs the Linux backend's platform calls against the fixture's sysfs tree by handing them
 * tree.Paths(). The paths to open come either from enumerating a device set or from a node's
 * number or USB device, built as text. While listing, a failed call is recorded as a test failure
 * and does not throw, so callers still check what they got back.
 */
#include "tests/linux_backend/backend_test.h"

#include "platform/linux/device_info_set.h"
#include "platform/linux/hid_handle.h"

#include "platform/linux/error_codes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

GUID HidGuid() {
  GUID guid;
  HidD_GetHidGuid(&guid);
  return guid;
}

DWORD PlainNodeIoctlCode() {
  char path[] = "/tmp/linux_backend_node.XXXXXX";
  int fd = mkstemp(path);
  unlink(path);
  unsigned char report[2] = {6, 0};
  int result = ioctl(fd, HIDIOCGFEATURE(2), report);
  // Saved at once, since close may change errno. The file was unlinked right after its creation
  // and goes away with the descriptor.
  int error = errno;
  close(fd);
  return result < 0 ? MapErrnoToWin32(error) : ERROR_SUCCESS;
}

HDEVINFO LinuxBackendTest::BuildSet() const {
  GUID guid = HidGuid();
  return BuildDeviceInfoSet(tree.Paths(), &guid, nullptr,
                            DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
}

std::vector<std::wstring> LinuxBackendTest::ListPaths() const {
  std::vector<std::wstring> paths;
  HDEVINFO set = BuildSet();
  EXPECT_NE(set, INVALID_HANDLE_VALUE);
  if (set == INVALID_HANDLE_VALUE)
    return paths;
  GUID guid = HidGuid();
  SP_DEVICE_INTERFACE_DATA data;
  data.cbSize = sizeof(data);
  for (DWORD index = 0;; ++index) {
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data)) {
      // Running out of items is the one accepted reason to stop; the loop has no other bound.
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
      break;
    }
    // The first call has no buffer and learns the size, the second fills a buffer of that size.
    // cbSize takes the size of the fixed structure, not `required`, which also covers the path.
    DWORD required = 0;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0,
                                                  &required, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    auto *detail =
        static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(std::malloc(required));
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required,
                                                 nullptr, nullptr));
    paths.push_back(detail->DevicePath);
    std::free(detail);
  }
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  return paths;
}

std::wstring LinuxBackendTest::InterfacePathOf(unsigned number,
                                               const char *suffix) const {
  std::string path = tree.devDir + "/hidraw" + std::to_string(number) + suffix;
  return std::wstring(path.begin(), path.end());
}

std::wstring LinuxBackendTest::UsbfsPathOf(const TestUsbDevice &device) const {
  char suffix[16];
  // Interface 1 gives &mi_01. Sixteen bytes hold even the largest 32-bit number: 4 characters, 10
  // digits and the terminator make 15.
  std::snprintf(suffix, sizeof(suffix), "&mi_%02u", device.interfaceNumber);
  std::string path = UsbDevNode(tree, device) + suffix;
  return std::wstring(path.begin(), path.end());
}

HANDLE LinuxBackendTest::Open(const std::wstring &path, DWORD access) const {
  return OpenHidInterface(tree.Paths(), path.c_str(), access, OPEN_EXISTING);
}
