// CreateFileW and CloseHandle for HID interfaces.
#include "platform/linux/hid_handle.h"

#include "platform/hid_parser/hid_parser.h"
#include "platform/linux/device_info_set.h"
#include "platform/linux/error_codes.h"
#include "platform/linux/hidraw_transport.h"
#include "platform/linux/live_records.h"
#include "platform/linux/usbfs_transport.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <limits.h>

namespace {

int OpenFlagsFor(DWORD desiredAccess) {
  bool reads = (desiredAccess & GENERIC_READ) != 0;
  bool writes = (desiredAccess & GENERIC_WRITE) != 0;
  return reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
}

void FreeHandleRecord(HidHandle *handle) {
  if (handle->claimed)
    handle->transport->release(handle);
  if (handle->fd >= 0)
    handle->kernel->close(handle->kernel->context, handle->fd);
  if (handle->parsed != nullptr)
    hidparser::FreeParsedDescriptor(handle->parsed);
  std::free(handle->descriptor);
  std::free(handle->devNode);
  std::free(handle->nodeDir);
  std::free(handle->deviceDir);
  std::free(handle);
}

DWORD OpenNode(HidHandle *handle, int flags) {
  if (handle->fd >= 0)
    return ERROR_SUCCESS;
  const KernelCalls &kernel = *handle->kernel;
  int fd = kernel.open(kernel.context, handle->devNode, flags | O_CLOEXEC);
  if (fd < 0) {
    // Gone since the handle was opened: unplugged.
    if (errno == ENOENT || errno == ENODEV || errno == ENXIO)
      return ERROR_DEVICE_NOT_CONNECTED;
    return MapErrnoToWin32(errno);
  }
  if (!handle->transport->check(*handle, fd)) {
    kernel.close(kernel.context, fd);
    return ERROR_DEVICE_NOT_CONNECTED;
  }
  handle->fd = fd;
  return ERROR_SUCCESS;
}

} // namespace

HANDLE OpenHidInterface(const SystemPaths &paths, LPCWSTR path,
                        DWORD desiredAccess, DWORD creationDisposition) {
  // A device exists already; it can be neither created nor truncated.
  if (creationDisposition != OPEN_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  char narrow[PATH_MAX];
  InterfacePath parsed = {InterfaceKind::Hidraw, 0, 0, false, 0, 0, 0};
  DWORD result = ERROR_PATH_NOT_FOUND;
  if (path != nullptr && NarrowPath(path, narrow, sizeof(narrow)))
    result = ParseInterfacePath(paths.devDir, narrow, &parsed);
  if (result != ERROR_SUCCESS) {
    SetLastError(result);
    return INVALID_HANDLE_VALUE;
  }
  HidHandle *handle =
      static_cast<HidHandle *>(std::calloc(1, sizeof(HidHandle)));
  if (handle == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  handle->fd = -1;
  handle->interface = parsed;
  handle->kernel = paths.kernel;
  handle->transport = parsed.kind == InterfaceKind::Usbfs ? &USBFS_TRANSPORT
                                                          : &HIDRAW_TRANSPORT;
  result = handle->transport->snapshot(handle, paths);
  if (result == ERROR_SUCCESS &&
      (desiredAccess & (GENERIC_READ | GENERIC_WRITE)) != 0)
    result = OpenNode(handle, OpenFlagsFor(desiredAccess));
  if (result == ERROR_SUCCESS && !AddLiveRecord(handle, RecordKind::Handle))
    result = ERROR_NOT_ENOUGH_MEMORY;
  if (result != ERROR_SUCCESS) {
    FreeHandleRecord(handle);
    SetLastError(result);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile) {
  // hidraw and usbfs have no share modes, security descriptors or templates
  // to apply.
  (void)dwShareMode;
  (void)lpSecurityAttributes;
  (void)dwFlagsAndAttributes;
  (void)hTemplateFile;
  return OpenHidInterface(SYSTEM_PATHS, lpFileName, dwDesiredAccess,
                          dwCreationDisposition);
}

BOOL CloseHandle(HANDLE hObject) {
  if (!RemoveLiveRecord(hObject, RecordKind::Handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  FreeHandleRecord(static_cast<HidHandle *>(hObject));
  return TRUE;
}

HidHandle *LookUpHidHandle(HANDLE handle) {
  if (!IsLiveRecord(handle, RecordKind::Handle))
    return nullptr;
  return static_cast<HidHandle *>(handle);
}

DWORD OpenHandleNode(HidHandle *handle) { return OpenNode(handle, O_RDWR); }

DWORD GetHandleParsedData(HidHandle *handle, PHIDP_PREPARSED_DATA *parsed) {
  if (handle->parsed == nullptr) {
    DWORD result = handle->descriptorResult;
    if (result == ERROR_SUCCESS && handle->descriptor == nullptr) {
      result = OpenHandleNode(handle);
      if (result == ERROR_SUCCESS)
        result = handle->transport->descriptor(handle);
    }
    if (result == ERROR_SUCCESS)
      result = hidparser::ParseReportDescriptor(
          handle->descriptor, handle->descriptorLength,
          handle->interface.collection, &handle->parsed);
    if (result != ERROR_SUCCESS)
      return EndRequest(result);
  }
  *parsed = handle->parsed;
  return ERROR_SUCCESS;
}

DWORD EndRequest(DWORD result) {
  if (result == ERROR_BUSY)
    EndLiveSetsEnumeration();
  return result;
}
