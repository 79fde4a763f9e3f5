// The virtual strip's command line: which device it presents and how it
// misbehaves.
#pragma once

#include <cstdint>
#include <string>

enum class StripModel {
  Outlet,
  ThirteenCaps,
  Keyboard,
  EmptyDescriptor, // 0 bytes
  EveryReportId,   // feature reports 1 to 255, one byte each
  BareReports,     // 14 feature reports of no data bits
  TwoItemSockets,  // each socket report two 8-bit fields
  WideSockets,     // each socket report one 32-bit field
};

enum class StripTransport {
  Auto, // uhid where /dev/uhid exists, USB (vhci_hcd) otherwise
  Uhid,
  Usb,
};

struct StripOptions {
  StripTransport transport = StripTransport::Auto;
  StripModel model = StripModel::Outlet;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint16_t bcdDevice = 0x0101; // USB bcdDevice (the real strip's), uhid's
                               // version
  // Over USB: an interrupt IN endpoint, which the real strip lacks and
  // usbhid needs before it binds (and a hidraw node appears).
  bool interruptEndpoint = false;
  // Per report ID: never answer it, or answer it with an error.
  bool mute[256] = {};
  bool fail[256] = {};
  // Destroy the device at the first request after the next answered read.
  bool vanishAfterRead = false;
  // Per report ID: answer a read with report replyAs[ID] instead.
  bool replyOther[256] = {};
  uint8_t replyAs[256] = {};
  // What users of real units see now and then: a feature read that
  // completes with 0 bytes (the first emptyReads reads, and every
  // emptyEvery-th), and a feature write that stalls (the first stallSets).
  uint32_t emptyReads = 0;
  uint32_t emptyEvery = 0;
  uint32_t stallSets = 0;
  // Over USB: stall the first N reads of the report descriptor, as a strip
  // that is busy or briefly failing.
  uint32_t stallDescriptors = 0;
  // Keep the order of the writes answered with success, for checks of
  // concurrent runs (the counts' "set-order" line).
  bool recordSets = false;
  // Answer reads with half the payload the descriptor declares.
  bool shortReplies = false;
  // Fill the descriptor up to the kernel's limit of 4096 bytes.
  bool padDescriptor = false;
  uint32_t socketValues[4] = {};
  long lifetimeSeconds = 0; // 0: until a signal
  std::string countsPath;
  std::string readyPath;
  // HID_UNIQ. Empty: over uhid and USB with an endpoint one of the
  // process's own; over USB without one none (no serial string).
  std::string serial;
};

enum class StripParse { Run, Help, Error };

// Fills `options` from argv. On StripParse::Error `error` says why.
StripParse ParseStripOptions(int argc, char **argv, StripOptions *options,
                             std::string *error);

// What the USB transport cannot carry; false with `error` saying why.
bool CheckUsbOptions(const StripOptions &options, std::string *error);

const char *StripUsageText();
