#include "platform/linux/hidraw_transport.h"

#include "platform/hid_parser/hid_parser.h"
#include "platform/linux/error_codes.h"
#include "platform/linux/hidraw_nodes.h"
#include "platform/linux/sysfs_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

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

// The node's descriptor, kept. Only running out of memory fails the open;
// a descriptor that cannot be read fails the queries that need it, with
// the reader's code.
DWORD KeepDescriptor(HidHandle *handle) {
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

// Everything the handle keeps, read through the HID device's own directory
// so that it all belongs to one device. The path must name one of the
// node's collections as the set lists them: suffixed exactly when the node
// has several.
DWORD SnapshotNode(HidHandle *handle, const SystemPaths &paths) {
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
    result = KeepDescriptor(handle);
  if (result != ERROR_SUCCESS)
    return result;
  HidId id = {0, 0, 0};
  handle->attributesResult = ReadHidId(handle->deviceDir, &id);
  handle->vendor = id.vendor;
  handle->product = id.product;
  if (handle->attributesResult == ERROR_SUCCESS)
    handle->version = ReadVersionNumber(handle->deviceDir, id);
  // The handle's collection and the count from one walk. A descriptor that
  // does not parse fails the queries that need it, with the parser's code;
  // only running out of memory fails the open.
  ULONG collections = 0;
  if (handle->descriptor != nullptr) {
    handle->descriptorResult = hidparser::ParseReportDescriptor(
        handle->descriptor, handle->descriptorLength,
        handle->interface.collection, &handle->parsed, &collections);
    if (handle->descriptorResult == ERROR_NOT_ENOUGH_MEMORY)
      return ERROR_NOT_ENOUGH_MEMORY;
  }
  bool several = collections >= 2;
  if (handle->interface.hasCollection != several ||
      (several && handle->interface.collection >= collections))
    return ERROR_FILE_NOT_FOUND;
  return ERROR_SUCCESS;
}

bool IsSnapshotDevice(const HidHandle &handle, int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0 || status.st_rdev != handle.nodeNumber)
    return false;
  char link[PATH_MAX];
  DWORD result = ERROR_SUCCESS;
  char *now = JoinPath(link, sizeof(link), handle.nodeDir, "device")
                  ? ResolvePath(link, &result)
                  : nullptr;
  bool same = now != nullptr && std::strcmp(now, handle.deviceDir) == 0;
  std::free(now);
  return same;
}

// Kept at open: there is nothing to read.
DWORD ReadDescriptor(HidHandle *handle) { return handle->descriptorResult; }

DWORD Transfer(HidHandle *handle, unsigned long request, UCHAR *report,
               size_t *moved) {
  *moved = 0;
  const KernelCalls &kernel = *handle->kernel;
  int result = 0;
  do {
    result = kernel.ioctl(kernel.context, handle->fd, request, report);
  } while (result < 0 && errno == EINTR);
  if (result < 0)
    return MapErrnoToWin32(errno);
  *moved = static_cast<size_t>(result);
  return ERROR_SUCCESS;
}

// hidraw takes the report ID in byte 0 both ways, 0 when unnumbered.
DWORD GetFeature(HidHandle *handle, UCHAR reportId, UCHAR *report, ULONG length,
                 size_t *moved) {
  report[0] = reportId;
  return Transfer(handle, HIDIOCGFEATURE(length), report, moved);
}

DWORD SetFeature(HidHandle *handle, UCHAR reportId, const UCHAR *report,
                 ULONG length, size_t *moved) {
  // Windows sends an unnumbered report whatever byte 0 holds and leaves the
  // caller's buffer as it is; the kernel needs the ID there, so send a copy.
  // The kernel only reads a SET's bytes.
  if (report[0] == reportId)
    return Transfer(handle, HIDIOCSFEATURE(length), const_cast<UCHAR *>(report),
                    moved);
  UCHAR *copy = static_cast<UCHAR *>(std::malloc(length));
  if (copy == nullptr)
    return ERROR_NOT_ENOUGH_MEMORY;
  std::memcpy(copy, report, length);
  copy[0] = reportId;
  DWORD result = Transfer(handle, HIDIOCSFEATURE(length), copy, moved);
  std::free(copy);
  return result;
}

void Release(HidHandle *) {}

} // namespace

// The ioctl number carries the length in _IOC_SIZEBITS bits; a longer
// report would turn it into another request.
const HidTransport HIDRAW_TRANSPORT = {
    &SnapshotNode, &IsSnapshotDevice, &ReadDescriptor, &GetFeature,
    &SetFeature,   &Release,          _IOC_SIZEMASK};
