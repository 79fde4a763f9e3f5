#include "platform/linux/interface_path.h"

#include "platform/linux/hidraw_nodes.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits.h>

bool FormatInterfacePath(const char *devDir, unsigned node, ULONG collection,
                         ULONG collectionCount, char *out, size_t capacity) {
  int written = 0;
  if (collectionCount >= 2) {
    written = std::snprintf(out, capacity, "%s/hidraw%u&col%02lu", devDir, node,
                            static_cast<unsigned long>(collection) + 1);
  } else {
    written = std::snprintf(out, capacity, "%s/hidraw%u", devDir, node);
  }
  return written >= 0 && static_cast<size_t>(written) < capacity;
}

DWORD ParseInterfacePath(const char *devDir, const char *path,
                         InterfacePath *parsed) {
  size_t dirLength = std::strlen(devDir);
  if (std::strncmp(path, devDir, dirLength) != 0 || path[dirLength] != '/') {
    return ERROR_PATH_NOT_FOUND;
  }
  const char *name = path + dirLength + 1;
  if (std::strchr(name, '/') != nullptr) {
    return ERROR_PATH_NOT_FOUND;
  }
  char nodeName[32];
  const char *suffix = std::strchr(name, '&');
  size_t nodeNameLength = suffix == nullptr
                              ? std::strlen(name)
                              : static_cast<size_t>(suffix - name);
  if (nodeNameLength >= sizeof(nodeName)) {
    return ERROR_FILE_NOT_FOUND;
  }
  std::memcpy(nodeName, name, nodeNameLength);
  nodeName[nodeNameLength] = '\0';
  InterfacePath result = {0, 0, false};
  if (!ParseHidrawName(nodeName, &result.node)) {
    return ERROR_FILE_NOT_FOUND;
  }
  if (suffix != nullptr) {
    const char key[] = "&col";
    if (std::strncmp(suffix, key, sizeof(key) - 1) != 0) {
      return ERROR_FILE_NOT_FOUND;
    }
    const char *digits = suffix + sizeof(key) - 1;
    size_t count = std::strlen(digits);
    if (count == 0 || count > 4) {
      return ERROR_FILE_NOT_FOUND;
    }
    ULONG number = 0;
    for (size_t i = 0; i < count; ++i) {
      if (digits[i] < '0' || digits[i] > '9') {
        return ERROR_FILE_NOT_FOUND;
      }
      number = number * 10 + static_cast<ULONG>(digits[i] - '0');
    }
    if (number == 0) {
      return ERROR_FILE_NOT_FOUND;
    }
    result.collection = number - 1;
    result.hasCollection = true;
  }
  // Only the one spelling that we hand out names the interface.
  char canonical[PATH_MAX];
  if (!FormatInterfacePath(devDir, result.node, result.collection,
                           result.hasCollection ? 2 : 1, canonical,
                           sizeof(canonical)) ||
      std::strcmp(canonical, path) != 0) {
    return ERROR_FILE_NOT_FOUND;
  }
  *parsed = result;
  return ERROR_SUCCESS;
}

bool WidenPath(const char *path, WCHAR *out, size_t capacity) {
  size_t length = std::strlen(path);
  if (length >= capacity) {
    return false;
  }
  for (size_t i = 0; i <= length; ++i) {
    out[i] = static_cast<WCHAR>(static_cast<unsigned char>(path[i]));
  }
  return true;
}

bool NarrowPath(const WCHAR *path, char *out, size_t capacity) {
  for (size_t i = 0; i < capacity; ++i) {
    // wchar_t is signed on x86 and unsigned on Arm: negative values land
    // above 0xFF here too.
    uint32_t c = static_cast<uint32_t>(path[i]);
    if (c > 0xFF) {
      return false;
    }
    out[i] = static_cast<char>(static_cast<unsigned char>(c));
    if (c == 0) {
      return true;
    }
  }
  return false;
}
