// e2e_flock: holds an exclusive flock on a file in the test VM until the
// scenario lets it go, as any process that opens a strip's node may
// (busybox has no flock applet).
//
//   e2e_flock PATH HELD RELEASE
//
// Opens PATH read-only (flock needs no more), takes the lock, creates HELD
// and waits until RELEASE exists (120 s at most). Exit status 0 once
// released, 1 when PATH cannot be opened or locked.
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

const long RELEASE_WAIT_MS = 120000;

void Pause(long ms) {
  timespec pause = {ms / 1000, (ms % 1000) * 1000000};
  nanosleep(&pause, nullptr);
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fputs("usage: e2e_flock PATH HELD RELEASE\n", stderr);
    return 1;
  }
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0 || flock(fd, LOCK_EX) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  FILE *held = std::fopen(argv[2], "w");
  if (held != nullptr)
    std::fclose(held);
  for (long waited = 0; access(argv[3], F_OK) != 0; waited += 5) {
    if (waited >= RELEASE_WAIT_MS) {
      std::fprintf(stderr, "e2e_flock: %s did not appear\n", argv[3]);
      break;
    }
    Pause(5);
  }
  close(fd);
  return 0;
}
