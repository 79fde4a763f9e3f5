/*
 * Turns the entries of a class directory into node numbers and a HID device's uevent text into its
 * identity. Listing passes each entry name through ParseHidrawName and sorts what is left.
 * Identity goes from ReadHidId through ParseHidId to ParseHidIdValue, and the bus it yields
 * decides whether ReadVersionNumber looks for a USB release at all, so the identity has to be read
 * first. Nothing is kept between calls.
 */
#include "platform/linux/hidraw_nodes.h"

#include "platform/hid_parser/grow_list.h"
#include "platform/linux/error_codes.h"
#include "platform/linux/sysfs_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <limits.h>

bool ParseHidrawName(const char *name, unsigned *number) {
  const char prefix[] = "hidraw";
  const size_t prefixLength = sizeof(prefix) - 1;
  if (std::strncmp(name, prefix, prefixLength) != 0)
    return false;
  const char *digits = name + prefixLength;
  size_t length = std::strlen(digits);
  // "hidraw0" passes and "hidraw07" does not, so two different names can never give the same
  // number.
  if (digits[0] == '0' && length > 1)
    return false;
  return ParseDecimal(digits, length, number);
}

namespace {

// Writes id only once the whole value has matched. "0003:00011234:0000ABCD" gives bus 3, vendor
// 0x1234 and product 0xABCD.
bool ParseHidIdValue(const char *text, size_t end, HidId *id) {
  size_t at = 0;
  ULONG bus = 0, vendor = 0, product = 0;
  // Each at >= end test stands before the text[at++] it guards, and the last one, at != end,
  // refuses anything after the product.
  if (!ParseHexField(text, end, &at, 8, &bus) || at >= end ||
      text[at++] != ':' || !ParseHexField(text, end, &at, 8, &vendor) ||
      at >= end || text[at++] != ':' ||
      !ParseHexField(text, end, &at, 8, &product) || at != end)
    return false;
  id->bus = bus;
  id->vendor = static_cast<USHORT>(vendor & 0xFFFF);
  id->product = static_cast<USHORT>(product & 0xFFFF);
  return true;
}

} // namespace

DWORD ListHidrawNodes(const char *classDir, unsigned **numbers, size_t *count) {
  *numbers = nullptr;
  *count = 0;
  DIR *dir = opendir(classDir);
  if (dir == nullptr) {
    // No hidraw support loaded, or no HID device ever seen: nothing present.
    if (errno == ENOENT || errno == ENOTDIR)
      return ERROR_SUCCESS;
    return MapErrnoToWin32(errno);
  }
  hidparser::GrowList<unsigned> nodes;
  hidparser::InitializeList(&nodes);
  DWORD result = ERROR_SUCCESS;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    const dirent *entry = readdir(dir);
    if (entry == nullptr) {
      if (errno != 0)
        result = MapErrnoToWin32(errno);
      break;
    }
    unsigned number = 0;
    if (!ParseHidrawName(entry->d_name, &number))
      continue;
    if (!hidparser::AppendItem(&nodes, number)) {
      result = ERROR_NOT_ENOUGH_MEMORY;
      break;
    }
  }
  closedir(dir);
  // A list cut short is dropped whole, and the caller keeps the null and 0 stored at the start.
  if (result != ERROR_SUCCESS) {
    hidparser::ReleaseList(&nodes);
    return result;
  }
  // readdir promises no order. Sorting numbers rather than names puts 2 before 10.
  std::sort(nodes.items, nodes.items + nodes.count);
  *numbers = nodes.items;
  *count = nodes.count;
  return ERROR_SUCCESS;
}

bool ParseHidId(const char *text, size_t length, HidId *id) {
  const char key[] = "HID_ID=";
  const size_t keyLength = sizeof(key) - 1;
  size_t lineStart = 0;
  while (lineStart < length) {
    const void *newline =
        std::memchr(text + lineStart, '\n', length - lineStart);
    size_t lineEnd =
        newline == nullptr
            ? length
            : static_cast<size_t>(static_cast<const char *>(newline) - text);
    if (lineEnd - lineStart >= keyLength &&
        std::memcmp(text + lineStart, key, keyLength) == 0) {
      const char *value = text + lineStart + keyLength;
      // The first HID_ID line decides, even when its value is malformed.
      return ParseHidIdValue(value, lineEnd - lineStart - keyLength, id);
    }
    // Without a final newline lineEnd is length, so this steps past length and ends the loop.
    lineStart = lineEnd + 1;
  }
  return false;
}

DWORD ReadHidId(const char *hidDir, HidId *id) {
  char path[PATH_MAX];
  if (!JoinPath(path, sizeof(path), hidDir, "uevent"))
    return ERROR_FILE_NOT_FOUND;
  // A uevent file is at most one page.
  UCHAR text[4096];
  size_t length = 0;
  DWORD result = ReadSmallFile(path, text, sizeof(text), &length);
  if (result != ERROR_SUCCESS)
    return result;
  if (!ParseHidId(reinterpret_cast<const char *>(text), length, id))
    return ERROR_INVALID_DATA;
  return ERROR_SUCCESS;
}

USHORT ReadVersionNumber(const char *hidDir, const HidId &id) {
  const ULONG BUS_USB_ID = 0x03;
  if (id.bus != BUS_USB_ID)
    return 0;
  // Above the HID device the USB interface, then the USB device.
  char usbDevice[PATH_MAX];
  ULONG value = 0;
  // The kernel follows a link before it applies "..", so this climbs the real device tree even
  // when hidDir is a link.
  if (!JoinPath(usbDevice, sizeof(usbDevice), hidDir, "../..") ||
      ReadHexAttribute(usbDevice, "bcdDevice", &value) != ERROR_SUCCESS ||
      value > 0xFFFF)
    return 0;
  return static_cast<USHORT>(value);
}

DWORD ReadReportDescriptor(const char *hidDir, UCHAR *buffer, size_t *length) {
  char path[PATH_MAX];
  if (!JoinPath(path, sizeof(path), hidDir, "report_descriptor")) {
    *length = 0;
    return ERROR_FILE_NOT_FOUND;
  }
  return ReadSmallFile(path, buffer, MAX_DESCRIPTOR_SIZE, length);
}
