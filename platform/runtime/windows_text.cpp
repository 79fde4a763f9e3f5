/*
 * Turns a format and its arguments into one wide text and writes that to a Windows handle.
 * Formatting tries the buffer inside WindowsText first and then heap blocks of doubling size, and
 * newlines are widened afterwards. Writing takes the console path or the encoded path, depending
 * on what the handle is. A formatted WindowsText may point into itself, so it must be neither
 * copied nor moved before ReleaseWindowsText. Failures are not reported to the caller; output just
 * stops or stays absent.
 */
#include "platform/runtime/windows_text.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// Far beyond any message: the longest command line Windows passes is 32767
// characters.
const size_t MAXIMUM_TEXT_LENGTH = 1u << 22;

// Formats into `buffer`; the length, or -1 when it does not fit.
int FormatInto(wchar_t *buffer, size_t capacity, const wchar_t *format,
               va_list arguments) {
  // Formatting consumes the list, and a retry with a larger buffer needs the same arguments again.
  va_list copy;
  va_copy(copy, arguments);
  int length = std::vswprintf(buffer, capacity, format, copy);
  va_end(copy);
  if (length < 0 || static_cast<size_t>(length) >= capacity)
    return -1;
  return length;
}

size_t CountNewlines(const wchar_t *text, size_t length) {
  size_t count = 0;
  for (size_t i = 0; i < length; ++i)
    count += text[i] == L'\n';
  return count;
}

// Copies `length` characters from `from` to `to`, each "\n" as "\r\n".
void WidenNewlines(const wchar_t *from, size_t length, wchar_t *to) {
  for (size_t i = 0; i < length; ++i) {
    if (from[i] == L'\n')
      *to++ = L'\r';
    *to++ = from[i];
  }
  *to = L'\0';
}

bool AcceptsNoBestFitFlag(UINT codePage) {
  // WideCharToMultiByte refuses any flag for these code pages.
  return !(codePage == CP_UTF7 || codePage == CP_UTF8 || codePage == 42 ||
           codePage == 52936 || codePage == 54936 ||
           (codePage >= 50220 && codePage <= 50229) ||
           (codePage >= 57002 && codePage <= 57011));
}

void WriteToConsole(HANDLE console, const wchar_t *text, size_t length) {
  // Old consoles refuse very long writes; split between characters, never
  // inside a surrogate pair.
  const size_t chunk = 8192;
  while (length > 0) {
    size_t part = length < chunk ? length : chunk;
    // Here part is the full chunk of 8192, so stepping back from a high surrogate leaves 8191 and
    // the loop still advances.
    if (part < length && text[part - 1] >= 0xD800 && text[part - 1] <= 0xDBFF)
      --part;
    DWORD written = 0;
    if (!WriteConsoleW(console, text, static_cast<DWORD>(part), &written,
                       nullptr) ||
        written == 0)
      return;
    // A write may take fewer characters than asked; the next round continues after those taken.
    text += written;
    length -= written;
  }
}

void WriteBytes(HANDLE output, const char *bytes, size_t count) {
  while (count > 0) {
    // WriteFile takes a 32-bit count, so larger texts go out in pieces of at most 1 GiB.
    DWORD part = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
    DWORD written = 0;
    if (!WriteFile(output, bytes, part, &written, nullptr) || written == 0)
      return;
    bytes += written;
    count -= written;
  }
}

} // namespace

void FormatWindowsText(WindowsText *text, const wchar_t *format,
                       va_list arguments) {
  // Set before any early return, so that writing or releasing a failed text does nothing.
  text->characters = nullptr;
  text->length = 0;

  wchar_t *formatted = text->local;
  size_t capacity = sizeof text->local / sizeof text->local[0];
  int length = FormatInto(formatted, capacity, format, arguments);
  while (length < 0) {
    if (formatted != text->local)
      std::free(formatted);
    // Capacities run 1024, 2048 and so on up to 4194304, the limit itself. A format that cannot be
    // converted at all also yields a negative length, so it goes through these rounds before
    // giving up. The previous block is already freed here.
    capacity *= 2;
    if (capacity > MAXIMUM_TEXT_LENGTH)
      return;
    formatted =
        static_cast<wchar_t *>(std::malloc(capacity * sizeof *formatted));
    if (formatted == nullptr)
      return;
    length = FormatInto(formatted, capacity, format, arguments);
  }

  size_t widened = length + CountNewlines(formatted, length);
  // Without newlines the formatted buffer is handed over as it is, and ReleaseWindowsText frees it
  // later if it came from the heap.
  if (widened == static_cast<size_t>(length)) {
    text->characters = formatted;
    text->length = length;
    return;
  }
  // Widening works from a copy; the local buffer may be the source.
  wchar_t *target =
      static_cast<wchar_t *>(std::malloc((widened + 1) * sizeof *target));
  if (target != nullptr)
    WidenNewlines(formatted, length, target);
  // Freed before the null check below, so the source block does not leak when the target could not
  // be allocated.
  if (formatted != text->local)
    std::free(formatted);
  if (target == nullptr)
    return;
  text->characters = target;
  text->length = widened;
}

void ReleaseWindowsText(WindowsText *text) {
  if (text->characters != nullptr && text->characters != text->local)
    std::free(text->characters);
  text->characters = nullptr;
  text->length = 0;
}

char *EncodeForCodePage(UINT codePage, const wchar_t *text, size_t length,
                        size_t *byteCount) {
  *byteCount = 0;
  // The upper limit also keeps the casts of length to int in range.
  if (length == 0 || length > MAXIMUM_TEXT_LENGTH)
    return nullptr;
  DWORD flags = AcceptsNoBestFitFlag(codePage) ? WC_NO_BEST_FIT_CHARS : 0;
  int count =
      WideCharToMultiByte(codePage, flags, text, static_cast<int>(length),
                          nullptr, 0, nullptr, nullptr);
  // A code page that refuses the flag without being listed in AcceptsNoBestFitFlag gets a second
  // try without it. The conversion below must use the flags that produced the count.
  if (count <= 0 && flags != 0) {
    flags = 0;
    count = WideCharToMultiByte(codePage, flags, text, static_cast<int>(length),
                                nullptr, 0, nullptr, nullptr);
  }
  if (count <= 0)
    return nullptr;
  char *bytes = static_cast<char *>(std::malloc(count));
  if (bytes == nullptr)
    return nullptr;
  if (WideCharToMultiByte(codePage, flags, text, static_cast<int>(length),
                          bytes, count, nullptr, nullptr) != count) {
    std::free(bytes);
    return nullptr;
  }
  *byteCount = count;
  return bytes;
}

UINT GetOutputCodePage() {
  UINT codePage = GetConsoleOutputCP();
  return codePage != 0 ? codePage : GetACP();
}

void WriteWindowsText(HANDLE output, const WindowsText &text) {
  if (output == nullptr || output == INVALID_HANDLE_VALUE ||
      text.characters == nullptr || text.length == 0)
    return;
  DWORD mode = 0;
  // GetConsoleMode fails for pipes and files, which is how redirected output is told from a
  // console.
  if (GetConsoleMode(output, &mode)) {
    WriteToConsole(output, text.characters, text.length);
    return;
  }
  size_t count = 0;
  char *bytes = EncodeForCodePage(GetOutputCodePage(), text.characters,
                                  text.length, &count);
  if (bytes == nullptr)
    return;
  WriteBytes(output, bytes, count);
  std::free(bytes);
}
