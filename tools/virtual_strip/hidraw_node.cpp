/*
 * Finds hidraw nodes through sysfs by the serial in their device's uevent file. ForEachNode does
 * the walk and resolves the HID device's name; the two public functions differ in their callback,
 * one collecting every name, the other stopping at the first that is not stale. The list
 * HidDevicesWithUniq returns has the form FindHidrawNode takes as `stale`.
 */
#include "tools/virtual_strip/hidraw_node.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

const char CLASS_DIR[] = "/sys/class/hidraw/";

// True when the uevent file names `uniq` as HID_UNIQ.
bool UeventHasUniq(const std::string &path, const std::string &uniq) {
  FILE *file = std::fopen(path.c_str(), "re");
  if (file == nullptr)
    return false;
  // The newline makes this a whole-line match: serial "A1" does not match a line for "A12".
  std::string wanted = "HID_UNIQ=" + uniq + "\n";
  char line[512];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, file) != nullptr)
    found = wanted == line;
  std::fclose(file);
  return found;
}

// The name of the node's HID device: the last part of its device link.
std::string HidDeviceOf(const std::string &node) {
  char target[4096];
  // readlink does not terminate the string, hence the byte kept free.
  ssize_t length = readlink((CLASS_DIR + node + "/device").c_str(), target,
                            sizeof target - 1);
  if (length <= 0)
    return "";
  target[length] = '\0';
  const char *slash = std::strrchr(target, '/');
  return slash != nullptr ? slash + 1 : target;
}

// Calls `take(node, hidDevice)` for each node with `uniq` until it says
// stop.
template <typename Take> void ForEachNode(const std::string &uniq, Take take) {
  DIR *classDir = opendir(CLASS_DIR);
  if (classDir == nullptr)
    return;
  bool more = true;
  while (more) {
    dirent *entry = readdir(classDir);
    if (entry == nullptr)
      break;
    // Also passes over "." and "..".
    if (std::strncmp(entry->d_name, "hidraw", 6) != 0)
      continue;
    std::string name = entry->d_name;
    if (UeventHasUniq(CLASS_DIR + name + "/device/uevent", uniq))
      more = take(name, HidDeviceOf(name));
  }
  closedir(classDir);
}

} // namespace

std::vector<std::string> HidDevicesWithUniq(const std::string &uniq) {
  std::vector<std::string> devices;
  ForEachNode(uniq, [&devices](const std::string &, const std::string &hid) {
    devices.push_back(hid);
    return true;
  });
  return devices;
}

bool FindHidrawNode(const std::string &uniq,
                    const std::vector<std::string> &stale, std::string *node) {
  bool found = false;
  ForEachNode(uniq, [&](const std::string &name, const std::string &hid) {
    // An empty name means the device link could not be read; it cannot be checked against `stale`,
    // so the walk goes on.
    if (hid.empty() ||
        std::find(stale.begin(), stale.end(), hid) != stale.end())
      return true;
    *node = name;
    found = true;
    return false;
  });
  return found;
}
