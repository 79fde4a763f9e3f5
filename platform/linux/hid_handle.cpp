// CreateFileW and CloseHandle for HID interfaces.
#include "platform/linux/hid_handle.h"

#include "platform/hid_parser/hid_parser.h"
#include "platform/linux/device_info_set.h"
#include "platform/linux/error_codes.h"
#include "platform/linux/hidraw_nodes.h"
#include "platform/linux/live_records.h"
#include "platform/linux/sysfs_files.h"
#include "platform/linux/usb_interfaces.h"
#include "platform/linux/usbfs_reports.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

DWORD CheckExists(const char *path) {
  struct stat status;
  if (stat(path, &status) != 0)
    return MapErrnoToWin32(errno);
  return ERROR_SUCCESS;
}

// dir/name in a new block; null with the code in *result when it does not
// fit or memory is short.
char *JoinNewPath(const char *dir, const char *name, DWORD *result) {
  char path[PATH_MAX];
  if (!JoinPath(path, sizeof(path), dir, name)) {
    *result = ERROR_PATH_NOT_FOUND;
    return nullptr;
  }
  char *copy = CopyString(path);
  if (copy == nullptr)
    *result = ERROR_NOT_ENOUGH_MEMORY;
  return copy;
}

int OpenFlagsFor(DWORD desiredAccess) {
  bool reads = (desiredAccess & GENERIC_READ) != 0;
  bool writes = (desiredAccess & GENERIC_WRITE) != 0;
  return reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
}

void FreeHandleRecord(HidHandle *handle) {
  if (handle->fd >= 0)
    close(handle->fd);
  if (handle->parsed != nullptr)
    hidparser::FreeParsedDescriptor(handle->parsed);
  std::free(handle->descriptor);
  std::free(handle->devNode);
  std::free(handle->nodeDir);
  std::free(handle->deviceDir);
  std::free(handle);
}

// A hidraw node's descriptor, kept. Only running out of memory fails the
// open; a descriptor that cannot be read fails the queries that need it,
// with the reader's code.
DWORD KeepHidrawDescriptor(HidHandle *handle) {
  UCHAR bytes[MAX_DESCRIPTOR_SIZE];
  size_t length = 0;
  handle->descriptorResult =
      ReadReportDescriptor(handle->deviceDir, bytes, &length);
  if (handle->descriptorResult != ERROR_SUCCESS)
    return ERROR_SUCCESS;
  handle->descriptor =
      static_cast<UCHAR *>(std::malloc(length > 0 ? length : 1));
  if (handle->descriptor == nullptr)
    return ERROR_NOT_ENOUGH_MEMORY;
  std::memcpy(handle->descriptor, bytes, length);
  handle->descriptorLength = length;
  return ERROR_SUCCESS;
}

// The handle's collection of the kept descriptor and the number of
// collections, from one walk at most. Only running out of memory fails the
// open; a descriptor that cannot be parsed fails the queries that need it.
DWORD ParseHidrawCollection(HidHandle *handle, ULONG *collections) {
  *collections = 0;
  handle->parseResult = handle->descriptorResult;
  if (handle->descriptorResult != ERROR_SUCCESS)
    return ERROR_SUCCESS;
  const InterfacePath &interface = handle->interface;
  if (!TakeSetParse(interface.node, handle->descriptor,
                    handle->descriptorLength, interface.collection, collections,
                    &handle->parsed, &handle->parseResult))
    handle->parseResult = hidparser::ParseReportDescriptor(
        handle->descriptor, handle->descriptorLength, interface.collection,
        &handle->parsed, collections);
  return handle->parseResult == ERROR_NOT_ENOUGH_MEMORY
             ? ERROR_NOT_ENOUGH_MEMORY
             : ERROR_SUCCESS;
}

// Everything a hidraw handle keeps, read through the HID device's own
// directory so that it all belongs to one device. The path must name one of
// the node's collections as the set lists them: suffixed exactly when the
// node has several.
DWORD SnapshotHidrawNode(HidHandle *handle, const SystemPaths &paths) {
  char name[32];
  std::snprintf(name, sizeof(name), "hidraw%u", handle->interface.node);
  DWORD result = ERROR_SUCCESS;
  handle->nodeDir = JoinNewPath(paths.hidrawClassDir, name, &result);
  if (handle->nodeDir != nullptr)
    handle->devNode = JoinNewPath(paths.devDir, name, &result);
  if (result == ERROR_SUCCESS)
    result = CheckExists(handle->nodeDir);
  if (result == ERROR_SUCCESS)
    result = CheckExists(handle->devNode);
  char link[PATH_MAX];
  if (result == ERROR_SUCCESS) {
    result = JoinPath(link, sizeof(link), handle->nodeDir, "device")
                 ? ERROR_SUCCESS
                 : ERROR_FILE_NOT_FOUND;
  }
  if (result == ERROR_SUCCESS)
    handle->deviceDir = ResolvePath(link, &result);
  if (result == ERROR_SUCCESS)
    result = ReadDevAttribute(handle->nodeDir, &handle->nodeNumber);
  if (result == ERROR_SUCCESS)
    result = KeepHidrawDescriptor(handle);
  if (result != ERROR_SUCCESS)
    return result;
  HidId id = {0, 0, 0};
  handle->attributesResult = ReadHidId(handle->deviceDir, &id);
  handle->vendor = id.vendor;
  handle->product = id.product;
  if (handle->attributesResult == ERROR_SUCCESS)
    handle->version = ReadVersionNumber(handle->deviceDir, id);
  ULONG collections = 0;
  result = ParseHidrawCollection(handle, &collections);
  if (result != ERROR_SUCCESS)
    return result;
  bool several = collections >= 2;
  if (handle->interface.hasCollection != several ||
      (several && handle->interface.collection >= collections))
    return ERROR_FILE_NOT_FOUND;
  return ERROR_SUCCESS;
}

// A usbfs interface: sysfs gives the identity and the attributes; the
// report descriptor waits for the device.
DWORD SnapshotUsbInterface(HidHandle *handle, const SystemPaths &paths) {
  const InterfacePath &interface = handle->interface;
  char name[32];
  std::snprintf(name, sizeof(name), "bus/usb/%03u/%03u", interface.bus,
                interface.device);
  DWORD result = ERROR_SUCCESS;
  handle->devNode = JoinNewPath(paths.devDir, name, &result);
  if (result == ERROR_SUCCESS)
    result = CheckExists(handle->devNode);
  UsbInterfaceFacts facts;
  if (result == ERROR_SUCCESS)
    result = ReadUsbInterface(
        paths.usbDevicesDir,
        {interface.bus, interface.device, interface.interfaceNumber}, &facts);
  if (result != ERROR_SUCCESS)
    return result;
  handle->deviceDir = facts.deviceDir;
  handle->nodeNumber = facts.node;
  handle->usbDeviceNumber = interface.device;
  handle->attributesResult = ERROR_SUCCESS;
  handle->vendor = facts.vendor;
  handle->product = facts.product;
  handle->version = facts.version;
  handle->descriptorResult = facts.descriptorResult;
  handle->reportDescriptorLength = facts.descriptorLength;
  return ERROR_SUCCESS;
}

// The open node is the device of the handle's snapshot.
bool IsSnapshotDevice(const HidHandle &handle, int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0 || status.st_rdev != handle.nodeNumber)
    return false;
  if (handle.interface.kind == InterfaceKind::Usbfs) {
    unsigned number = 0;
    return ReadDecimalAttribute(handle.deviceDir, "devnum", &number) ==
               ERROR_SUCCESS &&
           number == handle.usbDeviceNumber;
  }
  char link[PATH_MAX];
  DWORD result = ERROR_SUCCESS;
  char *now = JoinPath(link, sizeof(link), handle.nodeDir, "device")
                  ? ResolvePath(link, &result)
                  : nullptr;
  bool same = now != nullptr && std::strcmp(now, handle.deviceDir) == 0;
  std::free(now);
  return same;
}

DWORD OpenNode(HidHandle *handle, int flags) {
  if (handle->fd >= 0)
    return ERROR_SUCCESS;
  int fd = open(handle->devNode, flags | O_CLOEXEC);
  if (fd < 0) {
    // Gone since the handle was opened: unplugged.
    if (errno == ENOENT || errno == ENODEV || errno == ENXIO)
      return ERROR_DEVICE_NOT_CONNECTED;
    return MapErrnoToWin32(errno);
  }
  if (!IsSnapshotDevice(*handle, fd)) {
    close(fd);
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
  result = parsed.kind == InterfaceKind::Usbfs
               ? SnapshotUsbInterface(handle, paths)
               : SnapshotHidrawNode(handle, paths);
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
  if (handle->parsed == nullptr &&
      handle->interface.kind != InterfaceKind::Usbfs)
    return handle->parseResult;
  if (handle->parsed == nullptr) {
    // A usbfs interface's descriptor is still to be read, and a failure to
    // read it is not kept: the next query tries again.
    DWORD result = handle->descriptor == nullptr &&
                           handle->descriptorResult == ERROR_SUCCESS
                       ? ReadUsbfsReportDescriptor(handle)
                       : handle->descriptorResult;
    if (result == ERROR_SUCCESS)
      result = hidparser::ParseReportDescriptor(
          handle->descriptor, handle->descriptorLength,
          handle->interface.collection, &handle->parsed);
    if (result != ERROR_SUCCESS)
      return result;
  }
  *parsed = handle->parsed;
  return ERROR_SUCCESS;
}
