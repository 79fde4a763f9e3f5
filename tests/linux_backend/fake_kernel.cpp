/*
 * Answers the node calls of the code under test in place of the kernel. Open, close and flock pass
 * straight to the system, while ControlNode sorts each ioctl by its type letter into the hidraw or
 * the usbfs side. Both sides record the request, ask the strip model for the answer and turn it
 * into a byte count, or -1 with errno set. Faults a test has set are counters that matching
 * requests use up. InitializeFakeKernel must run first, since it ties the call table to the
 * FakeKernel that holds all this state.
 */
#include "tests/linux_backend/fake_kernel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/usbdevice_fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

FakeKernel *Of(void *context) { return static_cast<FakeKernel *>(context); }

int Fail(int error) {
  errno = error;
  return -1;
}

int OpenNode(void *, const char *path, int flags) { return open(path, flags); }
int CloseNode(void *, int fd) { return close(fd); }
int LockNode(void *, int fd, int operation) { return flock(fd, operation); }

int AnswerHidraw(FakeKernel *fake, unsigned long request, uint8_t *report) {
  fake->hidrawRequests.push_back(request);
  size_t length = _IOC_SIZE(request);
  // Only the number field is compared, because the size field changes with the caller's buffer
  // length.
  if (_IOC_NR(request) == _IOC_NR(HIDIOCGFEATURE(0))) {
    uint8_t reply[STRIP_REPLY_CAPACITY];
    size_t size = 0;
    StripAnswer answer = AnswerGetReport(fake->options, &fake->state, report[0],
                                         true, reply, &size);
    if (answer != StripAnswer::Reply)
      return answer == StripAnswer::ReplyEmpty ? 0 : Fail(EIO);
    // The model has already answered here, so a cut reply still counts as a GET in its state.
    if (fake->idOnlyReplies > 0) {
      --fake->idOnlyReplies;
      size = 1;
    }
    size = std::min(size, length);
    std::memcpy(report, reply, size);
    return static_cast<int>(size);
  }
  if (_IOC_NR(request) == _IOC_NR(HIDIOCSFEATURE(0))) {
    StripAnswer answer = AnswerSetReport(fake->options, &fake->state, report[0],
                                         true, report, length);
    return answer == StripAnswer::Reply ? static_cast<int>(length) : Fail(EIO);
  }
  return Fail(ENOTTY);
}

// The unnumbered device: its one report, of exactly its length.
int AnswerUnnumbered(FakeKernel *fake, const usb_wire::Setup &setup,
                     uint8_t *data) {
  std::vector<uint8_t> &report = fake->unnumberedReport;
  // The low byte of wValue is the report ID, 0 for an unnumbered report; another ID, type or
  // length stalls.
  if (setup.value != usb_wire::ReportValue(usb_wire::REPORT_FEATURE, 0) ||
      setup.length != report.size())
    return Fail(EPIPE);
  if (setup.request == usb_wire::HID_GET_REPORT)
    std::memcpy(data, report.data(), report.size());
  else
    std::memcpy(report.data(), data, report.size());
  return static_cast<int>(report.size());
}

// Uses up one fault if any is left: a count of 3 fails three requests and lets the fourth through.
bool TakeFault(int *count) {
  if (*count == 0)
    return false;
  --*count;
  return true;
}

int AnswerControl(FakeKernel *fake, usbdevfs_ctrltransfer *transfer) {
  usb_wire::Setup setup = {transfer->bRequestType, transfer->bRequest,
                           transfer->wValue, transfer->wIndex,
                           transfer->wLength};
  // Recorded before any check and before the index is rewritten, so tests also see refused
  // requests, as they were sent.
  fake->requests.push_back(setup);
  uint8_t *data = static_cast<uint8_t *>(transfer->data);
  bool in = (setup.requestType & 0x80) != 0;
  if (setup.index != fake->interfaceNumber)
    return Fail(EPIPE);
  bool isClass = setup.requestType == usb_wire::CLASS_FROM_INTERFACE ||
                 setup.requestType == usb_wire::CLASS_TO_INTERFACE;
  // Standard requests go on to the model, so the descriptor is still read the usual way.
  if (fake->unnumbered && isClass)
    return AnswerUnnumbered(fake, setup, data);
  bool reportDescriptor = setup.requestType == usb_wire::FROM_INTERFACE &&
                          setup.request == usb_wire::GET_DESCRIPTOR &&
                          setup.value >> 8 == usb_wire::DESCRIPTOR_REPORT;
  // The descriptor test comes first so that other requests use up no fault. Stalls run out before
  // timeouts begin.
  if (reportDescriptor && TakeFault(&fake->descriptorStalls))
    return Fail(EPIPE);
  if (reportDescriptor && TakeFault(&fake->descriptorTimeouts))
    return Fail(ETIMEDOUT);
  // The model's strip is interface 0 of its device.
  setup.index = 0;
  uint8_t bytes[8];
  usb_wire::EncodeSetup(setup, bytes);
  UsbReply reply =
      AnswerControlTransfer(fake->options, &fake->state, &fake->strip, bytes,
                            data, in ? 0 : setup.length);
  // Each outcome becomes the errno usbfs gives for it: EPIPE for a stall, for example.
  switch (reply.answer) {
  case UsbAnswer::Done:
    break;
  case UsbAnswer::Stall:
    return Fail(EPIPE);
  case UsbAnswer::NoReply:
    return Fail(ETIMEDOUT);
  case UsbAnswer::Vanish:
    return Fail(ENODEV);
  }
  if (!in)
    return setup.length;
  size_t size = std::min<size_t>(reply.data.size(), setup.length);
  // Halving rounds down: 217 bytes become 108.
  if (reportDescriptor && TakeFault(&fake->descriptorShorts))
    size /= 2;
  if (setup.request == usb_wire::HID_GET_REPORT &&
      TakeFault(&fake->idOnlyReplies))
    size = std::min<size_t>(size, 1);
  std::memcpy(data, reply.data.data(), size);
  return static_cast<int>(size);
}

int AnswerUsbfs(FakeKernel *fake, unsigned long request, void *argument) {
  switch (request) {
  case USBDEVFS_CLAIMINTERFACE:
    // A refused claim is not counted in claims.
    if (TakeFault(&fake->claimsBusy))
      return Fail(EBUSY);
    ++fake->claims;
    return 0;
  case USBDEVFS_RELEASEINTERFACE:
    ++fake->releases;
    return 0;
  // The name usbfs means that a user process, not a kernel driver, holds the interface.
  case USBDEVFS_GETDRIVER: {
    usbdevfs_getdriver *driver = static_cast<usbdevfs_getdriver *>(argument);
    std::strcpy(driver->driver, "usbfs");
    return 0;
  }
  case USBDEVFS_CONTROL:
    return AnswerControl(fake, static_cast<usbdevfs_ctrltransfer *>(argument));
  default:
    return Fail(ENOTTY);
  }
}

int ControlNode(void *context, int, unsigned long request, void *argument) {
  FakeKernel *fake = Of(context);
  if (_IOC_TYPE(request) == 'H')
    return AnswerHidraw(fake, request, static_cast<uint8_t *>(argument));
  return AnswerUsbfs(fake, request, argument);
}

} // namespace

// Clears faults, records and counters too, so a test can call it again between cases.
void InitializeFakeKernel(FakeKernel *fake, long holdBoundMs) {
  *fake = FakeKernel();
  // The table keeps a pointer to this very object, so a copy's table would still lead back here.
  fake->calls = {fake,         &OpenNode, &CloseNode,
                 &ControlNode, &LockNode, holdBoundMs};
  fake->options.vendorId = 0x04B4;
  fake->options.productId = 0xFD11;
  InitializeStrip(fake->options, &fake->state);
  fake->strip.identity.vendorId = 0x04B4;
  fake->strip.identity.productId = 0xFD11;
  fake->strip.reportDescriptor = StripDescriptor(fake->options);
  fake->strip.identity.reportDescriptorLength =
      fake->strip.reportDescriptor.size();
  fake->strip.configuration = 1;
}
