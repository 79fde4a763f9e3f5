/*
 * Reads small sysfs files into caller or stack buffers and parses the text strictly, so that a
 * malformed value becomes an error or 0 rather than a guess. The readers build a path with
 * JoinPath, load it through ReadSmallFile and hand bytes with an explicit length to the parsers,
 * which never count on a terminator. ReadVersionNumber needs the bus that ReadHidId found. No
 * state outlives a call.
 */
#include "platform/linux/sysfs_attributes.h"

#include "platform/hid_parser/hid_parser.h"
#include "platform/linux/error_codes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

bool JoinPath(char *out, size_t capacity, const char *dir, const char *name) {
  int written = std::snprintf(out, capacity, "%s/%s", dir, name);
  // A length equal to capacity leaves no room for the terminator, so it counts as too long.
  return written >= 0 && static_cast<size_t>(written) < capacity;
}

namespace {

// Reads up to `capacity` bytes, retrying interrupted and partial reads.
ssize_t ReadFully(int fd, UCHAR *buffer, size_t capacity) {
  size_t total = 0;
  // One read may return less than asked, so only 0 bytes or a full buffer ends the loop. On
  // failure errno is still that of read, for the caller to map.
  while (total < capacity) {
    ssize_t got = read(fd, buffer + total, capacity - total);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return -1;
    }
    if (got == 0) {
      break;
    }
    total += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(total);
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

// Reads 1 to maxDigits hex digits from text[*at..end); advances *at.
bool ParseHexField(const char *text, size_t end, size_t *at, size_t maxDigits,
                   ULONG *value) {
  size_t digits = 0;
  ULONG result = 0;
  while (*at < end && HexDigitValue(text[*at]) >= 0) {
    // Refuses a digit too many instead of shifting the top ones out: eight digits are as much as
    // 32 bits hold.
    if (++digits > maxDigits) {
      return false;
    }
    // "1F" gives 1, then 1 * 16 + 15 = 31.
    result = result * 16 + static_cast<ULONG>(HexDigitValue(text[*at]));
    ++*at;
  }
  *value = result;
  // An empty field fails, though *value has been set to 0.
  return digits > 0;
}

bool ParseHidIdValue(const char *text, size_t end, HidId *id) {
  size_t at = 0;
  ULONG bus = 0, vendor = 0, product = 0;
  // The position is checked against end before each separator is read, so a value cut off after
  // the bus fails without a read past the line.
  if (!ParseHexField(text, end, &at, 8, &bus) || at >= end ||
      text[at++] != ':' || !ParseHexField(text, end, &at, 8, &vendor) ||
      at >= end || text[at++] != ':' ||
      !ParseHexField(text, end, &at, 8, &product) || at != end) {
    return false;
  }
  id->bus = bus;
  // A vendor field of 0001ABCD is kept as 0xABCD.
  id->vendor = static_cast<USHORT>(vendor & 0xFFFF);
  id->product = static_cast<USHORT>(product & 0xFFFF);
  return true;
}

} // namespace

DWORD ReadSmallFile(const char *path, UCHAR *buffer, size_t capacity,
                    size_t *length) {
  *length = 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return MapErrnoToWin32(errno);
  }
  DWORD result = ERROR_SUCCESS;
  ssize_t got = ReadFully(fd, buffer, capacity);
  if (got < 0) {
    result = MapErrnoToWin32(errno);
  } else if (static_cast<size_t>(got) == capacity) {
    UCHAR extra = 0;
    ssize_t more = ReadFully(fd, &extra, 1);
    if (more < 0) {
      result = MapErrnoToWin32(errno);
    } else if (more > 0) {
      result = ERROR_INVALID_DATA;
    }
  }
  // On failure the length stays 0, although the buffer may already hold part of the file.
  if (result == ERROR_SUCCESS) {
    *length = static_cast<size_t>(got);
  }
  // errno was mapped above, before close could overwrite it.
  close(fd);
  return result;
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
    // The length test comes first, so memcmp never reads beyond a short line. The key counts only
    // at the start of a line.
    if (lineEnd - lineStart >= keyLength &&
        std::memcmp(text + lineStart, key, keyLength) == 0) {
      const char *value = text + lineStart + keyLength;
      return ParseHidIdValue(value, lineEnd - lineStart - keyLength, id);
    }
    lineStart = lineEnd + 1;
  }
  return false;
}

DWORD ReadHidId(const char *nodeDir, HidId *id) {
  char path[PATH_MAX];
  if (!JoinPath(path, sizeof(path), nodeDir, "device/uevent")) {
    return ERROR_FILE_NOT_FOUND;
  }
  // A uevent file is at most one page.
  UCHAR text[4096];
  size_t length = 0;
  DWORD result = ReadSmallFile(path, text, sizeof(text), &length);
  if (result != ERROR_SUCCESS) {
    return result;
  }
  if (!ParseHidId(reinterpret_cast<const char *>(text), length, id)) {
    return ERROR_INVALID_DATA;
  }
  return ERROR_SUCCESS;
}

USHORT ReadVersionNumber(const char *nodeDir, const HidId &id) {
  const ULONG BUS_USB_ID = 0x03;
  if (id.bus != BUS_USB_ID) {
    return 0;
  }
  // device/ is the HID device; above it the USB interface, then the USB
  // device that carries bcdDevice.
  char path[PATH_MAX];
  // "device" is a link, and the kernel follows it before applying "..", so the path climbs from
  // the HID device and not back into the class directory.
  if (!JoinPath(path, sizeof(path), nodeDir, "device/../../bcdDevice")) {
    return 0;
  }
  UCHAR text[16];
  size_t length = 0;
  if (ReadSmallFile(path, text, sizeof(text), &length) != ERROR_SUCCESS) {
    return 0;
  }
  const char *chars = reinterpret_cast<const char *>(text);
  // The newline is dropped so that the parse must end exactly at length: "0111\n" goes from 5
  // characters to 4 and gives 0x0111.
  if (length > 0 && chars[length - 1] == '\n') {
    --length;
  }
  size_t at = 0;
  ULONG value = 0;
  // At most four digits fit a USHORT, so the cast below loses nothing.
  if (!ParseHexField(chars, length, &at, 4, &value) || at != length) {
    return 0;
  }
  return static_cast<USHORT>(value);
}

DWORD ReadReportDescriptor(const char *nodeDir, UCHAR *buffer, size_t *length) {
  char path[PATH_MAX];
  if (!JoinPath(path, sizeof(path), nodeDir, "device/report_descriptor")) {
    *length = 0;
    return ERROR_FILE_NOT_FOUND;
  }
  return ReadSmallFile(path, buffer, MAX_DESCRIPTOR_SIZE, length);
}

ULONG CountNodeCollections(const char *nodeDir) {
  // ReadReportDescriptor is not told the buffer's size and assumes MAX_DESCRIPTOR_SIZE, so a
  // smaller array here would be overrun.
  UCHAR descriptor[MAX_DESCRIPTOR_SIZE];
  size_t length = 0;
  if (ReadReportDescriptor(nodeDir, descriptor, &length) != ERROR_SUCCESS) {
    return 0;
  }
  return hidparser::CountTopLevelCollections(descriptor, length);
}
