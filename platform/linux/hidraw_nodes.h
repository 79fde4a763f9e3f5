// The hidraw nodes that a sysfs class directory lists.
#pragma once

#include "vocabulary/hid_platform.h"

// True for a name of the form hidraw<N> with N in canonical decimal (no
// leading zeros, at most 9 digits); stores N. Nothing else in the class
// directory is taken for a node, so no entry can steer a path elsewhere.
bool ParseHidrawName(const char *name, unsigned *number);

// The node numbers under classDir in ascending numeric order, in a block the
// caller frees with free() (null when there are none). A missing class
// directory lists no nodes. Returns ERROR_SUCCESS or a Windows error code.
DWORD ListHidrawNodes(const char *classDir, unsigned **numbers, size_t *count);
