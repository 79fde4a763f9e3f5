/*
 * Builds a small imitation of sysfs and /dev from plain files, directories and symlinks under a
 * fresh temporary directory. CreateSysfsTree comes first, AddNode and AddUsbDevice then fill the
 * tree, and RemoveSysfsTree deletes it. Both add functions write the USB part through
 * WriteUsbDevice, except that AddNode makes a virtual device when the node has no bcdDevice. The
 * path helpers derive each location from the device's own numbers, so the tree's contents can be
 * found again without being recorded.
 */
#include "tests/linux_backend/sysfs_tree.h"

#include "tools/outlet_model/outlet_model.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

// Bus is padded to four hex digits, vendor and product to eight: bus 3 with 0x04B4 and 0xFD11
// becomes HID_ID=0003:000004B4:0000FD11.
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
  // Stored as the file's text, newline included. Being non-empty also makes AddNode place the node
  // below a USB device.
  files.bcdDevice = "0001\n";
  return files;
}

std::vector<uint8_t> UsbDescriptors(unsigned interfaceNumber,
                                    uint16_t reportLength) {
  // Multi-byte fields are little-endian: a reportLength of 0x0123 ends the block as 0x23, 0x01.
  // The configuration's total length of 27 covers its own 9 bytes, the interface's 9 and the HID
  // descriptor's 9, so it must change with them.
  return {// device: USB 1.1, ep0 8 bytes, 04B4:FD11 1.01, one configuration
          18, 1, 0x10, 0x01, 0, 0, 0, 8, 0xB4, 0x04, 0x11, 0xFD, 0x01, 0x01, 1,
          2, 0, 1,
          // configuration 1: 27 bytes, one interface, bus powered 150 mA
          9, 2, 27, 0, 1, 1, 0, 0x80, 75,
          // interface, alternate 0, no endpoints, HID
          9, 4, static_cast<uint8_t>(interfaceNumber), 0, 0, 3, 0, 0, 0,
          // HID 1.10, one report descriptor
          9, 0x21, 0x10, 0x01, 0, 1, 0x22, static_cast<uint8_t>(reportLength),
          static_cast<uint8_t>(reportLength >> 8)};
}

SysfsTree CreateSysfsTree() {
  std::string pattern =
      (fs::temp_directory_path() / "linux_backend.XXXXXX").string();
  // mkdtemp writes the generated name over the X's, so it needs a writable buffer, and returns
  // null on failure.
  char *made = mkdtemp(pattern.data());
  SysfsTree tree;
  tree.root = made != nullptr ? made : "";
  tree.classDir = tree.root + "/class/hidraw";
  tree.usbDevicesDir = tree.root + "/bus/usb/devices";
  tree.devDir = tree.root + "/dev";
  fs::create_directories(tree.classDir);
  fs::create_directories(tree.usbDevicesDir);
  fs::create_directories(tree.devDir);
  return tree;
}

void RemoveSysfsTree(const SysfsTree &tree) {
  std::error_code ignored;
  // An empty root marks a tree whose directory could not be made. Symlinks are deleted without
  // being followed, and the error_code keeps a failed removal from throwing during teardown.
  if (!tree.root.empty())
    fs::remove_all(tree.root, ignored);
}

// Replaces a file that exists, which AddNode relies on for bcdDevice. The parent directory must
// already be there, as a stream does not create it.
void WriteFile(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

std::string Hex4(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%04x\n", value);
  return text;
}

// bus/usb/devices/<name> -> the directory, as sysfs links them.
void LinkUsbEntry(const SysfsTree &tree, const std::string &dir) {
  fs::path target(dir);
  std::error_code ignored;
  // Creating a symlink over an existing name fails, so the old link goes first; this lets a device
  // be written again with other values.
  fs::remove(tree.usbDevicesDir + "/" + target.filename().string(), ignored);
  fs::create_directory_symlink(target, tree.usbDevicesDir + "/" +
                                           target.filename().string());
}

void WriteUsbDevice(const SysfsTree &tree, const TestUsbDevice &device,
                    const std::string &interfaceDir) {
  std::string dir = UsbDeviceDir(tree, device);
  // The interface directory lies inside the device's, so this creates both before the attribute
  // files are written.
  fs::create_directories(interfaceDir);
  WriteFile(dir + "/busnum", std::to_string(device.bus) + "\n");
  WriteFile(dir + "/devnum", std::to_string(device.devnum) + "\n");
  WriteFile(dir + "/dev", "0:0\n"); // the plain files' st_rdev
  WriteFile(dir + "/idVendor", Hex4(device.vendor));
  WriteFile(dir + "/idProduct", Hex4(device.product));
  WriteFile(dir + "/bcdDevice", Hex4(device.bcdDevice));
  WriteFile(dir + "/bConfigurationValue", "1\n");
  std::vector<uint8_t> raw =
      UsbDescriptors(device.interfaceNumber, device.reportLength);
  WriteFile(dir + "/descriptors", std::string(raw.begin(), raw.end()));
  char hex[8];
  std::snprintf(hex, sizeof(hex), "%02x\n", device.interfaceClass);
  WriteFile(interfaceDir + "/bInterfaceClass", hex);
  std::snprintf(hex, sizeof(hex), "%02x\n", device.interfaceNumber);
  WriteFile(interfaceDir + "/bInterfaceNumber", hex);
  WriteFile(interfaceDir + "/bAlternateSetting", " 0\n");
  std::error_code ignored;
  // Removed even when no driver follows, so rewriting a device with an empty driver name leaves
  // its interface unbound.
  fs::remove(interfaceDir + "/driver", ignored);
  if (!device.driver.empty()) {
    std::string driverDir = tree.root + "/bus/usb/drivers/" + device.driver;
    fs::create_directories(driverDir);
    fs::create_directory_symlink(driverDir, interfaceDir + "/driver");
  }
  LinkUsbEntry(tree, dir);
  LinkUsbEntry(tree, interfaceDir);
  if (device.hasDevNode) {
    fs::create_directories(fs::path(UsbDevNode(tree, device)).parent_path());
    WriteFile(UsbDevNode(tree, device), "");
  }
}

// Follows sysfs naming: bus 1, ports "4" and interface 0 give "1-4:1.0", where the 1 after the
// colon is the configuration, matching bConfigurationValue.
std::string InterfaceDirOf(const SysfsTree &tree, const TestUsbDevice &device) {
  std::string name = std::to_string(device.bus) + "-" + device.ports;
  return UsbDeviceDir(tree, device) + "/" + name + ":1." +
         std::to_string(device.interfaceNumber);
}

} // namespace

std::string UsbDeviceDir(const SysfsTree &tree, const TestUsbDevice &device) {
  std::string bus = std::to_string(device.bus);
  return tree.root + "/devices/usb" + bus + "/" + bus + "-" + device.ports;
}

// Both numbers are padded to three digits: bus 1 and device 104 give /bus/usb/001/104 below the
// dev directory.
std::string UsbDevNode(const SysfsTree &tree, const TestUsbDevice &device) {
  char name[32];
  std::snprintf(name, sizeof(name), "/bus/usb/%03u/%03u", device.bus,
                device.devnum);
  return tree.devDir + name;
}

void AddUsbDevice(const SysfsTree &tree, const TestUsbDevice &device) {
  WriteUsbDevice(tree, device, InterfaceDirOf(tree, device));
}

// A number can be added again only after RemoveClassEntry, because creating the "device" link
// throws if it is still there.
void AddNode(const SysfsTree &tree, unsigned number, const TestNode &files) {
  std::string n = std::to_string(number);
  std::string id = "0003:04B4:FD11." + std::to_string(files.instance);
  // As on a real system: USB device / USB interface / HID device, where
  // usbhid holds the interface; or a virtual HID device with no USB parent.
  std::string hid;
  if (files.bcdDevice.empty()) {
    hid = tree.root + "/devices/virtual/uhid" + n + "/" + id;
  } else {
    TestUsbDevice usb;
    // Port and device number follow from the node number, so nodes do not collide: node 3 gets
    // port 3 and device number 103.
    usb.ports = n;
    usb.devnum = 100 + number;
    usb.driver = "usbhid";
    usb.hasDevNode = false;
    std::string interfaceDir = InterfaceDirOf(tree, usb);
    WriteUsbDevice(tree, usb, interfaceDir);
    // Must come after WriteUsbDevice, which has just written its own bcdDevice; the caller's text
    // replaces it unchanged, even if it is not valid hex.
    WriteFile(UsbDeviceDir(tree, usb) + "/bcdDevice", files.bcdDevice);
    hid = interfaceDir + "/" + id;
  }
  fs::create_directories(hid);
  if (!files.uevent.empty())
    WriteFile(hid + "/uevent", files.uevent);
  if (files.hasDescriptor)
    WriteFile(hid + "/report_descriptor",
              std::string(files.descriptor.begin(), files.descriptor.end()));
  std::string entry = tree.classDir + "/hidraw" + n;
  fs::create_directories(entry);
  WriteFile(entry + "/dev", "0:0\n");
  // From this link a reader reaches the HID directory, and from there, going up, the USB interface
  // and device.
  fs::create_directory_symlink(hid, entry + "/device");
  if (files.hasDevNode)
    WriteFile(tree.devDir + "/hidraw" + n, "");
}

// Takes away only the file in the dev directory; the class entry and its descriptor stay readable.
void RemoveDevNode(const SysfsTree &tree, unsigned number) {
  fs::remove(tree.devDir + "/hidraw" + std::to_string(number));
}

// The "device" link is deleted but not its target, so the HID and USB directories and the dev node
// remain.
void RemoveClassEntry(const SysfsTree &tree, unsigned number) {
  fs::remove_all(tree.classDir + "/hidraw" + std::to_string(number));
}
