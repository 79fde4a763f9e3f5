// errno values as the Windows error codes that GetLastError reports.
#pragma once

#include "vocabulary/hid_platform.h"

// The Windows code for a failed system call's errno; the table and the
// reasons for each row are in platform/linux/ERROR_CODES.md.
DWORD MapErrnoToWin32(int error);
