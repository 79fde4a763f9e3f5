// Reading sysfs: whole small files, and the attributes' number formats.
#pragma once

#include "vocabulary/hid_platform.h"

#include <sys/types.h>

// The kernel's largest report descriptor (HID_MAX_DESCRIPTOR_SIZE).
const size_t MAX_DESCRIPTOR_SIZE = 4096;

// Joins dir and name with one slash; false when the result does not fit.
bool JoinPath(char *out, size_t capacity, const char *dir, const char *name);

// A copy of the text in a new block; null when memory is short.
char *CopyString(const char *text);

// Reads a whole file of at most `capacity` bytes. A longer file is
// ERROR_INVALID_DATA: no sysfs attribute we read is ever that long.
DWORD ReadSmallFile(const char *path, UCHAR *buffer, size_t capacity,
                    size_t *length);

// 1 to 9 decimal digits, all of text[0..length); nothing else.
bool ParseDecimal(const char *text, size_t length, unsigned *value);

// Reads 1 to maxDigits hex digits from text[*at..end); advances *at.
bool ParseHexField(const char *text, size_t end, size_t *at, size_t maxDigits,
                   ULONG *value);

// <dir>/<name> holding one number and a newline, as the kernel writes its
// attributes: hex ("04b4\n") or decimal (" 0\n", leading blanks allowed).
// ERROR_INVALID_DATA when it holds anything else.
DWORD ReadHexAttribute(const char *dir, const char *name, ULONG *value);
DWORD ReadDecimalAttribute(const char *dir, const char *name, unsigned *value);

// <dir>/dev, "major:minor\n": the device number of the node in /dev.
DWORD ReadDevAttribute(const char *dir, dev_t *device);

// The path with every link resolved, in a block the caller frees; null with
// the Windows code in *result when it cannot be resolved.
char *ResolvePath(const char *path, DWORD *result);
