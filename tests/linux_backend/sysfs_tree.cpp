#include "tests/linux_backend/sysfs_tree.h"

#include "tools/outlet_model/outlet_model.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

std::string HidUevent(uint16_t bus, uint16_t vendor, uint16_t product) {
  char id[64];
  std::snprintf(id, sizeof(id), "HID_ID=%04X:%08X:%08X\n", bus, vendor,
                product);
  return std::string("DRIVER=hid-generic\n") + id +
         "HID_NAME=Test device\nHID_PHYS=usb-0000:00:14.0-1/input0\n"
         "HID_UNIQ=\n";
}

TestNode OutletNode() {
  TestNode files;
  files.uevent =
      HidUevent(3, outlet_model::VENDOR_ID, outlet_model::PRODUCT_ID);
  size_t length = 0;
  const uint8_t *bytes = outlet_model::ReportDescriptor(&length);
  files.descriptor.assign(bytes, bytes + length);
  files.bcdDevice = "0001\n";
  return files;
}

SysfsTree CreateSysfsTree() {
  std::string pattern =
      (fs::temp_directory_path() / "linux_backend.XXXXXX").string();
  char *made = mkdtemp(pattern.data());
  SysfsTree tree;
  tree.root = made != nullptr ? made : "";
  tree.classDir = tree.root + "/class/hidraw";
  tree.devDir = tree.root + "/dev";
  fs::create_directories(tree.classDir);
  fs::create_directories(tree.devDir);
  return tree;
}

void RemoveSysfsTree(const SysfsTree &tree) {
  std::error_code ignored;
  if (!tree.root.empty()) {
    fs::remove_all(tree.root, ignored);
  }
}

void WriteFile(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void AddNode(const SysfsTree &tree, unsigned number, const TestNode &files) {
  std::string n = std::to_string(number);
  // As on a real system: USB device / USB interface / HID device, or a
  // virtual HID device with no USB parent.
  std::string parent = files.bcdDevice.empty()
                           ? tree.root + "/devices/virtual/uhid" + n
                           : tree.root + "/devices/usb1/1-" + n;
  std::string hid = files.bcdDevice.empty()
                        ? parent + "/0003:04B4:FD11." + n
                        : parent + "/1-" + n + ":1.0/0003:04B4:FD11." + n;
  fs::create_directories(hid);
  if (!files.bcdDevice.empty()) {
    WriteFile(parent + "/bcdDevice", files.bcdDevice);
  }
  if (!files.uevent.empty()) {
    WriteFile(hid + "/uevent", files.uevent);
  }
  if (files.hasDescriptor) {
    WriteFile(hid + "/report_descriptor",
              std::string(files.descriptor.begin(), files.descriptor.end()));
  }
  std::string entry = tree.classDir + "/hidraw" + n;
  fs::create_directories(entry);
  fs::create_directory_symlink(hid, entry + "/device");
  if (files.hasDevNode) {
    WriteFile(tree.devDir + "/hidraw" + n, "");
  }
}

void RemoveDevNode(const SysfsTree &tree, unsigned number) {
  fs::remove(tree.devDir + "/hidraw" + std::to_string(number));
}

void RemoveClassEntry(const SysfsTree &tree, unsigned number) {
  fs::remove_all(tree.classDir + "/hidraw" + std::to_string(number));
}
