/*
 * Finds the usbfs node of a USB device through sysfs and tells when both are gone. Nothing here
 * waits, so a caller that expects a change has to ask again.
 */
#include "tools/virtual_strip/usbfs_node.h"

#include <unistd.h>

#include <cstdio>

namespace {

const char DEVICES_DIR[] = "/sys/bus/usb/devices/";

bool ReadNumber(const std::string &path, int *value) {
  FILE *file = std::fopen(path.c_str(), "re");
  if (file == nullptr)
    return false;
  bool read = std::fscanf(file, "%d", value) == 1;
  std::fclose(file);
  return read;
}

} // namespace

bool FindUsbfsNode(const std::string &busId, std::string *node) {
  std::string device = DEVICES_DIR + busId;
  int bus = 0;
  int number = 0;
  // The suffix :1.0 means configuration 1, interface 0; that directory appears only once the
  // device is configured.
  if (access((device + "/" + busId + ":1.0").c_str(), F_OK) != 0 ||
      !ReadNumber(device + "/busnum", &bus) ||
      !ReadNumber(device + "/devnum", &number))
    return false;
  char name[32];
  std::snprintf(name, sizeof name, "bus/usb/%03d/%03d", bus, number);
  if (access((std::string("/dev/") + name).c_str(), F_OK) != 0)
    return false;
  *node = name;
  return true;
}

// An empty name counts as gone, so a device that never got a node can be checked too.
bool UsbDeviceGone(const std::string &busId, const std::string &node) {
  return (busId.empty() || access((DEVICES_DIR + busId).c_str(), F_OK) != 0) &&
         (node.empty() || access(("/dev/" + node).c_str(), F_OK) != 0);
}
