// A HID interface that a kernel driver holds, through its hidraw node:
// HIDIOCGFEATURE / HIDIOCSFEATURE.
#pragma once

#include "platform/linux/handle_record.h"

extern const HidTransport HIDRAW_TRANSPORT;
