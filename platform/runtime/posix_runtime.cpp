// The heap and message seam on POSIX: malloc, free, and one write of UTF-8
// bytes to standard output per message. stdout's FILE is never used, so its
// orientation (fixed by the first narrow or wide write) cannot swallow
// messages, and the locale plays no part.
#include "platform/runtime/wide_text.h"
#include "vocabulary/hid_platform.h"
#include "vocabulary/runtime_seam.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cwchar>
#include <poll.h>
#include <unistd.h>

namespace {

// Longest message we format, in characters; far above any argument a shell
// passes (the kernel limits one argument to 128 KiB).
const size_t MESSAGE_LIMIT = size_t(1) << 24;

// A non-blocking stdout (a descriptor the caller shares) takes the rest of
// the message once it has room again.
void WriteAll(const char *bytes, size_t length) {
  while (length > 0) {
    ssize_t written = write(STDOUT_FILENO, bytes, length);
    if (written < 0 && errno == EINTR)
      continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready = {STDOUT_FILENO, POLLOUT, 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR)
        return;
      continue;
    }
    if (written <= 0)
      return;
    bytes += written;
    length -= static_cast<size_t>(written);
  }
}

// Formats into a heap buffer that grows until the text fits; null when it
// cannot. Sets *length to the number of characters.
wchar_t *FormatWideText(const wchar_t *format, va_list args, size_t *length) {
  for (size_t capacity = 256; capacity <= MESSAGE_LIMIT; capacity *= 2) {
    wchar_t *text =
        static_cast<wchar_t *>(std::malloc(capacity * sizeof(wchar_t)));
    if (text == nullptr)
      return nullptr;
    va_list attempt;
    va_copy(attempt, args);
    int count = std::vswprintf(text, capacity, format, attempt);
    va_end(attempt);
    if (count >= 0) {
      *length = static_cast<size_t>(count);
      return text;
    }
    std::free(text);
  }
  return nullptr;
}

} // namespace

void *AllocateBlock(size_t size) { return std::malloc(size); }

void ReleaseBlock(void *block) { std::free(block); }

void WriteMessage(const wchar_t *format, ...) {
  va_list args;
  va_start(args, format);
  size_t length = 0;
  wchar_t *text = FormatWideText(format, args, &length);
  va_end(args);
  if (text == nullptr)
    return;
  char *bytes = static_cast<char *>(std::malloc(4 * length + 1));
  if (bytes != nullptr) {
    WriteAll(bytes, EncodeLossless(text, length, bytes));
    std::free(bytes);
  }
  std::free(text);
}
