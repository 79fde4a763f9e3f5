// The kernel calls a transport makes on a device node, as a table that the
// system directories carry: tests put a fake kernel side behind them.
#pragma once

struct KernelCalls {
  void *context; // handed to every call
  int (*open)(void *context, const char *path, int flags);
  int (*close)(void *context, int fd);
  int (*ioctl)(void *context, int fd, unsigned long request, void *argument);
  int (*flock)(void *context, int fd, int operation);
  // How long a run waits for another one that holds a usbfs interface:
  // the longest a holder may keep it (platform/linux/README.md).
  long holdBoundMs;
};

// The calls themselves.
extern const KernelCalls SYSTEM_KERNEL;
