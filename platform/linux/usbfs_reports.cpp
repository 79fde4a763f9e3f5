#include "platform/linux/usbfs_reports.h"

#include "platform/linux/error_codes.h"
#include "platform/linux/sysfs_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <linux/usbdevice_fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>

namespace {

const UCHAR REQUEST_GET_DESCRIPTOR = 0x06;
const UCHAR REQUEST_GET_REPORT = 0x01;
const UCHAR REQUEST_SET_REPORT = 0x09;
const UCHAR STANDARD_IN_INTERFACE = 0x81;
const UCHAR CLASS_IN_INTERFACE = 0xA1;
const UCHAR CLASS_OUT_INTERFACE = 0x21;
const USHORT REPORT_DESCRIPTOR = 0x22;
const USHORT FEATURE_REPORT = 0x03;
// usbhid's own limit for a control transfer.
const unsigned CONTROL_TIMEOUT_MS = 5000;
// How long a run waits for another one that holds the interface: a run
// holds it for milliseconds on a strip that answers; one that times out
// keeps the others waiting no longer than this.
const long WAIT_FOR_INTERFACE_MS = 10000;

long NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Sleeps a little longer each time, up to 5 ms: runs that meet are served
// in turn without spinning.
void WaitAWhile(long *pauseUs) {
  timespec pause = {0, *pauseUs * 1000};
  nanosleep(&pause, nullptr);
  if (*pauseUs < 5000)
    *pauseUs *= 2;
}

int CallIoctl(int fd, unsigned long request, void *argument) {
  int result = 0;
  do {
    result = ioctl(fd, request, argument);
  } while (result < 0 && errno == EINTR);
  return result;
}

// Another open file holds the interface: true while that is a process
// (usbfs, another run) rather than a kernel driver, which never lets go.
bool IsHeldByAProcess(int fd, unsigned interfaceNumber) {
  usbdevfs_getdriver driver;
  std::memset(&driver, 0, sizeof(driver));
  driver.interface = interfaceNumber;
  if (CallIoctl(fd, USBDEVFS_GETDRIVER, &driver) != 0)
    return errno == ENODATA; // let go in the meantime
  return std::strcmp(driver.driver, "usbfs") == 0;
}

// Takes the node's lock and claims the interface, waiting for other runs
// until the deadline. Runs that meet on one strip take turns through the
// lock; a process that claims without it is waited for at the claim.
DWORD TakeInterface(int fd, unsigned interfaceNumber) {
  long deadline = NowMs() + WAIT_FOR_INTERFACE_MS;
  long pauseUs = 100;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR)
      return MapErrnoToWin32(errno);
    if (NowMs() > deadline)
      return ERROR_BUSY;
    WaitAWhile(&pauseUs);
  }
  unsigned number = interfaceNumber;
  while (CallIoctl(fd, USBDEVFS_CLAIMINTERFACE, &number) != 0) {
    int error = errno;
    if (error != EBUSY || !IsHeldByAProcess(fd, interfaceNumber) ||
        NowMs() > deadline) {
      flock(fd, LOCK_UN);
      return MapErrnoToWin32(error);
    }
    WaitAWhile(&pauseUs);
    number = interfaceNumber;
  }
  return ERROR_SUCCESS;
}

// One control request to the handle's interface. The first one takes the
// lock and the claim, which the handle keeps until CloseHandle: a run's
// requests follow each other within milliseconds, and claiming around each
// of them costs more than the transfer itself.
DWORD RequestControl(HidHandle *handle, UCHAR requestType, UCHAR request,
                     USHORT value, UCHAR *data, ULONG length,
                     size_t *transferred) {
  *transferred = 0;
  DWORD result = OpenHandleNode(handle);
  unsigned interfaceNumber = handle->interface.interfaceNumber;
  if (result == ERROR_SUCCESS && !handle->claimed) {
    result = TakeInterface(handle->fd, interfaceNumber);
    handle->claimed = result == ERROR_SUCCESS;
  }
  if (result != ERROR_SUCCESS)
    return result;
  usbdevfs_ctrltransfer transfer;
  std::memset(&transfer, 0, sizeof(transfer));
  transfer.bRequestType = requestType;
  transfer.bRequest = request;
  transfer.wValue = value;
  transfer.wIndex = static_cast<USHORT>(interfaceNumber);
  transfer.wLength = static_cast<USHORT>(length);
  transfer.timeout = CONTROL_TIMEOUT_MS;
  transfer.data = data;
  int moved = CallIoctl(handle->fd, USBDEVFS_CONTROL, &transfer);
  if (moved < 0)
    return MapErrnoToWin32(errno);
  *transferred = static_cast<size_t>(moved);
  return ERROR_SUCCESS;
}

} // namespace

void ReleaseUsbfsInterface(HidHandle *handle) {
  unsigned number = handle->interface.interfaceNumber;
  CallIoctl(handle->fd, USBDEVFS_RELEASEINTERFACE, &number);
  flock(handle->fd, LOCK_UN);
  handle->claimed = false;
}

DWORD ReadUsbfsReportDescriptor(HidHandle *handle) {
  ULONG length = handle->reportDescriptorLength;
  if (length > MAX_DESCRIPTOR_SIZE)
    return ERROR_INVALID_DATA;
  UCHAR bytes[MAX_DESCRIPTOR_SIZE];
  size_t read = 0;
  DWORD result =
      RequestControl(handle, STANDARD_IN_INTERFACE, REQUEST_GET_DESCRIPTOR,
                     REPORT_DESCRIPTOR << 8, bytes, length, &read);
  if (result != ERROR_SUCCESS)
    return result;
  handle->descriptor = static_cast<UCHAR *>(std::malloc(read > 0 ? read : 1));
  if (handle->descriptor == nullptr)
    return ERROR_NOT_ENOUGH_MEMORY;
  std::memcpy(handle->descriptor, bytes, read);
  handle->descriptorLength = read;
  return ERROR_SUCCESS;
}

DWORD TransferUsbfsFeature(HidHandle *handle, bool set, UCHAR *report,
                           ULONG length, size_t *transferred) {
  UCHAR reportId = report[0];
  // Over the wire an unnumbered report has no ID byte; usbhid leaves it out
  // in both directions and hands the 0 back, and so does this.
  UCHAR *payload = reportId == 0 ? report + 1 : report;
  ULONG payloadLength = reportId == 0 ? length - 1 : length;
  DWORD result =
      RequestControl(handle, set ? CLASS_OUT_INTERFACE : CLASS_IN_INTERFACE,
                     set ? REQUEST_SET_REPORT : REQUEST_GET_REPORT,
                     static_cast<USHORT>(FEATURE_REPORT << 8 | reportId),
                     payload, payloadLength, transferred);
  if (result == ERROR_SUCCESS && reportId == 0 && *transferred > 0)
    ++*transferred;
  return result;
}
