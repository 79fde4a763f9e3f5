#include "platform/linux/hidraw_reports.h"

#include "platform/linux/error_codes.h"

#include <cerrno>
#include <linux/hidraw.h>
#include <sys/ioctl.h>

DWORD TransferHidrawFeature(HidHandle *handle, bool set, UCHAR *report,
                            ULONG length, size_t *transferred) {
  *transferred = 0;
  // The ioctl number carries the length in _IOC_SIZEBITS bits; a longer
  // report would turn it into another request.
  if (length > _IOC_SIZEMASK)
    return ERROR_INVALID_PARAMETER;
  DWORD result = OpenHandleNode(handle);
  if (result != ERROR_SUCCESS)
    return result;
  unsigned long request = set ? HIDIOCSFEATURE(length) : HIDIOCGFEATURE(length);
  int moved = 0;
  do {
    moved = ioctl(handle->fd, request, report);
  } while (moved < 0 && errno == EINTR);
  if (moved < 0)
    return MapErrnoToWin32(errno);
  *transferred = static_cast<size_t>(moved);
  return ERROR_SUCCESS;
}
