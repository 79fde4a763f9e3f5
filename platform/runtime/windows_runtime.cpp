// The heap and message seam on Windows. A message is formatted whole and then
// written in one piece: wide to a console, in the console's output code page
// to a pipe or file. The CRT's wprintf is not used because it stops at the
// first character its locale cannot represent and drops the rest.
#include "vocabulary/hid_platform.h"
#include "vocabulary/runtime_seam.h"

#include "platform/runtime/windows_text.h"

#include <cstdarg>
#include <cstdlib>

void *AllocateBlock(size_t size) { return std::malloc(size); }

void ReleaseBlock(void *block) { std::free(block); }

void WriteMessage(const wchar_t *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  WindowsText text;
  FormatWindowsText(&text, format, arguments);
  va_end(arguments);
  WriteWindowsText(GetStdHandle(STD_OUTPUT_HANDLE), text);
  ReleaseWindowsText(&text);
}
