// The thread's last-error code, and the one table from errno to Windows
// error codes. platform/linux/ERROR_CODES.md holds the same table with the
// reason for each row; keep the two in step.
#include "platform/linux/error_codes.h"

#include <cerrno>

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

struct ErrnoMapping {
  int error;
  DWORD code;
};

const ErrnoMapping ERRNO_TABLE[] = {
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {ENODEV, ERROR_DEVICE_NOT_CONNECTED},
    {ENXIO, ERROR_DEVICE_NOT_CONNECTED},
    {ESHUTDOWN, ERROR_DEVICE_NOT_CONNECTED},
    {EPIPE, ERROR_GEN_FAILURE},
    {EIO, ERROR_GEN_FAILURE},
    {EPROTO, ERROR_GEN_FAILURE},
    {ETIMEDOUT, ERROR_SEM_TIMEOUT},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EBUSY, ERROR_BUSY},
    {ENOTTY, ERROR_INVALID_FUNCTION},
};

} // namespace

// As Windows keeps it: per thread.
DWORD GetLastError(void) { return lastError; }

void SetLastError(DWORD dwErrCode) { lastError = dwErrCode; }

DWORD MapErrnoToWin32(int error) {
  for (const ErrnoMapping &mapping : ERRNO_TABLE)
    if (mapping.error == error)
      return mapping.code;
  // Anything else (errno 0 included, so that a failure never reads as
  // success) is a device operation that failed for a reason Windows would
  // not name more precisely.
  return ERROR_GEN_FAILURE;
}
