// What the virtual strip answers on USB endpoint 0: the standard requests
// of enumeration and the HID class requests, whose feature reports come
// from the same report model as over uhid. No I/O.
#pragma once

#include "tools/virtual_strip/strip_options.h"
#include "tools/virtual_strip/strip_reports.h"
#include "tools/virtual_strip/usb_descriptors.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct UsbStrip {
  UsbIdentity identity;
  std::vector<uint8_t> reportDescriptor;
  uint8_t configuration = 0; // 0 until SET_CONFIGURATION
  uint8_t idleRate = 0;
  uint8_t protocol = 1; // report protocol
};

enum class UsbAnswer {
  Done,    // success; IN data in `data`, an OUT transfer taken whole
  Stall,   // a STALL handshake: the host sees -EPIPE
  NoReply, // leave the transfer pending
  Vanish,  // leave it pending and unplug the device
};

struct UsbReply {
  UsbAnswer answer = UsbAnswer::Stall;
  std::vector<uint8_t> data; // at most wLength bytes
  // A GET_REPORT, SET_REPORT or report descriptor read: counts changed.
  bool reportRequest = false;
};

// Answers the control transfer with `setup` and, for OUT, the `size`
// bytes at `out`.
UsbReply AnswerControlTransfer(const StripOptions &options, StripState *state,
                               UsbStrip *strip, const uint8_t setup[8],
                               const uint8_t *out, size_t size);
