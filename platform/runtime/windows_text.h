// Message text on its way to a Windows standard handle: formatted whole,
// "\n" widened to "\r\n" as the CRT's text mode does, then written wide to a
// console or encoded for a pipe or file.
#pragma once

#include "vocabulary/hid_platform.h"

#include <cstdarg>
#include <cstddef>

// A text in a local buffer when it fits, on the heap otherwise.
struct WindowsText {
  wchar_t *characters; // null when formatting failed
  size_t length;       // without the terminating zero
  wchar_t local[512];
};

// Formats `format` (%ls, %d, %%, ...) and widens its newlines. Leaves
// characters null when the text cannot be formatted or no memory is left.
void FormatWindowsText(WindowsText *text, const wchar_t *format,
                       va_list arguments);
void ReleaseWindowsText(WindowsText *text);

// Bytes of `text` in code page `codePage`; characters the code page cannot
// represent become its default character, never a best-fit look-alike and
// never the end of the text. Returns a heap block (release with free) and
// its length, or null.
char *EncodeForCodePage(UINT codePage, const wchar_t *text, size_t length,
                        size_t *byteCount);

// The code page that a pipe or file written by this process gets: the
// console's output code page, or the ANSI code page without a console.
UINT GetOutputCodePage();

// Writes the whole text to `output`: WriteConsoleW to a console, otherwise
// encoded with GetOutputCodePage and written with WriteFile.
void WriteWindowsText(HANDLE output, const WindowsText &text);
