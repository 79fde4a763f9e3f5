// The exclusive lock on a device node that runs meeting on one usbfs
// interface take turns by.
#pragma once

#include "platform/linux/kernel_calls.h"
#include "vocabulary/hid_platform.h"

// Takes the node's flock, waiting in the kernel's queue (not polling) for
// at most kernel.holdBoundMs: ERROR_BUSY when a holder keeps it longer.
DWORD LockNodeWithinBound(const KernelCalls &kernel, int fd);

void UnlockNode(const KernelCalls &kernel, int fd);

// The monotonic clock in milliseconds, for the waits' deadlines.
long NowMs();
