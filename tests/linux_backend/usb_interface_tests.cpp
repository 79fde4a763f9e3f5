// USB HID interfaces that no kernel driver holds: which are listed, in which
// order beside the hidraw nodes, how their paths open, and that a handle
// stays with the device it was opened on, on both transports.
#include "tests/linux_backend/backend_test.h"

#include "platform/linux/hid_handle.h"
#include "platform/linux/usb_interfaces.h"

#include <filesystem>
#include <unistd.h>

namespace {

using Paths = std::vector<std::wstring>;

TestUsbDevice UsbDevice(unsigned bus, const char *ports, unsigned devnum,
                        const char *driver = "") {
  TestUsbDevice device;
  device.bus = bus;
  device.ports = ports;
  device.devnum = devnum;
  device.driver = driver;
  return device;
}

// hidraw nodes first, then the driverless interfaces by bus, port path and
// interface number, whatever their device numbers.
TEST_F(LinuxBackendTest, ListsHidrawNodesThenDriverlessInterfacesInOrder) {
  TestUsbDevice second = UsbDevice(1, "10", 3);
  TestUsbDevice onHub = UsbDevice(1, "4.1", 9);
  TestUsbDevice first = UsbDevice(1, "4", 12);
  TestUsbDevice otherBus = UsbDevice(2, "1", 2);
  TestUsbDevice interfaceOne = UsbDevice(3, "1", 4);
  interfaceOne.interfaceNumber = 1;
  for (const TestUsbDevice &device :
       {second, onHub, otherBus, first, interfaceOne})
    AddUsbDevice(tree, device);
  AddNode(tree, 7, OutletNode());
  AddNode(tree, 2, OutletNode());
  EXPECT_EQ(ListPaths(),
            (Paths{InterfacePathOf(2), InterfacePathOf(7), UsbfsPathOf(first),
                   UsbfsPathOf(onHub), UsbfsPathOf(second),
                   UsbfsPathOf(otherBus), UsbfsPathOf(interfaceOne)}));
}

// An interface that a kernel driver holds is reached through that driver's
// hidraw node or not at all; one that a process holds through usbfs (another
// run, at this moment) stays listed.
TEST_F(LinuxBackendTest, ListsEachInterfaceOnceAndNoneAKernelDriverHolds) {
  AddNode(tree, 0, OutletNode()); // usbhid holds its interface
  TestUsbDevice otherDriver = UsbDevice(1, "5", 20, "usb-storage");
  TestUsbDevice claimed = UsbDevice(1, "6", 21, "usbfs");
  TestUsbDevice notHid = UsbDevice(1, "7", 22);
  notHid.interfaceClass = 8;
  TestUsbDevice free = UsbDevice(1, "8", 23);
  // A root hub's interface ("1-0:1.0") is a hub; it is passed over by its
  // name, whatever its files would say.
  TestUsbDevice rootHub = UsbDevice(1, "0", 1);
  for (const TestUsbDevice &device :
       {otherDriver, claimed, notHid, free, rootHub})
    AddUsbDevice(tree, device);
  // Entries that are no interfaces of a device are passed over.
  for (const char *junk : {"usb1", "1-", "1-x:1.0", "1-8:1", "1-8:1.0.0"})
    std::filesystem::create_directory(tree.usbDevicesDir + "/" + junk);
  EXPECT_EQ(ListPaths(), (Paths{InterfacePathOf(0), UsbfsPathOf(claimed),
                                UsbfsPathOf(free)}));
}

TEST_F(LinuxBackendTest, MissingUsbDevicesDirectoryListsNoInterfaces) {
  AddNode(tree, 1, OutletNode());
  std::filesystem::remove_all(tree.usbDevicesDir);
  EXPECT_EQ(ListPaths(), (Paths{InterfacePathOf(1)}));
}

TEST(FindReportDescriptorLengthTest, ReadsTheInterfacesHidDescriptor) {
  std::vector<uint8_t> strip = UsbDescriptors(0, 217);
  std::vector<uint8_t> truncated(strip.begin(), strip.end() - 3);
  std::vector<uint8_t> noDevice(strip.begin() + 18, strip.end());
  // A second configuration with interface 0 declaring 101 bytes.
  std::vector<uint8_t> twoConfigurations = strip;
  std::vector<uint8_t> second(strip.begin() + 18, strip.end());
  second[5] = 2;
  second.back() = 0;
  second[second.size() - 2] = 101;
  twoConfigurations.insert(twoConfigurations.end(), second.begin(),
                           second.end());
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    unsigned configuration, interfaceNumber, alternate;
    bool found;
    ULONG length;
  };
  const Case cases[] = {
      {"the real strip's", strip, 1, 0, 0, true, 217},
      {"another interface", strip, 1, 1, 0, false, 0},
      {"another alternate setting", strip, 1, 0, 1, false, 0},
      {"a configuration it lacks", strip, 2, 0, 0, false, 0},
      {"the second configuration", twoConfigurations, 2, 0, 0, true, 101},
      {"cut short", truncated, 1, 0, 0, false, 0},
      {"no device descriptor", noDevice, 1, 0, 0, false, 0},
      {"nothing", {}, 1, 0, 0, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ULONG length = 0;
    EXPECT_EQ(FindReportDescriptorLength(c.bytes.data(), c.bytes.size(),
                                         c.configuration, c.interfaceNumber,
                                         c.alternate, &length),
              c.found);
    EXPECT_EQ(length, c.length);
  }
}

// Attributes come from sysfs; the query handle opens nothing, and the
// report descriptor waits until it is needed.
TEST_F(LinuxBackendTest, UsbfsQueryHandleReadsSysfsOnly) {
  TestUsbDevice strip = UsbDevice(1, "3", 7);
  strip.bcdDevice = 0x0101;
  AddUsbDevice(tree, strip);
  std::string node = UsbDevNode(tree, strip);
  std::filesystem::remove(node);
  ASSERT_EQ(mkfifo(node.c_str(), 0600), 0); // opening it would block
  HANDLE handle = Open(UsbfsPathOf(strip));
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  HIDD_ATTRIBUTES attributes;
  ASSERT_TRUE(HidD_GetAttributes(handle, &attributes));
  EXPECT_EQ(attributes.VendorID, 0x04B4);
  EXPECT_EQ(attributes.ProductID, 0xFD11);
  EXPECT_EQ(attributes.VersionNumber, 0x0101);
  HidHandle *record = LookUpHidHandle(handle);
  EXPECT_EQ(record->fd, -1);
  EXPECT_EQ(record->reportDescriptorLength, 217u);
  EXPECT_EQ(record->descriptor, nullptr);
  CloseHandle(handle);
}

// A plain file takes no usbfs ioctl: the claim fails with ENOTTY, and so
// does the descriptor, each time it is asked for (nothing is kept).
TEST_F(LinuxBackendTest, UsbfsDescriptorIsReadFromTheNode) {
  TestUsbDevice strip = UsbDevice(1, "3", 7);
  AddUsbDevice(tree, strip);
  HANDLE handle = Open(UsbfsPathOf(strip));
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  for (int i = 0; i < 2; ++i) {
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    SetLastError(0);
    EXPECT_FALSE(HidD_GetPreparsedData(handle, &preparsed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  }
  UCHAR report[27] = {6};
  SetLastError(0);
  EXPECT_FALSE(HidD_GetFeature(handle, report, sizeof(report)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  CloseHandle(handle);
}

TEST_F(LinuxBackendTest, UsbfsPathsOpenOnlyAsListed) {
  TestUsbDevice strip = UsbDevice(1, "3", 7);
  TestUsbDevice held = UsbDevice(1, "5", 8, "usbhid");
  TestUsbDevice noNode = UsbDevice(1, "6", 9);
  noNode.hasDevNode = false;
  for (const TestUsbDevice &device : {strip, held, noNode})
    AddUsbDevice(tree, device);
  WriteFile(tree.devDir + "/bus/usb/001/010", ""); // a node sysfs lacks
  std::wstring dev(tree.devDir.begin(), tree.devDir.end());
  struct Case {
    std::wstring path;
    DWORD error;
  };
  const Case cases[] = {
      {UsbfsPathOf(strip), ERROR_SUCCESS},
      {dev + L"/bus/usb/001/007", ERROR_FILE_NOT_FOUND}, // no &mi_
      {dev + L"/bus/usb/001/007&mi_0", ERROR_FILE_NOT_FOUND},
      {dev + L"/bus/usb/001/007&mi_01", ERROR_FILE_NOT_FOUND},
      {dev + L"/bus/usb/001/007&MI_00", ERROR_FILE_NOT_FOUND},
      {dev + L"/bus/usb/001/007&mi_00&col01", ERROR_FILE_NOT_FOUND},
      {dev + L"/bus/usb/1/007&mi_00", ERROR_FILE_NOT_FOUND},
      {dev + L"/bus/usb/001/7&mi_00", ERROR_FILE_NOT_FOUND},
      {dev + L"/bus/usb/001/../001/007&mi_00", ERROR_PATH_NOT_FOUND},
      {dev + L"/bus/usb/001007&mi_00", ERROR_PATH_NOT_FOUND},
      {UsbfsPathOf(held), ERROR_FILE_NOT_FOUND},   // usbhid's
      {UsbfsPathOf(noNode), ERROR_FILE_NOT_FOUND}, // node gone
      {dev + L"/bus/usb/001/010&mi_00", ERROR_FILE_NOT_FOUND},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    SetLastError(0);
    HANDLE handle = Open(c.path);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(handle != INVALID_HANDLE_VALUE, c.error == ERROR_SUCCESS);
    if (handle != INVALID_HANDLE_VALUE)
      CloseHandle(handle);
  }
}

// Between discovery and the switch the strip is unplugged and another
// device takes its place: the handle's node is checked when it is opened,
// and the call fails with ERROR_DEVICE_NOT_CONNECTED before any report is
// sent.
TEST_F(LinuxBackendTest, HandleStaysWithTheDeviceItWasOpenedOn) {
  struct Case {
    const char *name;
    void (*replace)(const SysfsTree &tree);
    DWORD error;
  };
  const Case cases[] = {
      {"the same device", [](const SysfsTree &) {}, ERROR_SUCCESS},
      {"hidraw3 is another HID device now",
       [](const SysfsTree &tree) {
         RemoveClassEntry(tree, 3);
         TestNode other = OutletNode();
         other.instance = 2;
         other.bcdDevice.clear();
         AddNode(tree, 3, other);
       },
       ERROR_DEVICE_NOT_CONNECTED},
      {"the node has another device number",
       [](const SysfsTree &tree) {
         WriteFile(tree.classDir + "/hidraw3/dev", "245:3\n");
         RemoveDevNode(tree, 3);
         // A character device of another number, without the root that
         // mknod needs: the node's name now leads to /dev/null (1:3).
         ASSERT_EQ(symlink("/dev/null", (tree.devDir + "/hidraw3").c_str()), 0);
       },
       ERROR_DEVICE_NOT_CONNECTED},
      {"the node is gone",
       [](const SysfsTree &tree) { RemoveDevNode(tree, 3); },
       ERROR_DEVICE_NOT_CONNECTED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RemoveSysfsTree(tree);
    tree = CreateSysfsTree();
    AddNode(tree, 3, OutletNode());
    HANDLE handle = Open(InterfacePathOf(3));
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    c.replace(tree);
    UCHAR report[27] = {6};
    SetLastError(0);
    EXPECT_FALSE(HidD_SetFeature(handle, report, sizeof(report)));
    EXPECT_EQ(GetLastError(),
              c.error == ERROR_SUCCESS ? PlainNodeIoctlCode() : c.error);
    CloseHandle(handle);
  }
}

TEST_F(LinuxBackendTest, UsbfsHandleStaysWithTheDeviceItWasOpenedOn) {
  TestUsbDevice strip = UsbDevice(1, "3", 7);
  struct Case {
    const char *name;
    void (*replace)(const SysfsTree &tree, const TestUsbDevice &strip);
    DWORD error;
  };
  const Case cases[] = {
      {"the same device", [](const SysfsTree &, const TestUsbDevice &) {},
       ERROR_INVALID_FUNCTION},
      // The port's device was plugged again and got number 8; another
      // device got the strip's old number 7 on another port.
      {"replugged, its number taken",
       [](const SysfsTree &tree, const TestUsbDevice &strip) {
         WriteFile(UsbDeviceDir(tree, strip) + "/devnum", "8\n");
         TestUsbDevice other = UsbDevice(1, "9", 7);
         other.vendor = 0x046D;
         AddUsbDevice(tree, other);
       },
       ERROR_DEVICE_NOT_CONNECTED},
      {"unplugged",
       [](const SysfsTree &tree, const TestUsbDevice &strip) {
         std::filesystem::remove_all(UsbDeviceDir(tree, strip));
         std::filesystem::remove(UsbDevNode(tree, strip));
       },
       ERROR_DEVICE_NOT_CONNECTED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RemoveSysfsTree(tree);
    tree = CreateSysfsTree();
    AddUsbDevice(tree, strip);
    HANDLE handle = Open(UsbfsPathOf(strip));
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    c.replace(tree, strip);
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    SetLastError(0);
    EXPECT_FALSE(HidD_GetPreparsedData(handle, &preparsed));
    EXPECT_EQ(GetLastError(), c.error);
    CloseHandle(handle);
  }
}

// A handle opened while its set is alive finds the interface by the name
// the set found; the name is checked against the numbers, so a device
// plugged in at that port since is not taken for the one listed.
TEST_F(LinuxBackendTest, UsbfsHandleTakesTheSetsNameOnlyForItsDevice) {
  TestUsbDevice strip = UsbDevice(1, "3", 7);
  AddUsbDevice(tree, strip);
  struct Case {
    const char *name;
    bool replug;
    USHORT vendor;
  };
  for (const Case &c : {Case{"as listed", false, 0x04B4},
                        Case{"its port's device replugged", true, 0x046D}}) {
    SCOPED_TRACE(c.name);
    HDEVINFO set = BuildSet();
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    if (c.replug) {
      // The port's device got number 8; number 7 went to another port.
      WriteFile(UsbDeviceDir(tree, strip) + "/devnum", "8\n");
      TestUsbDevice other = UsbDevice(1, "9", 7);
      other.vendor = 0x046D;
      AddUsbDevice(tree, other);
    }
    HANDLE handle = Open(UsbfsPathOf(strip));
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    HIDD_ATTRIBUTES attributes;
    ASSERT_TRUE(HidD_GetAttributes(handle, &attributes));
    EXPECT_EQ(attributes.VendorID, c.vendor);
    CloseHandle(handle);
    SetupDiDestroyDeviceInfoList(set);
  }
}

} // namespace
