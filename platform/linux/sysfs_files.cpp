/*
 * Turns small text files into numbers and reports each failure as a Windows error code. The
 * attribute readers share one path: directory and name are joined, the file is read into a 32-byte
 * stack buffer, blanks and newline are trimmed, and the rest must parse completely. The buffer is
 * not NUL-terminated, so start and end offsets travel with it and the parsers take explicit
 * bounds.
 */
#include "platform/linux/sysfs_files.h"

#include "platform/linux/error_codes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/sysmacros.h>
#include <unistd.h>

bool JoinPath(char *out, size_t capacity, const char *dir, const char *name) {
  int written = std::snprintf(out, capacity, "%s/%s", dir, name);
  // snprintf returns the length it needed without the NUL, so a result equal to capacity is
  // already cut short: "ab/cd" is 5 characters and needs a capacity of 6.
  return written >= 0 && static_cast<size_t>(written) < capacity;
}

char *CopyString(const char *text) {
  size_t length = std::strlen(text) + 1;
  char *copy = static_cast<char *>(std::malloc(length));
  if (copy != nullptr)
    std::memcpy(copy, text, length);
  return copy;
}

namespace {

// sysfs hands out at most a page per read; a shorter read than asked, and
// shorter than that, is the whole rest of the file (a regular file's too).
const size_t SYSFS_READ_CHUNK = 4096;

// Reads up to `capacity` bytes, retrying interrupted and partial reads, and
// without a second read where the first one plainly reached the end.
ssize_t ReadFully(int fd, UCHAR *buffer, size_t capacity) {
  size_t total = 0;
  while (total < capacity) {
    size_t asked = capacity - total;
    ssize_t got = read(fd, buffer + total, asked);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return -1;
    if (got == 0)
      break;
    total += static_cast<size_t>(got);
    // Both tests are needed: with 65553 bytes asked, a return of 4096 may be just one page and the
    // loop goes on, while 700 ends it.
    if (static_cast<size_t>(got) < asked &&
        static_cast<size_t>(got) < SYSFS_READ_CHUNK)
      break;
  }
  return static_cast<ssize_t>(total);
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// An attribute's text without its trailing newline and leading blanks.
DWORD ReadAttributeText(const char *dir, const char *name, char *text,
                        size_t capacity, size_t *start, size_t *end) {
  char path[PATH_MAX];
  if (!JoinPath(path, sizeof(path), dir, name))
    return ERROR_FILE_NOT_FOUND;
  size_t length = 0;
  DWORD result =
      ReadSmallFile(path, reinterpret_cast<UCHAR *>(text), capacity, &length);
  if (result != ERROR_SUCCESS)
    return result;
  // The length test comes first because an empty file has no last byte to look at. Only one
  // newline is dropped; a second one would fail the parse.
  if (length > 0 && text[length - 1] == '\n')
    --length;
  size_t at = 0;
  // Text of nothing but blanks ends with start equal to end, which both parsers refuse for want of
  // a digit.
  while (at < length && text[at] == ' ')
    ++at;
  *start = at;
  *end = length;
  return ERROR_SUCCESS;
}

} // namespace

DWORD ReadSmallFile(const char *path, UCHAR *buffer, size_t capacity,
                    size_t *length) {
  *length = 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return MapErrnoToWin32(errno);
  DWORD result = ERROR_SUCCESS;
  ssize_t got = ReadFully(fd, buffer, capacity);
  if (got < 0) {
    result = MapErrnoToWin32(errno);
  } else if (static_cast<size_t>(got) == capacity) {
    // A full buffer does not tell whether the file ended exactly there, so one more byte is asked
    // for. With a 32-byte buffer, a 32-byte file passes and a 33-byte one is refused.
    UCHAR extra = 0;
    ssize_t more = ReadFully(fd, &extra, 1);
    if (more < 0)
      result = MapErrnoToWin32(errno);
    else if (more > 0)
      result = ERROR_INVALID_DATA;
  }
  // On failure *length stays 0, even though the buffer may already hold part of the file.
  if (result == ERROR_SUCCESS)
    *length = static_cast<size_t>(got);
  close(fd);
  return result;
}

bool ParseDecimal(const char *text, size_t length, unsigned *value) {
  // Nine digits reach at most 999999999, which fits a 32-bit unsigned, so the loop needs no
  // overflow test.
  if (length == 0 || length > 9)
    return false;
  unsigned result = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9')
      return false;
    result = result * 10 + static_cast<unsigned>(text[i] - '0');
  }
  *value = result;
  return true;
}

bool ParseHexField(const char *text, size_t end, size_t *at, size_t maxDigits,
                   ULONG *value) {
  size_t digits = 0;
  ULONG result = 0;
  while (*at < end && HexDigitValue(text[*at]) >= 0) {
    // Counting before the digit is added keeps the result within maxDigits; eight digits just fill
    // 32 bits. On this failure *value is left untouched.
    if (++digits > maxDigits)
      return false;
    result = result * 16 + static_cast<ULONG>(HexDigitValue(text[*at]));
    ++*at;
  }
  *value = result;
  // Stopping at a character that is no hex digit still counts as success, so callers compare *at
  // with the end they expect.
  return digits > 0;
}

DWORD ReadHexAttribute(const char *dir, const char *name, ULONG *value) {
  char text[32];
  size_t at = 0, end = 0;
  DWORD result = ReadAttributeText(dir, name, text, sizeof(text), &at, &end);
  if (result != ERROR_SUCCESS)
    return result;
  // "04b4\n" gives end 4 and stops at 4, so 0x04B4 is accepted; "0x12" stops at 1, on the x, and
  // is refused.
  if (!ParseHexField(text, end, &at, 8, value) || at != end)
    return ERROR_INVALID_DATA;
  return ERROR_SUCCESS;
}

DWORD ReadDecimalAttribute(const char *dir, const char *name, unsigned *value) {
  char text[32];
  size_t at = 0, end = 0;
  DWORD result = ReadAttributeText(dir, name, text, sizeof(text), &at, &end);
  if (result != ERROR_SUCCESS)
    return result;
  if (!ParseDecimal(text + at, end - at, value))
    return ERROR_INVALID_DATA;
  return ERROR_SUCCESS;
}

DWORD ReadDevAttribute(const char *dir, dev_t *device) {
  char text[32];
  size_t at = 0, end = 0;
  DWORD result = ReadAttributeText(dir, "dev", text, sizeof(text), &at, &end);
  if (result != ERROR_SUCCESS)
    return result;
  // For "189:3" the colon is at 3: the major number gets 3 characters and the minor 5 - 4 = 1. An
  // empty side has length 0, which ParseDecimal refuses.
  const char *colon =
      static_cast<const char *>(std::memchr(text + at, ':', end - at));
  unsigned major = 0, minor = 0;
  if (colon == nullptr ||
      !ParseDecimal(text + at, static_cast<size_t>(colon - text) - at,
                    &major) ||
      !ParseDecimal(colon + 1, end - static_cast<size_t>(colon + 1 - text),
                    &minor))
    return ERROR_INVALID_DATA;
  *device = makedev(major, minor);
  return ERROR_SUCCESS;
}

char *ResolvePath(const char *path, DWORD *result) {
  char *resolved = realpath(path, nullptr);
  *result = resolved == nullptr ? MapErrnoToWin32(errno) : ERROR_SUCCESS;
  return resolved;
}
