// The kernel side of the device nodes, faked: open, close and flock are the
// real calls on the sysfs tree's plain-file nodes (so a lock held on one is
// a real lock), and ioctl answers hidraw's and usbfs's requests from the
// virtual strip's models, with the faults a test asks for.
#pragma once

#include "platform/linux/kernel_calls.h"
#include "platform/linux/usb_wire.h"
#include "tools/virtual_strip/strip_reports.h"
#include "tools/virtual_strip/usb_requests.h"

#include <cstdint>
#include <vector>

struct FakeKernel {
  KernelCalls calls;
  StripOptions options;
  StripState state;
  UsbStrip strip;
  // usbfs: the strip's HID interface number on its device; requests to
  // another interface stall.
  unsigned interfaceNumber = 2;
  // Instead of the strip, a device of one unnumbered feature report (usbfs):
  // GET and SET of it must carry exactly its bytes, no ID byte.
  bool unnumbered = false;
  std::vector<uint8_t> unnumberedReport;
  // Faults, each taken by the next requests of its kind.
  int claimsBusy = 0;         // EBUSY: a process holds the interface
  int descriptorStalls = 0;   // GET_DESCRIPTOR of the report descriptor
  int descriptorTimeouts = 0; // the same, ETIMEDOUT
  int descriptorShorts = 0;   // the same, half of it
  int idOnlyReplies = 0;      // a GET answered with the report ID alone
  // What the kernel saw.
  std::vector<usb_wire::Setup> requests; // usbfs control transfers
  std::vector<unsigned long> hidrawRequests;
  int claims = 0;
  int releases = 0;
};

// The outlet strip over hidraw or usbfs, its sockets at socketValues.
void InitializeFakeKernel(FakeKernel *fake, long holdBoundMs = 2000);
