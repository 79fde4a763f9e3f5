#include "platform/linux/hidraw_nodes.h"

#include "platform/linux/error_codes.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

bool ParseHidrawName(const char *name, unsigned *number) {
  const char prefix[] = "hidraw";
  const size_t prefixLength = sizeof(prefix) - 1;
  if (std::strncmp(name, prefix, prefixLength) != 0) {
    return false;
  }
  const char *digits = name + prefixLength;
  size_t length = std::strlen(digits);
  if (length == 0 || length > 9 || (digits[0] == '0' && length > 1)) {
    return false;
  }
  unsigned value = 0;
  for (size_t i = 0; i < length; ++i) {
    if (digits[i] < '0' || digits[i] > '9') {
      return false;
    }
    value = value * 10 + static_cast<unsigned>(digits[i] - '0');
  }
  *number = value;
  return true;
}

namespace {

bool AppendNumber(unsigned **numbers, size_t *count, size_t *capacity,
                  unsigned number) {
  if (*count == *capacity) {
    size_t grown = *capacity == 0 ? 8 : *capacity * 2;
    void *block = std::realloc(*numbers, grown * sizeof(unsigned));
    if (block == nullptr) {
      return false;
    }
    *numbers = static_cast<unsigned *>(block);
    *capacity = grown;
  }
  (*numbers)[(*count)++] = number;
  return true;
}

} // namespace

DWORD ListHidrawNodes(const char *classDir, unsigned **numbers, size_t *count) {
  *numbers = nullptr;
  *count = 0;
  DIR *dir = opendir(classDir);
  if (dir == nullptr) {
    // No hidraw support loaded, or no HID device ever seen: nothing present.
    if (errno == ENOENT || errno == ENOTDIR) {
      return ERROR_SUCCESS;
    }
    return MapErrnoToWin32(errno);
  }
  size_t capacity = 0;
  DWORD result = ERROR_SUCCESS;
  for (;;) {
    errno = 0;
    const dirent *entry = readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        result = MapErrnoToWin32(errno);
      }
      break;
    }
    unsigned number = 0;
    if (!ParseHidrawName(entry->d_name, &number)) {
      continue;
    }
    if (!AppendNumber(numbers, count, &capacity, number)) {
      result = ERROR_NOT_ENOUGH_MEMORY;
      break;
    }
  }
  closedir(dir);
  if (result != ERROR_SUCCESS) {
    std::free(*numbers);
    *numbers = nullptr;
    *count = 0;
    return result;
  }
  std::sort(*numbers, *numbers + *count);
  return ERROR_SUCCESS;
}
