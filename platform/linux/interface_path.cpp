/*
 * Converts between the text of an interface path and its numbers in an InterfacePath, and between
 * narrow and wide characters. ParseInterfacePath chooses the usbfs or hidraw parser by the
 * bus/usb/ prefix, then has FormatInterfacePath write the numbers again and accepts the path only
 * if both texts match. The two parsers can therefore ignore padding. A change of spelling has to
 * be made in the formatter and the parsers together, or written paths are no longer read back.
 */
#include "platform/linux/interface_path.h"

#include "platform/linux/hidraw_nodes.h"
#include "platform/linux/sysfs_files.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits.h>

const SystemPaths SYSTEM_PATHS = {"/sys/class/hidraw", "/sys/bus/usb/devices",
                                  "/dev", &SYSTEM_KERNEL};

namespace {

const char USBFS_DIR[] = "bus/usb/";
const char COLLECTION_KEY[] = "&col";
const char INTERFACE_KEY[] = "&mi_";

// The number in text[0..) up to `end` (or the text's end when end is 0);
// *rest points past it.
bool TakeNumber(const char *text, char end, unsigned *value,
                const char **rest) {
  // On success *rest is left on the end character itself, not after it, so a caller skips a
  // separator with rest + 1.
  const char *stop =
      end == '\0' ? text + std::strlen(text) : std::strchr(text, end);
  if (stop == nullptr ||
      !ParseDecimal(text, static_cast<size_t>(stop - text), value))
    return false;
  *rest = stop;
  return true;
}

// "hidraw<N>" or "hidraw<N>&col<C>".
bool ParseHidrawPath(const char *name, InterfacePath *parsed) {
  const char *suffix = std::strchr(name, '&');
  char nodeName[32];
  size_t length = suffix == nullptr ? std::strlen(name)
                                    : static_cast<size_t>(suffix - name);
  // Leaves room for the terminator. A valid name has at most 15 characters (hidraw and 9 digits),
  // so none is lost here.
  if (length >= sizeof(nodeName))
    return false;
  std::memcpy(nodeName, name, length);
  nodeName[length] = '\0';
  parsed->kind = InterfaceKind::Hidraw;
  if (!ParseHidrawName(nodeName, &parsed->node))
    return false;
  if (suffix == nullptr)
    return true;
  unsigned collection = 0;
  const char *rest = nullptr;
  if (std::strncmp(suffix, COLLECTION_KEY, sizeof(COLLECTION_KEY) - 1) != 0 ||
      !TakeNumber(suffix + sizeof(COLLECTION_KEY) - 1, '\0', &collection,
                  &rest) ||
      collection == 0)
    return false;
  // The text counts from 1 and the field from 0: &col03 is stored as 2. Zero was refused above
  // because it would wrap around here.
  parsed->collection = collection - 1;
  parsed->hasCollection = true;
  return true;
}

// "<BBB>/<DDD>&mi_<II>".
bool ParseUsbfsPath(const char *name, InterfacePath *parsed) {
  const char *rest = nullptr;
  parsed->kind = InterfaceKind::Usbfs;
  // Each step starts where the previous one left rest, so the order matters: 001/004&mi_00 gives
  // bus 1, device 4, interface 0.
  return TakeNumber(name, '/', &parsed->bus, &rest) &&
         TakeNumber(rest + 1, '&', &parsed->device, &rest) &&
         std::strncmp(rest, INTERFACE_KEY, sizeof(INTERFACE_KEY) - 1) == 0 &&
         TakeNumber(rest + sizeof(INTERFACE_KEY) - 1, '\0',
                    &parsed->interfaceNumber, &rest);
}

} // namespace

bool FormatInterfacePath(const char *devDir, const InterfacePath &interface,
                         char *out, size_t capacity) {
  int written = 0;
  if (interface.kind == InterfaceKind::Usbfs)
    written = std::snprintf(out, capacity, "%s/%s%03u/%03u%s%02u", devDir,
                            USBFS_DIR, interface.bus, interface.device,
                            INTERFACE_KEY, interface.interfaceNumber);
  else if (interface.hasCollection)
    written = std::snprintf(
        out, capacity, "%s/hidraw%u%s%02lu", devDir, interface.node,
        COLLECTION_KEY, static_cast<unsigned long>(interface.collection) + 1);
  else
    written =
        std::snprintf(out, capacity, "%s/hidraw%u", devDir, interface.node);
  // snprintf returns the full length even when it cuts the text, so a result equal to capacity has
  // already lost its last character.
  return written >= 0 && static_cast<size_t>(written) < capacity;
}

DWORD ParseInterfacePath(const char *devDir, const char *path,
                         InterfacePath *parsed) {
  size_t dirLength = std::strlen(devDir);
  // The slash test keeps /device/x from passing as a path in /dev.
  if (std::strncmp(path, devDir, dirLength) != 0 || path[dirLength] != '/')
    return ERROR_PATH_NOT_FOUND;
  const char *name = path + dirLength + 1;
  InterfacePath result = {InterfaceKind::Hidraw, 0, 0, false, 0, 0, 0};
  bool named = false;
  if (std::strncmp(name, USBFS_DIR, sizeof(USBFS_DIR) - 1) == 0) {
    name += sizeof(USBFS_DIR) - 1;
    // bus/usb/BBB/ and nothing deeper.
    const char *slash = std::strchr(name, '/');
    if (slash == nullptr || std::strchr(slash + 1, '/') != nullptr)
      return ERROR_PATH_NOT_FOUND;
    named = ParseUsbfsPath(name, &result);
  } else {
    if (std::strchr(name, '/') != nullptr)
      return ERROR_PATH_NOT_FOUND;
    named = ParseHidrawPath(name, &result);
  }
  // Only the one spelling that we hand out names the interface.
  char canonical[PATH_MAX];
  // /dev/hidraw3&col1 parses as collection 0 but is written as &col01, so it is refused. A failed
  // parse may leave result half filled, hence named is tested first.
  if (!named ||
      !FormatInterfacePath(devDir, result, canonical, sizeof(canonical)) ||
      std::strcmp(canonical, path) != 0)
    return ERROR_FILE_NOT_FOUND;
  *parsed = result;
  return ERROR_SUCCESS;
}

bool WidenPath(const char *path, WCHAR *out, size_t capacity) {
  size_t length = std::strlen(path);
  if (length >= capacity)
    return false;
  // Runs to length inclusive to copy the terminator. The unsigned char step keeps byte 0xE9 at
  // U+00E9 instead of sign-extending it.
  for (size_t i = 0; i <= length; ++i)
    out[i] = static_cast<WCHAR>(static_cast<unsigned char>(path[i]));
  return true;
}

bool NarrowPath(const WCHAR *path, char *out, size_t capacity) {
  for (size_t i = 0; i < capacity; ++i) {
    // wchar_t is signed on x86 and unsigned on Arm: negative values land
    // above 0xFF here too.
    uint32_t c = static_cast<uint32_t>(path[i]);
    if (c > 0xFF)
      return false;
    out[i] = static_cast<char>(static_cast<unsigned char>(c));
    if (c == 0)
      return true;
  }
  // No terminator came within capacity, so out is unterminated and must not be used as a string.
  return false;
}
