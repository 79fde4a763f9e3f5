#include "tools/virtual_strip/hidraw_node.h"

#include <dirent.h>

#include <cstdio>
#include <cstring>

namespace {

// True when the uevent file names `uniq` as HID_UNIQ.
bool UeventHasUniq(const std::string &path, const std::string &uniq) {
  FILE *file = std::fopen(path.c_str(), "re");
  if (file == nullptr)
    return false;
  std::string wanted = "HID_UNIQ=" + uniq + "\n";
  char line[512];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, file) != nullptr)
    found = wanted == line;
  std::fclose(file);
  return found;
}

} // namespace

bool FindHidrawNode(const std::string &uniq, std::string *node) {
  DIR *classDir = opendir("/sys/class/hidraw");
  if (classDir == nullptr)
    return false;
  bool found = false;
  while (!found) {
    dirent *entry = readdir(classDir);
    if (entry == nullptr)
      break;
    if (std::strncmp(entry->d_name, "hidraw", 6) != 0)
      continue;
    std::string name = entry->d_name;
    if (UeventHasUniq("/sys/class/hidraw/" + name + "/device/uevent", uniq)) {
      *node = name;
      found = true;
    }
  }
  closedir(classDir);
  return found;
}
