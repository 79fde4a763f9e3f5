// POSIX start-up: the arguments become wide strings without loss, whatever
// the locale, and the command line's result is the exit code.
#include "app/command_line.h"
#include "platform/runtime/wide_text.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

namespace {

// A reader that goes away must not kill the run after a socket was switched:
// the exit code tells what happened, so a write to a closed pipe only fails.
// A standard descriptor that the caller closed gets /dev/null, so that no
// device node opened later takes its number and receives the messages.
void PrepareStandardStreams() {
  std::signal(SIGPIPE, SIG_IGN);
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1)
      continue;
    int opened = open("/dev/null", O_RDWR);
    if (opened != -1 && opened != fd)
      close(opened);
  }
}

} // namespace

int main(int argc, char **argv) {
  PrepareStandardStreams();
  // One block: the pointer array, then every argument's characters.
  size_t characters = 0;
  for (int i = 0; i < argc; ++i)
    characters += std::strlen(argv[i]) + 1;
  size_t pointerBytes = (static_cast<size_t>(argc) + 1) * sizeof(wchar_t *);
  void *block = std::malloc(pointerBytes + characters * sizeof(wchar_t));
  if (block == nullptr)
    return 0;
  wchar_t **wideArgs = static_cast<wchar_t **>(block);
  wchar_t *text =
      reinterpret_cast<wchar_t *>(static_cast<char *>(block) + pointerBytes);
  for (int i = 0; i < argc; ++i) {
    wideArgs[i] = text;
    size_t length = std::strlen(argv[i]);
    text += DecodeLossless(argv[i], length, text) + 1;
  }
  wideArgs[argc] = nullptr;
  int exitCode = RunCommandLine(argc, wideArgs);
  std::free(block);
  return exitCode;
}
