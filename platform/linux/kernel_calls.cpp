#include "platform/linux/kernel_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Descriptor reads with their retries, up to 14 GETs and a SET, each with
// usbhid's 5 s control timeout: what one run can take while it holds a
// strip, and some slack.
const long HOLD_BOUND_MS = (4 + 14 + 1) * 5000 + 5000;

int OpenNode(void *, const char *path, int flags) { return open(path, flags); }
int CloseNode(void *, int fd) { return close(fd); }
int ControlNode(void *, int fd, unsigned long request, void *argument) {
  return ioctl(fd, request, argument);
}
int LockNode(void *, int fd, int operation) { return flock(fd, operation); }

} // namespace

const KernelCalls SYSTEM_KERNEL = {nullptr,      &OpenNode, &CloseNode,
                                   &ControlNode, &LockNode, HOLD_BOUND_MS};
