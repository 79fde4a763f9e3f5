// CreateFileW and CloseHandle for HID interfaces.
#include "platform/linux/hid_handle.h"

#include "platform/hid_parser/hid_parser.h"
#include "platform/linux/error_codes.h"
#include "platform/linux/interface_path.h"
#include "platform/linux/record_tags.h"
#include "platform/linux/sysfs_attributes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const uint64_t HANDLE_TAG = 0x454c444e41484449ull; // "IDHANDLE"

DWORD CheckExists(const char *path) {
  struct stat status;
  if (stat(path, &status) != 0) {
    return MapErrnoToWin32(errno);
  }
  return ERROR_SUCCESS;
}

// One block holding both paths: "<classDir>/hidrawN\0<devDir>/hidrawN\0".
DWORD BuildNodePaths(HidHandle *handle, const char *classDir,
                     const char *devDir, unsigned node) {
  char nodeDir[PATH_MAX];
  char devNode[PATH_MAX];
  char name[32];
  std::snprintf(name, sizeof(name), "hidraw%u", node);
  if (!JoinPath(nodeDir, sizeof(nodeDir), classDir, name) ||
      !JoinPath(devNode, sizeof(devNode), devDir, name)) {
    return ERROR_PATH_NOT_FOUND;
  }
  size_t first = std::strlen(nodeDir) + 1;
  size_t second = std::strlen(devNode) + 1;
  handle->paths = static_cast<char *>(std::malloc(first + second));
  if (handle->paths == nullptr) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  std::memcpy(handle->paths, nodeDir, first);
  std::memcpy(handle->paths + first, devNode, second);
  handle->nodeDir = handle->paths;
  handle->devNode = handle->paths + first;
  return ERROR_SUCCESS;
}

int OpenFlagsFor(DWORD desiredAccess) {
  bool reads = (desiredAccess & GENERIC_READ) != 0;
  bool writes = (desiredAccess & GENERIC_WRITE) != 0;
  int flags = reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
  return flags | O_CLOEXEC;
}

void FreeHandle(HidHandle *handle) {
  handle->tag = 0;
  if (handle->fd >= 0) {
    close(handle->fd);
  }
  if (handle->parsed != nullptr) {
    hidparser::FreeParsedDescriptor(handle->parsed);
  }
  std::free(handle->descriptor);
  std::free(handle->paths);
  std::free(handle);
}

// Reads the node's descriptor into the handle. Only running out of memory
// fails the open; a descriptor that cannot be read fails the queries that
// need it, with the reader's code.
DWORD KeepDescriptor(HidHandle *handle) {
  UCHAR bytes[MAX_DESCRIPTOR_SIZE];
  size_t length = 0;
  handle->descriptorResult =
      ReadReportDescriptor(handle->nodeDir, bytes, &length);
  if (handle->descriptorResult != ERROR_SUCCESS) {
    return ERROR_SUCCESS;
  }
  handle->descriptor =
      static_cast<UCHAR *>(std::malloc(length > 0 ? length : 1));
  if (handle->descriptor == nullptr) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  std::memcpy(handle->descriptor, bytes, length);
  handle->descriptorLength = length;
  return ERROR_SUCCESS;
}

// The node exists and the path names one of its collections as the set
// lists them: suffixed exactly when the node has several.
DWORD CheckInterface(HidHandle *handle, const InterfacePath &parsed) {
  DWORD result = CheckExists(handle->nodeDir);
  if (result == ERROR_SUCCESS) {
    result = CheckExists(handle->devNode);
  }
  if (result == ERROR_SUCCESS) {
    result = KeepDescriptor(handle);
  }
  if (result != ERROR_SUCCESS) {
    return result;
  }
  ULONG collections = handle->descriptorResult == ERROR_SUCCESS
                          ? hidparser::CountTopLevelCollections(
                                handle->descriptor, handle->descriptorLength)
                          : 0;
  bool several = collections >= 2;
  if (parsed.hasCollection != several ||
      (several && parsed.collection >= collections)) {
    return ERROR_FILE_NOT_FOUND;
  }
  return ERROR_SUCCESS;
}

} // namespace

HANDLE OpenHidInterface(const char *classDir, const char *devDir, LPCWSTR path,
                        DWORD desiredAccess, DWORD creationDisposition) {
  // A device exists already; it can be neither created nor truncated.
  if (creationDisposition != OPEN_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  char narrow[PATH_MAX];
  InterfacePath parsed = {0, 0, false};
  DWORD result = ERROR_PATH_NOT_FOUND;
  if (path != nullptr && NarrowPath(path, narrow, sizeof(narrow))) {
    result = ParseInterfacePath(devDir, narrow, &parsed);
  }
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
  handle->tag = HANDLE_TAG;
  handle->fd = -1;
  handle->collection = parsed.collection;
  result = BuildNodePaths(handle, classDir, devDir, parsed.node);
  if (result == ERROR_SUCCESS) {
    result = CheckInterface(handle, parsed);
  }
  if (result == ERROR_SUCCESS &&
      (desiredAccess & (GENERIC_READ | GENERIC_WRITE)) != 0) {
    handle->fd = open(handle->devNode, OpenFlagsFor(desiredAccess));
    if (handle->fd < 0) {
      result = MapErrnoToWin32(errno);
    }
  }
  if (result != ERROR_SUCCESS) {
    FreeHandle(handle);
    SetLastError(result);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile) {
  // hidraw has no share modes, security descriptors or templates to apply.
  (void)dwShareMode;
  (void)lpSecurityAttributes;
  (void)dwFlagsAndAttributes;
  (void)hTemplateFile;
  return OpenHidInterface("/sys/class/hidraw", "/dev", lpFileName,
                          dwDesiredAccess, dwCreationDisposition);
}

BOOL CloseHandle(HANDLE hObject) {
  HidHandle *handle = LookUpHidHandle(hObject);
  if (handle == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  FreeHandle(handle);
  return TRUE;
}

HidHandle *LookUpHidHandle(HANDLE handle) {
  if (!HasLiveTag(handle, HANDLE_TAG)) {
    return nullptr;
  }
  return static_cast<HidHandle *>(handle);
}

DWORD OpenFeatureNode(HidHandle *handle) {
  if (handle->fd >= 0) {
    return ERROR_SUCCESS;
  }
  handle->fd = open(handle->devNode, O_RDWR | O_CLOEXEC);
  if (handle->fd < 0) {
    return MapErrnoToWin32(errno);
  }
  return ERROR_SUCCESS;
}

DWORD ParseHandleDescriptor(const HidHandle *handle,
                            PHIDP_PREPARSED_DATA *preparsed) {
  *preparsed = nullptr;
  if (handle->descriptorResult != ERROR_SUCCESS) {
    return handle->descriptorResult;
  }
  return hidparser::ParseReportDescriptor(handle->descriptor,
                                          handle->descriptorLength,
                                          handle->collection, preparsed);
}

DWORD GetFeatureDescriptor(HidHandle *handle, PHIDP_PREPARSED_DATA *parsed) {
  if (handle->parsed == nullptr) {
    DWORD result = ParseHandleDescriptor(handle, &handle->parsed);
    if (result != ERROR_SUCCESS) {
      return result;
    }
  }
  *parsed = handle->parsed;
  return ERROR_SUCCESS;
}
