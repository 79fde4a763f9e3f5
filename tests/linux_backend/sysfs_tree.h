// A sysfs-like tree in a temporary directory: a hidraw class directory whose
// entries link to HID device directories (uevent, report_descriptor), USB
// devices above them or on their own (bus/usb/devices), and a dev directory
// whose hidraw and usbfs nodes are plain files.
#pragma once

#include "platform/linux/interface_path.h"

#include <cstdint>
#include <string>
#include <vector>

struct SysfsTree {
  std::string root;
  std::string classDir;      // root/class/hidraw
  std::string usbDevicesDir; // root/bus/usb/devices
  std::string devDir;        // root/dev
  // The tree's directories, with the real kernel calls or a fake's.
  SystemPaths Paths(const KernelCalls *kernel = &SYSTEM_KERNEL) const {
    return {classDir.c_str(), usbDevicesDir.c_str(), devDir.c_str(), kernel};
  }
};

struct TestNode {
  std::string uevent;              // device/uevent; not written when empty
  std::vector<uint8_t> descriptor; // device/report_descriptor
  bool hasDescriptor = true;
  bool hasDevNode = true; // root/dev/hidraw<N>
  std::string bcdDevice;  // on a USB parent (1-<N>); none when empty
  // The HID device's instance number, the kernel's count of HID devices.
  unsigned instance = 1;
};

// The uevent text of a HID device as the kernel writes it.
std::string HidUevent(uint16_t bus, uint16_t vendor, uint16_t product);

// The outlet strip's node: its identity and descriptor, on a USB parent.
TestNode OutletNode();

// A USB device with one HID interface that a kernel driver may hold.
struct TestUsbDevice {
  unsigned bus = 1;
  std::string ports = "4.2"; // its name is <bus>-<ports>, e.g. 1-2.4
  unsigned devnum = 5;
  uint16_t vendor = 0x04B4, product = 0xFD11, bcdDevice = 0x0101;
  unsigned interfaceNumber = 0;
  unsigned interfaceClass = 3;
  std::string driver; // the interface's driver; none when empty
  uint16_t reportLength = 217;
  bool hasDevNode = true; // root/dev/bus/usb/BBB/DDD
};

// The device, configuration, interface and HID descriptors of a device like
// the real strip (no endpoint), as sysfs `descriptors` holds them.
std::vector<uint8_t> UsbDescriptors(unsigned interfaceNumber,
                                    uint16_t reportLength);

SysfsTree CreateSysfsTree(); // class, USB devices and dev directories exist
void RemoveSysfsTree(const SysfsTree &tree);
void AddNode(const SysfsTree &tree, unsigned number, const TestNode &files);
void AddUsbDevice(const SysfsTree &tree, const TestUsbDevice &device);
void RemoveDevNode(const SysfsTree &tree, unsigned number);
void RemoveClassEntry(const SysfsTree &tree, unsigned number);
// The USB device's sysfs directory.
std::string UsbDeviceDir(const SysfsTree &tree, const TestUsbDevice &device);
std::string UsbDevNode(const SysfsTree &tree, const TestUsbDevice &device);
void WriteFile(const std::string &path, const std::string &bytes);
