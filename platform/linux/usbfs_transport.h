// A USB HID interface that no kernel driver holds (the real strip, which
// has no interrupt endpoint), through usbfs: HID class requests on the
// control pipe, with the node's lock taken and the interface claimed from
// the handle's first request until CloseHandle.
#pragma once

#include "platform/linux/handle_record.h"

extern const HidTransport USBFS_TRANSPORT;
