#include "platform/linux/node_lock.h"

#include "platform/linux/error_codes.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// A re-armed timer catches the case where it fires just before the flock
// starts: the next tick interrupts it.
const long TICK_AFTER_BOUND_MS = 10;

// Without a timer nothing would end a blocking flock: then the lock is
// asked for again every millisecond instead.
const long POLL_PAUSE_MS = 1;

void Wake(int) {}

timespec FromMs(long ms) {
  return {static_cast<time_t>(ms / 1000), (ms % 1000) * 1000000};
}

// The fallback when no timer can be had (the user's pending-signal limit
// is used up): failing at once would pass over a strip that is only busy.
DWORD PollForLock(const KernelCalls &kernel, int fd) {
  long deadline = NowMs() + kernel.holdBoundMs;
  while (kernel.flock(kernel.context, fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR)
      return MapErrnoToWin32(errno);
    if (NowMs() >= deadline)
      return ERROR_BUSY;
    timespec pause = FromMs(POLL_PAUSE_MS);
    nanosleep(&pause, nullptr);
  }
  return ERROR_SUCCESS;
}

// Blocks in flock until it is granted or the thread's timer interrupts it
// after the bound. SIGALRM's handler is a no-op installed without
// SA_RESTART, so the flock returns EINTR; the old disposition, mask and
// nothing of the timer are left behind.
DWORD WaitForLock(const KernelCalls &kernel, int fd) {
  struct sigaction wake = {};
  wake.sa_handler = &Wake;
  sigemptyset(&wake.sa_mask);
  struct sigaction previous = {};
  if (sigaction(SIGALRM, &wake, &previous) != 0)
    return MapErrnoToWin32(errno);
  sigset_t alarm, mask;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_UNBLOCK, &alarm, &mask);
  sigevent event = {};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = SIGALRM;
  event._sigev_un._tid = gettid();
  timer_t timer;
  DWORD result = ERROR_SUCCESS;
  if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
    result = PollForLock(kernel, fd);
  } else {
    long deadline = NowMs() + kernel.holdBoundMs;
    itimerspec bound = {FromMs(TICK_AFTER_BOUND_MS),
                        FromMs(kernel.holdBoundMs)};
    timer_settime(timer, 0, &bound, nullptr);
    while (kernel.flock(kernel.context, fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        result = MapErrnoToWin32(errno);
        break;
      }
      if (NowMs() >= deadline) {
        result = ERROR_BUSY;
        break;
      }
    }
    // A tick still pending reaches the no-op handler on the way out.
    timer_delete(timer);
  }
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  return result;
}

} // namespace

long NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

DWORD LockNodeWithinBound(const KernelCalls &kernel, int fd) {
  // Most runs find the strip free: no timer for them.
  if (kernel.flock(kernel.context, fd, LOCK_EX | LOCK_NB) == 0)
    return ERROR_SUCCESS;
  if (errno != EWOULDBLOCK && errno != EINTR)
    return MapErrnoToWin32(errno);
  // A bound of nothing would disarm the timer and wait forever.
  if (kernel.holdBoundMs <= 0)
    return ERROR_BUSY;
  return WaitForLock(kernel, fd);
}

void UnlockNode(const KernelCalls &kernel, int fd) {
  kernel.flock(kernel.context, fd, LOCK_UN);
}
