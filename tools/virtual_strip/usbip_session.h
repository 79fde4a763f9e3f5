// The virtual strip's side of a vhci_hcd connection: reads each command,
// decides its answer from the strip's model and keeps the transfers it
// leaves pending. The answer is sent apart from the decision, so that the
// counts can be saved in between.
#pragma once

#include "tools/virtual_strip/strip_options.h"
#include "tools/virtual_strip/strip_reports.h"
#include "tools/virtual_strip/usb_requests.h"
#include "tools/virtual_strip/usbip_wire.h"

#include <cstdint>
#include <vector>

// A transfer the strip has not answered yet.
struct PendingUrb {
  uint32_t seqnum;
  bool control; // else the interrupt IN endpoint's
};

struct UsbipSession {
  int socket = -1; // our end of the connection
  UsbStrip strip;
  std::vector<PendingUrb> pending;
  std::vector<uint8_t> outData;
};

enum class UsbipAnswerKind {
  None,      // leave the transfer pending
  RetSubmit, // answer a transfer
  RetUnlink, // answer an unlink
};

struct UsbipAnswer {
  UsbipAnswerKind kind = UsbipAnswerKind::None;
  uint32_t seqnum = 0;
  int32_t status = 0;
  uint32_t actualLength = 0;
  bool in = false;           // IN data follows a RET_SUBMIT
  std::vector<uint8_t> data; // IN data
  bool countsChanged = false;
  bool vanish = false; // unplug now, the transfer still pending
};

// Reads the next command and decides its answer; the pending transfers
// are updated already. Closed and Broken as from ReadUsbipCommand.
UsbipRead ReceiveUsbipCommand(const StripOptions &options, StripState *state,
                              UsbipSession *session, UsbipAnswer *answer);

// False with errno set when the answer could not be written.
bool SendUsbipAnswer(const UsbipSession &session, const UsbipAnswer &answer);

// The unplug: fails the pending control transfers (-EPROTO, as the host
// sees a device pulled out mid-transfer; one left pending would hold the
// kernel's disconnect until its 5 s timeout) and closes the connection.
// The interrupt transfer is left to the kernel, which cancels it itself.
void CloseUsbipSession(UsbipSession *session);
