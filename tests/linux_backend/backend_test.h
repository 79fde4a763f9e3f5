// Shared by the backend's tests: a fresh sysfs tree per test, and the
// platform operations run against it.
#pragma once

#include "tests/linux_backend/sysfs_tree.h"
#include "vocabulary/hid_platform.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

class LinuxBackendTest : public ::testing::Test {
protected:
  void SetUp() override { tree = CreateSysfsTree(); }
  void TearDown() override { RemoveSysfsTree(tree); }

  // The set of HID interfaces of the tree, as discovery builds it.
  HDEVINFO BuildSet() const;
  // The device paths that enumerating the set yields, in its order.
  std::vector<std::wstring> ListPaths() const;
  // The path of node `number` in the tree's dev directory, plus `suffix`.
  std::wstring InterfacePathOf(unsigned number, const char *suffix = "") const;
  // The usbfs path of the device's interface.
  std::wstring UsbfsPathOf(const TestUsbDevice &device) const;
  // CreateFileW over the tree, as discovery calls it (access 0).
  HANDLE Open(const std::wstring &path, DWORD access = 0) const;

  SysfsTree tree;
};

GUID HidGuid();

// The code a hidraw ioctl on one of the tree's plain-file nodes ends in:
// ERROR_INVALID_FUNCTION for the kernel's ENOTTY; qemu's user-mode
// emulation, which does not know hidraw's ioctls, says ENOSYS (31). Any
// other code shows that a call stopped before the ioctl.
DWORD PlainNodeIoctlCode();
