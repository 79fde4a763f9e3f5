#include "platform/linux/usbfs_transport.h"

#include "platform/linux/error_codes.h"
#include "platform/linux/node_lock.h"
#include "platform/linux/sysfs_files.h"
#include "platform/linux/usb_interfaces.h"
#include "platform/linux/usb_wire.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace {

// usbhid's own limit for a control transfer.
const unsigned CONTROL_TIMEOUT_MS = 5000;
// usbhid reads a report descriptor up to 4 times before it gives up on a
// device: a stall, a timeout or a short read are often gone the next time.
const int DESCRIPTOR_ATTEMPTS = 4;
// A process that claims the interface without our lock is asked again this
// often.
const long CLAIM_PAUSE_US = 1000;

DWORD SnapshotInterface(HidHandle *handle, const SystemPaths &paths) {
  const InterfacePath &interface = handle->interface;
  char name[32];
  char path[PATH_MAX];
  std::snprintf(name, sizeof(name), "bus/usb/%03u/%03u", interface.bus,
                interface.device);
  if (!JoinPath(path, sizeof(path), paths.devDir, name))
    return ERROR_PATH_NOT_FOUND;
  handle->devNode = CopyString(path);
  if (handle->devNode == nullptr)
    return ERROR_NOT_ENOUGH_MEMORY;
  struct stat status;
  if (stat(handle->devNode, &status) != 0)
    return MapErrnoToWin32(errno);
  UsbInterfaceFacts facts;
  UsbInterfaceId id = {interface.bus, interface.device,
                       interface.interfaceNumber};
  DWORD result = ReadUsbInterface(paths.usbDevicesDir, id, &facts);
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

// The node is the device of the snapshot: a replug gives it a new number.
bool IsSnapshotDevice(const HidHandle &handle, int fd) {
  struct stat status;
  unsigned number = 0;
  return fstat(fd, &status) == 0 && status.st_rdev == handle.nodeNumber &&
         ReadDecimalAttribute(handle.deviceDir, "devnum", &number) ==
             ERROR_SUCCESS &&
         number == handle.usbDeviceNumber;
}

int CallIoctl(const KernelCalls &kernel, int fd, unsigned long request,
              void *argument) {
  int result = 0;
  do {
    result = kernel.ioctl(kernel.context, fd, request, argument);
  } while (result < 0 && errno == EINTR);
  return result;
}

// Another open file holds the interface: true while that is a process
// (usbfs, another run) rather than a kernel driver, which never lets go.
bool IsHeldByAProcess(const HidHandle &handle) {
  usbdevfs_getdriver driver;
  std::memset(&driver, 0, sizeof(driver));
  driver.interface = handle.interface.interfaceNumber;
  if (CallIoctl(*handle.kernel, handle.fd, USBDEVFS_GETDRIVER, &driver) != 0)
    return errno == ENODATA; // let go in the meantime
  return std::strcmp(driver.driver, "usbfs") == 0;
}

// Takes the node's lock and claims the interface. Runs that meet on one
// strip take turns through the lock; a process that claims without it is
// waited for at the claim, within the same bound.
DWORD TakeInterface(HidHandle *handle) {
  const KernelCalls &kernel = *handle->kernel;
  long deadline = NowMs() + kernel.holdBoundMs;
  DWORD result = LockNodeWithinBound(kernel, handle->fd);
  if (result != ERROR_SUCCESS)
    return result;
  for (;;) {
    unsigned number = handle->interface.interfaceNumber;
    if (CallIoctl(kernel, handle->fd, USBDEVFS_CLAIMINTERFACE, &number) == 0)
      return ERROR_SUCCESS;
    int error = errno;
    if (error != EBUSY || !IsHeldByAProcess(*handle) || NowMs() >= deadline) {
      UnlockNode(kernel, handle->fd);
      return MapErrnoToWin32(error);
    }
    timespec pause = {0, CLAIM_PAUSE_US * 1000};
    nanosleep(&pause, nullptr);
  }
}

// One control request to the handle's interface. The first one takes the
// lock and the claim, which the handle keeps until CloseHandle: a run's
// requests follow each other within milliseconds, and claiming around each
// of them costs more than the transfer itself.
DWORD RequestControl(HidHandle *handle, const usb_wire::Setup &setup,
                     UCHAR *data, size_t *moved) {
  *moved = 0;
  if (!handle->claimed) {
    DWORD result = TakeInterface(handle);
    if (result != ERROR_SUCCESS)
      return result;
    handle->claimed = true;
  }
  usbdevfs_ctrltransfer transfer;
  std::memset(&transfer, 0, sizeof(transfer));
  transfer.bRequestType = setup.requestType;
  transfer.bRequest = setup.request;
  transfer.wValue = setup.value;
  transfer.wIndex = setup.index;
  transfer.wLength = setup.length;
  transfer.timeout = CONTROL_TIMEOUT_MS;
  transfer.data = data;
  int result =
      CallIoctl(*handle->kernel, handle->fd, USBDEVFS_CONTROL, &transfer);
  if (result < 0)
    return MapErrnoToWin32(errno);
  *moved = static_cast<size_t>(result);
  return ERROR_SUCCESS;
}

USHORT InterfaceIndex(const HidHandle &handle) {
  return static_cast<USHORT>(handle.interface.interfaceNumber);
}

bool IsTransient(int error) { return error == EPIPE || error == ETIMEDOUT; }

// GET_DESCRIPTOR of the report descriptor, of the length the HID
// descriptor declares; tried again as usbhid does after a stall, a timeout
// or a reply shorter than declared.
DWORD ReadDescriptor(HidHandle *handle) {
  ULONG length = handle->reportDescriptorLength;
  if (length > MAX_DESCRIPTOR_SIZE)
    return ERROR_INVALID_DATA;
  usb_wire::Setup setup = {
      usb_wire::FROM_INTERFACE, usb_wire::GET_DESCRIPTOR,
      static_cast<uint16_t>(usb_wire::DESCRIPTOR_REPORT << 8),
      InterfaceIndex(*handle), static_cast<uint16_t>(length)};
  UCHAR bytes[MAX_DESCRIPTOR_SIZE];
  size_t read = 0;
  DWORD result = ERROR_SUCCESS;
  for (int attempt = 0; attempt < DESCRIPTOR_ATTEMPTS; ++attempt) {
    errno = 0;
    result = RequestControl(handle, setup, bytes, &read);
    if (result == ERROR_SUCCESS && read < length)
      result = ERROR_INVALID_DATA;
    if (result == ERROR_SUCCESS || !handle->claimed ||
        (result != ERROR_INVALID_DATA && !IsTransient(errno)))
      break;
  }
  if (result != ERROR_SUCCESS)
    return result;
  handle->descriptor = static_cast<UCHAR *>(std::malloc(read > 0 ? read : 1));
  if (handle->descriptor == nullptr)
    return ERROR_NOT_ENOUGH_MEMORY;
  std::memcpy(handle->descriptor, bytes, read);
  handle->descriptorLength = read;
  return ERROR_SUCCESS;
}

// Over the wire an unnumbered report has no ID byte; usbhid leaves it out
// in both directions and hands the 0 back in front, and so does this.
usb_wire::Setup ReportSetup(const HidHandle &handle, bool set, UCHAR reportId,
                            ULONG length) {
  return {set ? usb_wire::CLASS_TO_INTERFACE : usb_wire::CLASS_FROM_INTERFACE,
          set ? usb_wire::HID_SET_REPORT : usb_wire::HID_GET_REPORT,
          usb_wire::ReportValue(usb_wire::REPORT_FEATURE, reportId),
          InterfaceIndex(handle),
          static_cast<uint16_t>(reportId == 0 ? length - 1 : length)};
}

DWORD GetFeature(HidHandle *handle, UCHAR reportId, UCHAR *report, ULONG length,
                 size_t *moved) {
  report[0] = reportId;
  DWORD result =
      RequestControl(handle, ReportSetup(*handle, false, reportId, length),
                     reportId == 0 ? report + 1 : report, moved);
  if (result == ERROR_SUCCESS && reportId == 0 && *moved > 0)
    ++*moved;
  return result;
}

DWORD SetFeature(HidHandle *handle, UCHAR reportId, const UCHAR *report,
                 ULONG length, size_t *moved) {
  // Windows sends whatever the caller's byte 0 holds of an unnumbered
  // report's buffer as nothing; a numbered one goes with the ID asked for.
  UCHAR bytes[MAX_DESCRIPTOR_SIZE];
  UCHAR *copy = length <= sizeof(bytes)
                    ? bytes
                    : static_cast<UCHAR *>(std::malloc(length));
  if (copy == nullptr)
    return ERROR_NOT_ENOUGH_MEMORY;
  std::memcpy(copy, report, length);
  copy[0] = reportId;
  DWORD result =
      RequestControl(handle, ReportSetup(*handle, true, reportId, length),
                     reportId == 0 ? copy + 1 : copy, moved);
  if (result == ERROR_SUCCESS && reportId == 0 && *moved > 0)
    ++*moved;
  if (copy != bytes)
    std::free(copy);
  return result;
}

void Release(HidHandle *handle) {
  unsigned number = handle->interface.interfaceNumber;
  CallIoctl(*handle->kernel, handle->fd, USBDEVFS_RELEASEINTERFACE, &number);
  UnlockNode(*handle->kernel, handle->fd);
  handle->claimed = false;
}

} // namespace

// wLength is 16 bits.
const HidTransport USBFS_TRANSPORT = {
    &SnapshotInterface, &IsSnapshotDevice, &ReadDescriptor, &GetFeature,
    &SetFeature,        &Release,          0xFFFF};
