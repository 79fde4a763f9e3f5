// A sysfs-like tree in a temporary directory: a hidraw class directory whose
// entries link to HID device directories (uevent, report_descriptor), an
// optional USB device above them (bcdDevice), and a dev directory whose
// hidraw nodes are plain files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SysfsTree {
  std::string root;
  std::string classDir; // root/class/hidraw
  std::string devDir;   // root/dev
};

struct TestNode {
  std::string uevent;              // device/uevent; not written when empty
  std::vector<uint8_t> descriptor; // device/report_descriptor
  bool hasDescriptor = true;
  bool hasDevNode = true; // root/dev/hidraw<N>
  std::string bcdDevice;  // on a USB parent; no USB parent when empty
};

// The uevent text of a HID device as the kernel writes it.
std::string HidUevent(uint16_t bus, uint16_t vendor, uint16_t product);

// The outlet strip's node: its identity and descriptor, on a USB parent.
TestNode OutletNode();

SysfsTree CreateSysfsTree(); // class and dev directories exist
void RemoveSysfsTree(const SysfsTree &tree);
void AddNode(const SysfsTree &tree, unsigned number, const TestNode &files);
void RemoveDevNode(const SysfsTree &tree, unsigned number);
void RemoveClassEntry(const SysfsTree &tree, unsigned number);
void WriteFile(const std::string &path, const std::string &bytes);
